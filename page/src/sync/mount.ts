// Wires the account and sync features into the page: the start-up restore, the
// automatic sync after saves, the unlock overlay's cloud modes, the title bar.
import { setAppMode } from '../app/app-mode';
import { registerTitlebarAction } from '../app/titlebar';
import { renderVaultViews } from '../app/vault-views';
import { profileHooks } from '../vault/mapping';
import { persistHooks, unlockDesktopVaultFromBackup } from '../vault/persistence';
import { cloudGate, onVaultUnlocked, showDesktopGate } from '../vault/unlock-gate';
import { masterPasswordHooks } from '../vault/vault-actions';
import { accountLabel } from '../account/account';
import { openAuthModal, refreshAuthModal } from '../account/account-view';
import { desktopCloudApi } from './api';
import { cancelScheduledCloudSync, desktopCloudSync, scheduleDesktopCloudSync, syncAfterUnlock, syncHooks } from './cloud-sync';
import { overrideOfficialSyncBase } from './servers';
import { cloudState, isSignedIn, loadDesktopClientSessionFromExeDir, saveDesktopCloudSession, sessionHooks } from './session';
import { renderSyncStatus } from './status';

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** "YYYY-MM-DD HH:mm", the stamp of the first unlock from a server backup. */
function fullStamp(d = new Date()): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** A machine without a vault file unlocks from the account's backup; null when there is none after all. */
async function unlockFromCloud(password: string): Promise<string | null> {
  const remote = await desktopCloudApi().getRemote();
  if (!remote.hasBackup || !remote.encryptedBlob) {
    cloudState.desktopCloud.remoteHasBackup = false;
    await saveDesktopCloudSession();
    return null;
  }
  const count = await unlockDesktopVaultFromBackup(password, remote.encryptedBlob);
  cloudState.desktopCloud.lastSyncAt = fullStamp();
  await saveDesktopCloudSession();
  return `🔓 云端加密保险库已同步到本机（共 ${count} 条凭据，常用邮箱已归档）`;
}

export function mountAccountAndSync(): void {
  sessionHooks.refresh = () => {
    renderSyncStatus();
    refreshAuthModal();
  };
  persistHooks.afterSave = scheduleDesktopCloudSync;
  persistHooks.onLock = cancelScheduledCloudSync;
  persistHooks.loadClientSession = async (info) => {
    overrideOfficialSyncBase(info.official_sync_base);
    await loadDesktopClientSessionFromExeDir(info.exe_instance_id ?? '');
  };

  cloudGate.signedIn = isSignedIn;
  cloudGate.accountLabel = accountLabel;
  cloudGate.hasRemoteBackup = () => cloudState.desktopCloud.remoteHasBackup;
  cloudGate.remoteItemCount = () => cloudState.desktopCloud.remoteItemCount;
  cloudGate.unlockFromCloud = unlockFromCloud;
  onVaultUnlocked(syncAfterUnlock);

  syncHooks.openLoginDialog = () => openAuthModal('login');
  syncHooks.openUnlockGateAfterLogin = () => {
    setAppMode('vault', { skipGate: true });
    showDesktopGate({ afterCloudAuth: true });
  };
  syncHooks.redrawVault = renderVaultViews;

  // Before re-encrypting, other devices' changes come in; afterwards the server copy is re-encrypted.
  masterPasswordHooks.beforeChange = async () => !isSignedIn() || desktopCloudSync({ silent: true });
  masterPasswordHooks.afterChange = async () => (isSignedIn() ? desktopCloudSync({ mode: 'push', silent: true }) : null);

  profileHooks.current = () => {
    if (!isSignedIn()) return null;
    const c = cloudState.desktopCloud;
    return { nickname: c.nickname, email: c.email, phone: c.phone, bio: c.bio, avatarColor: c.avatarColor };
  };
  // A profile from another device fills only what this login lacks.
  profileHooks.received = (p) => {
    if (!isSignedIn()) return;
    const c = cloudState.desktopCloud;
    for (const k of ['nickname', 'email', 'phone', 'bio'] as const) if (!c[k] && typeof p[k] === 'string') c[k] = p[k] as string;
    if ((!c.avatarColor || c.avatarColor === 'emerald') && typeof p.avatarColor === 'string' && p.avatarColor) c.avatarColor = p.avatarColor;
  };

  registerTitlebarAction('open-account', () => openAuthModal());
  renderSyncStatus();
}
