// The sync and account indicators of the title bar.
import { syncState } from './cloud-sync';
import { baseWithoutScheme, officialSyncBase } from './servers';
import { cloudState, currentLoginBase, desktopDisplayName, getEffectiveSyncMode, getRememberedSelfHostBase, isSignedIn } from './session';
import type { SyncMode } from './sync-mode';

export interface SyncBadge {
  label: string;
  /** Tailwind colour of the dot. */
  dot: string;
  tooltip: string;
}

/** The badge of the effective mode. The mirror's label comes from the cloud-drive feature; until then the folder. */
export function syncBadge(mode: SyncMode = getEffectiveSyncMode()): SyncBadge {
  const signedIn = isSignedIn();
  switch (mode) {
    case 'official_cloud':
      return signedIn
        ? { label: '砚舟服务器', dot: 'bg-emerald-500', tooltip: `当前生效：砚舟官方服务器 (${officialSyncBase()} · 账号 ${desktopDisplayName()})` }
        : { label: '砚舟服务器·待登录', dot: 'bg-amber-500', tooltip: '当前选择：砚舟官方服务器（请登录通行证以激活云同步）' };
    case 'self_hosted': {
      const host = baseWithoutScheme(getRememberedSelfHostBase() || currentLoginBase()) || '待配置地址';
      return { label: signedIn ? '自建地址' : '自建地址·待登录', dot: signedIn ? 'bg-indigo-500' : 'bg-amber-500', tooltip: `当前生效：自建同步服务器 (${host})` };
    }
    case 'cloud_drive': {
      const path = cloudState.desktopClientPrefs.mirrorPath;
      return path
        ? { label: '网盘镜像', dot: 'bg-sky-500', tooltip: `当前生效：网盘镜像实时镜像 (${path})` }
        : { label: '网盘镜像·待选目录', dot: 'bg-amber-500', tooltip: '当前选择：网盘镜像同步（请选择网盘同步文件夹）' };
    }
    default:
      return { label: '纯本地', dot: 'bg-slate-400', tooltip: '当前生效：纯本地离线模式（仅加密保存在本机 data\\vault_items.json）' };
  }
}

/** Redraws the sync button (label, badge, running state) and the account button. */
export function renderSyncStatus(): void {
  const syncButton = document.querySelector<HTMLElement>('[data-action="open-sync-settings"]');
  if (syncButton) {
    const badge = syncBadge();
    const label = syncButton.querySelector('span');
    if (label) label.textContent = syncState.running ? '同步中...' : badge.label;
    syncButton.title = syncState.running ? '同步中...' : `同步设置 · ${badge.tooltip}`;
    syncButton.dataset.syncRunning = String(syncState.running);
    syncButton.querySelector('svg, i')?.classList.toggle('animate-spin', syncState.running);
  }
  const account = document.querySelector<HTMLElement>('.tb-account-text');
  if (account) account.textContent = desktopDisplayName();
}
