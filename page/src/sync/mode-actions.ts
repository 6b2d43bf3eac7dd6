// Changing the sync mode and the switches that tune it; every change is stored
// in the client session and redrawn.
import { showToast } from '../util/toast';
import {
  baseWithoutScheme,
  DESKTOP_DEFAULT_SYNC_BASE,
  isOfficialSyncBase,
  isValidSyncMode,
  OFFICIAL_SYNC_HOST,
  type SyncMode,
} from './modes';
import {
  desktopClientPrefs,
  isDesktopCloudLoggedIn,
  normalizeSelfHostBase,
  persistDesktopClientSessionToExeDir,
  refreshDesktopCloudUI,
  saveDesktopCloudSession,
  switchDesktopCloudTargetBase,
  syncState,
} from './session';
import { detectCloudDriveLabel, getDesktopMirrorPath } from './mirror';

export const MODE_TOASTS = {
  pure_local: '🛡️ 已切换生效模式：纯本地模式（仅加密保存在本机）',
  official_cloud: `☁️ 已切换生效模式：砚舟官方服务器 (${OFFICIAL_SYNC_HOST})`,
  self_hosted: (base: string) => `🏢 已切换生效模式：自建服务器 (${base})`,
  cloud_drive: (label: string) => `📂 已切换生效模式：${label}`,
  autoCloudOn: '⚡ 已开启保存后自动加密同步',
  autoCloudOff: '⏸️ 已关闭自动同步，可随时手动同步',
};

/** The remembered self-hosted address, else the login's when that is not the official one. */
export function getRememberedSelfHostBase(): string {
  return normalizeSelfHostBase(desktopClientPrefs.selfHostBase) || normalizeSelfHostBase(syncState.desktopCloud.base);
}

export function saveRememberedSelfHostBase(url: unknown): void {
  const base = normalizeSelfHostBase(url);
  if (!base) return;
  desktopClientPrefs.selfHostBase = base;
  void persistDesktopClientSessionToExeDir();
}

/** The login target a server mode uses. */
export function switchTargetForMode(mode: SyncMode): void {
  if (mode === 'official_cloud') switchDesktopCloudTargetBase(DESKTOP_DEFAULT_SYNC_BASE);
  else if (mode === 'self_hosted') {
    const remembered = getRememberedSelfHostBase();
    if (remembered) switchDesktopCloudTargetBase(remembered);
  }
}

export function setEffectiveSyncMode(mode: unknown, opts: { silent?: boolean } = {}): void {
  if (!isValidSyncMode(mode)) return;
  switchTargetForMode(mode);
  desktopClientPrefs.syncMode = mode;
  syncState.inspectedMode = mode;
  void saveDesktopCloudSession();
  if (opts.silent) return;
  if (mode === 'pure_local') showToast(MODE_TOASTS.pure_local);
  else if (mode === 'official_cloud') showToast(MODE_TOASTS.official_cloud);
  else if (mode === 'self_hosted') showToast(MODE_TOASTS.self_hosted(syncState.desktopCloud.base));
  else showToast(MODE_TOASTS.cloud_drive(detectCloudDriveLabel(getDesktopMirrorPath())));
}

export function isDesktopAutoCloudSyncEnabled(): boolean {
  return desktopClientPrefs.autoCloudSync !== false;
}

export function toggleDesktopAutoCloudSync(checked: boolean): void {
  desktopClientPrefs.autoCloudSync = !!checked;
  void persistDesktopClientSessionToExeDir();
  refreshDesktopCloudUI();
  showToast(checked ? MODE_TOASTS.autoCloudOn : MODE_TOASTS.autoCloudOff);
}

/** Display name of the login: nickname, user name or account, else a fixed text. */
export function desktopCloudDisplayName(): string {
  if (!isDesktopCloudLoggedIn()) return '未登录';
  const c = syncState.desktopCloud;
  return [c.nickname, c.username, c.account].map((v) => String(v ?? '').trim()).find(Boolean) ?? '已登录账号';
}

/** The host shown for the self-hosted server: the remembered address, else the login's. */
export function selfHostDisplay(): string {
  const base = getRememberedSelfHostBase() || (isOfficialSyncBase(syncState.desktopCloud.base) ? '' : syncState.desktopCloud.base);
  return base ? baseWithoutScheme(base) : '';
}

