// The three sync operations against the login's server (two-way merge, push,
// pull), the automatic sync after saves, and the remote summary.
import { tessaryCore } from '../app/core';
import { hasHost, invoke } from '../app/host';
import { applyDesktopVaultDocument, buildDesktopVaultDocument } from '../vault/mapping';
import { appState } from '../vault/model';
import { persistDesktopVaultStrict, persistState, unlockDesktopVaultFromBackup } from '../vault/persistence';
import { showAppConfirm } from '../util/dialogs';
import { showToast } from '../util/toast';
import { PATHS, desktopCloudApi, desktopCloudRequest, errorCode, errorMessage, requireData } from './api';
import {
  currentLoginBase,
  desktopClientPrefs,
  getEffectiveSyncMode,
  isDesktopCloudLoggedIn,
  refreshDesktopCloudUI,
  saveDesktopCloudSession,
  syncState,
} from './session';
import { isDesktopAutoCloudSyncEnabled } from './mode-actions';
import { isServerMode, serverModeOfBase } from './modes';

export const AUTO_SYNC_DELAY_MS = 3000;
export type SyncDirection = 'merge' | 'push' | 'pull';

export const SYNC_MSG = {
  locked: '🔒 请先解锁保险库再同步',
  noLogin: '⚠️ 请先登录账号再同步',
  start: { push: '📤 正在将本地数据加密推送到远程...', pull: '📥 正在从远程拉取加密备份到本地...', merge: '☁️ 正在双向加密同步...' },
  pushed: (n: number) => `📤 本地同步到远程成功：已加密上传 ${n} 条凭据`,
  pulled: (n: number) => `📥 远程同步到本地成功：已拉取恢复 ${n} 条凭据`,
  mergedIn: '✅ 双向合并完成：远程更新已合并到本机',
  mergedUp: '✅ 双向合并完成：本机更新已加密上传到远程',
  inStep: '✅ 本地与远程已是最新一致，无需同步',
  noBackup: 'ℹ️ 远程服务器暂无备份密文，请先执行「本地同步到远程」',
  failed: (m: string) => `❌ 同步失败：${m || '网络异常'}`,
  conflict: '云端备份正被其他设备频繁更新，请稍后重试',
  directionalNoLogin: '⚠️ 请先登录通行证账号再执行远程同步',
  directionalLocked: '🔒 请先输入或确认主口令解锁保险库，解锁后即可同步',
} as const;

/** The server sync's own state; whether one runs is `syncState.remoteSyncRunning`. */
export const cloudSyncState = {
  /** A sync asked for while locked (after a login or a direction card): runs, not silently, after unlock. */
  requested: false,
  timer: null as ReturnType<typeof setTimeout> | null,
  /** The automatic sync came due while another sync ran: it runs again after that one. */
  dueAgain: false,
};

/** Hooks of other regions: the unlock gate (after-login form) and the login dialog. */
export const syncHooks = {
  openUnlockGateAfterLogin: () => {},
  openLoginDialog: () => {},
  redrawVault: () => {},
};

const notify = (silent: boolean, msg: string) => {
  if (!silent) showToast(msg);
};

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** "MM-DD HH:mm" in local time. */
export function syncStampText(d = new Date()): string {
  return `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** "YYYY-MM-DD HH:mm", the stamp of the first unlock from a server backup. */
function fullStampText(d = new Date()): string {
  return `${d.getFullYear()}-${syncStampText(d)}`;
}

/** A machine without a vault file unlocks from the account's backup; null when there is none after all. */
export async function unlockFromServerBackup(password: string): Promise<string | null> {
  const remote = await desktopCloudApi().getRemote();
  if (!remote.hasBackup || !remote.encryptedBlob) {
    syncState.desktopCloud.remoteHasBackup = false;
    await saveDesktopCloudSession();
    return null;
  }
  const count = await unlockDesktopVaultFromBackup(password, remote.encryptedBlob);
  syncState.desktopCloud.lastSyncAt = fullStampText();
  await saveDesktopCloudSession();
  return `🔓 云端加密保险库已同步到本机（共 ${count} 条凭据，常用邮箱已归档）`;
}

export function cancelScheduledCloudSync(): void {
  if (cloudSyncState.timer) clearTimeout(cloudSyncState.timer);
  cloudSyncState.timer = null;
  cloudSyncState.dueAgain = false;
}

/** After a save: one silent merge 3 s after the last of a burst, when everything allows it. */
export function scheduleDesktopCloudSync(): void {
  if (!isServerMode(getEffectiveSyncMode()) || !isDesktopAutoCloudSyncEnabled()) return;
  if (!persistState.desktopVaultUnlocked || !isDesktopCloudLoggedIn()) return;
  cancelScheduledCloudSync();
  cloudSyncState.timer = setTimeout(() => {
    cloudSyncState.timer = null;
    // A save made while a sync ran may not be in what that sync uploaded.
    if (syncState.remoteSyncRunning) cloudSyncState.dueAgain = true;
    else void desktopCloudSync({ silent: true });
  }, AUTO_SYNC_DELAY_MS);
}

function visibleCount(list: unknown[] | undefined): number {
  return tessaryCore().visible(list ?? []).length;
}

/** Identities of the login and of the items go into the presets before a document leaves. */
function absorbLoginIdentity(): void {
  const cloud = syncState.desktopCloud;
  const result = tessaryCore().absorbAuthIdentity(appState.identityPresets as never, {
    email: cloud.email, phone: cloud.phone, username: cloud.username || cloud.account,
  });
  if (result.addedCount > 0) appState.identityPresets = result.presets as never;
}

/** The current envelope set aside in the exports folder before a pull replaces the vault. */
async function snapshotBeforePull(): Promise<void> {
  if (!hasHost() || !persistState.desktopPendingEnvelope) return;
  try {
    await invoke('save_vault_export_file', {
      filename: `safety_snapshot_before_pull_${Date.now()}.tqvault`,
      content: JSON.stringify(persistState.desktopPendingEnvelope, null, 2),
      targetDir: null,
    });
  } catch {
    /* best effort */
  }
}

/**
 * Makes the round's document the vault. Edits made while a merge ran are not in it:
 * they are merged in again (they are newer, so they win) instead of being
 * overwritten, and the next automatic sync takes them up. A pull replaces the vault
 * as asked.
 */
async function takeOverResult(doc: TessaryCoreTypes.VaultDocument, mode: SyncDirection): Promise<void> {
  const core = tessaryCore();
  let next = doc;
  if (mode === 'merge') {
    const withEdits = core.mergeVaultDocuments(buildDesktopVaultDocument(), doc, Date.now());
    if ((await core.fingerprint(withEdits)) !== (await core.fingerprint(doc))) {
      next = withEdits;
      cloudSyncState.dueAgain = true;
    }
  }
  applyDesktopVaultDocument(next);
  await persistDesktopVaultStrict({ suppressCloudSync: true });
  syncHooks.redrawVault();
}

export interface SyncOptions {
  mode?: SyncDirection;
  silent?: boolean;
  overwriteRemote?: boolean;
}

/** One sync run; true on success. Failures never change anything local. */
export async function desktopCloudSync(opts: SyncOptions = {}): Promise<boolean> {
  const mode: SyncDirection = opts.overwriteRemote ? 'push' : opts.mode ?? 'merge';
  const silent = !!opts.silent;
  if (syncState.remoteSyncRunning) return false;
  if (!persistState.desktopVaultUnlocked) return notify(silent, SYNC_MSG.locked), false;
  if (!isDesktopCloudLoggedIn()) return notify(silent, SYNC_MSG.noLogin), false;
  if (!silent) {
    desktopClientPrefs.syncMode = serverModeOfBase(currentLoginBase());
    void saveDesktopCloudSession();
  }
  syncState.remoteSyncRunning = true;
  cancelScheduledCloudSync();
  refreshDesktopCloudUI();
  notify(silent, SYNC_MSG.start[mode]);
  const core = tessaryCore();
  const api = desktopCloudApi();
  const password = persistState.desktopMasterPass;
  try {
    let result: TessaryCoreTypes.SyncResult;
    if (mode === 'pull') {
      await snapshotBeforePull();
      result = await core.pullRemoteOnce({ api, password } as never);
    } else {
      absorbLoginIdentity();
      const localDoc = buildDesktopVaultDocument();
      result = mode === 'push' ? await core.pushRemoteOnce({ api, password, localDoc }) : await core.syncOnce({ api, password, localDoc });
    }
    // The vault may have been locked (or its password changed) while the round ran.
    if (result.changedLocal && persistState.desktopVaultUnlocked && persistState.desktopMasterPass === password) {
      await takeOverResult(result.doc, mode);
    }
    syncState.desktopCloud.lastSyncAt = syncStampText();
    await saveDesktopCloudSession();
    void refreshDesktopRemoteMeta(false);
    const n = visibleCount(result.doc.items);
    if (mode === 'push') notify(silent, SYNC_MSG.pushed(n));
    else if (mode === 'pull') notify(silent, SYNC_MSG.pulled(n));
    else notify(silent, result.changedLocal ? SYNC_MSG.mergedIn : result.uploaded ? SYNC_MSG.mergedUp : SYNC_MSG.inStep);
    return true;
  } catch (err) {
    const code = errorCode(err);
    if (!silent) {
      if (code === 'CLOUD_NO_BACKUP') showToast(SYNC_MSG.noBackup);
      else if (code === 'CLOUD_DECRYPT_FAILED') void offerOverwriteRemote();
      else showToast(SYNC_MSG.failed(errorMessage(err)));
    }
    return false;
  } finally {
    syncState.remoteSyncRunning = false;
    refreshDesktopCloudUI();
    if (cloudSyncState.dueAgain) {
      cloudSyncState.dueAgain = false;
      scheduleDesktopCloudSync();
    }
  }
}

async function offerOverwriteRemote(): Promise<void> {
  const yes = await showAppConfirm({
    title: '远程数据使用的是另一个主口令',
    subtitle: '当前主口令无法解密远程备份，本次未覆盖任何数据',
    mainText: '如果您在其他设备上修改过主口令，请点「取消」并将本机主口令改为一致后再同步。只有确定远程旧数据不再需要时，才用本机数据覆盖远程。',
    confirmText: '用本机数据覆盖远程',
    isDanger: true,
  });
  if (yes) void desktopCloudSync({ mode: 'push' });
}

/** Runs after every unlock: a held login syncs when automatic sync is on or one was asked for. */
export function syncAfterUnlock(): void {
  if (!isDesktopCloudLoggedIn()) return;
  const requested = cloudSyncState.requested;
  cloudSyncState.requested = false;
  if (requested || isDesktopAutoCloudSyncEnabled()) void desktopCloudSync({ silent: !requested });
}

/** The direction cards of the sync settings: confirmation, then the run. */
export async function confirmDesktopDirectionalSync(direction: SyncDirection): Promise<void> {
  if (!isDesktopCloudLoggedIn()) {
    showToast(SYNC_MSG.directionalNoLogin);
    syncHooks.openLoginDialog();
    return;
  }
  if (!persistState.desktopVaultUnlocked) {
    cloudSyncState.requested = true;
    showToast(SYNC_MSG.directionalLocked);
    syncHooks.openUnlockGateAfterLogin();
    return;
  }
  if (direction === 'push') {
    const n = appState.vaultItems.filter((i) => !i.isDeleted).length;
    const m = ['emails', 'phones', 'usernames'].reduce((sum, k) => sum + ((appState.identityPresets as unknown as Record<string, unknown[]>)[k]?.length ?? 0), 0);
    const yes = await showAppConfirm({
      title: '确认执行：本地同步到远程',
      subtitle: '以当前电脑的数据为准覆盖远程云端备份',
      mainText: `即将把本机当前的 ${n} 条凭据、${m} 项常用身份与归属分类加密上传，直接覆盖远程服务器上的旧备份。确定继续吗？`,
      confirmText: '确认本地→远程覆盖',
    });
    if (yes) await desktopCloudSync({ mode: 'push' });
    return;
  }
  if (direction === 'pull') {
    const yes = await showAppConfirm({
      title: '确认执行：远程同步到本地',
      subtitle: '从远程服务器拉取加密备份并恢复到本机',
      mainText: '即将从远程服务器下载备份并用当前主口令解密覆盖本机数据。<br><strong>安全保护：覆盖前将自动把本机当前密文另存一份快照备份到 data/exports 目录。</strong>',
      confirmText: '确认远程→本地恢复',
      isDanger: true,
    });
    if (yes) await desktopCloudSync({ mode: 'pull' });
    return;
  }
  await desktopCloudSync({ mode: 'merge' });
}

export interface RemoteSummary {
  hasBackup: boolean;
  itemCount: number;
  identityCount: number;
  updatedAt: string;
}

export let lastRemoteSummary: RemoteSummary | null = null;

/** Reads the backup meta into the login state; `manual` toasts the outcome. */
export async function refreshDesktopRemoteMeta(manual: boolean): Promise<RemoteSummary | null> {
  if (!isDesktopCloudLoggedIn()) {
    if (manual) showToast('⚠️ 请先登录通行证账号再查询远程状态');
    return null;
  }
  try {
    const reply = await desktopCloudRequest(PATHS.backupMeta);
    const data = requireData(reply, '读取远程元数据失败');
    const cloud = syncState.desktopCloud;
    cloud.remoteHasBackup = data.hasBackup === true;
    cloud.remoteItemCount = Number(data.itemCount) || 0;
    if (!cloud.email && typeof data.email === 'string') cloud.email = data.email;
    lastRemoteSummary = {
      hasBackup: cloud.remoteHasBackup,
      itemCount: cloud.remoteItemCount,
      identityCount: Number(data.identityCount) || 0,
      updatedAt: typeof data.updatedAt === 'string' ? data.updatedAt : '',
    };
    await saveDesktopCloudSession();
    if (manual) showToast('✅ 已刷新远程服务器备份状态');
    return lastRemoteSummary;
  } catch (err) {
    if (manual) showToast(`⚠️ 查询远程状态失败：${errorMessage(err) || '网络异常'}`);
    return null;
  }
}

/** After a login while unlocked: items or not, the vault views and sync proceed. */
export function requestSyncAfterUnlock(): void {
  cloudSyncState.requested = true;
}
