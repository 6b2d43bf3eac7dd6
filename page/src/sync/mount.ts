// Wires the sync and account features into the page once at start-up: the
// settings dialog and the mirror, the start-up restore of the login, the
// automatic server sync after saves, the unlock overlay's server backup, the
// title bar's account and sync actions.
import { setAppMode } from '../app/app-mode';
import { registerTitlebarAction } from '../app/titlebar';
import { renderVaultViews } from '../app/vault-views';
import { setAccountIdentitySource } from '../presets/absorb';
import { profileHooks } from '../vault/mapping';
import { persistHooks, persistState } from '../vault/persistence';
import { cloudGate, onVaultUnlocked, showDesktopGate } from '../vault/unlock-gate';
import { masterPasswordHooks } from '../vault/vault-actions';
import { accountLabel } from '../account/account';
import { closeAuthModal, confirmDesktopCloudLogout, openAuthModal, openProfileModal, refreshAuthModal } from '../account/account-view';
import {
  cancelScheduledCloudSync,
  desktopCloudSync,
  refreshDesktopRemoteMeta,
  scheduleDesktopCloudSync,
  syncAfterUnlock,
  syncHooks,
  unlockFromServerBackup,
} from './cloud-sync';
import { mountMirrorSync } from './mirror-actions';
import { desktopCloudDisplayName } from './mode-actions';
import { overrideOfficialSyncBase } from './modes';
import { isDesktopCloudLoggedIn, loadDesktopClientSessionFromExeDir, onSyncUiRefresh, syncState } from './session';
import { mountSyncSettings } from './settings-view';

function renderAccountButton(): void {
  const text = document.querySelector<HTMLElement>('.tb-account-text');
  if (text) text.textContent = desktopCloudDisplayName();
}

function wireServerSync(): void {
  persistHooks.afterSave = scheduleDesktopCloudSync;
  persistHooks.onLock = cancelScheduledCloudSync;
  // The login is restored before the overlay opens: it decides whether a new machine unlocks from the server.
  persistHooks.loadClientSession = async (info) => {
    overrideOfficialSyncBase(info.official_sync_base);
    await loadDesktopClientSessionFromExeDir(persistState.exeInstanceId);
  };

  cloudGate.signedIn = isDesktopCloudLoggedIn;
  cloudGate.accountLabel = accountLabel;
  cloudGate.hasRemoteBackup = () => syncState.desktopCloud.remoteHasBackup;
  cloudGate.remoteItemCount = () => syncState.desktopCloud.remoteItemCount;
  cloudGate.unlockFromCloud = unlockFromServerBackup;
  onVaultUnlocked(syncAfterUnlock);

  syncHooks.openLoginDialog = () => openAuthModal('login');
  syncHooks.openUnlockGateAfterLogin = () => {
    setAppMode('vault', { skipGate: true });
    showDesktopGate({ afterCloudAuth: true });
  };
  syncHooks.redrawVault = renderVaultViews;

  // Before re-encrypting, other devices' changes come in; afterwards the server copy is re-encrypted.
  masterPasswordHooks.beforeChange = async () => !isDesktopCloudLoggedIn() || desktopCloudSync({ silent: true });
  masterPasswordHooks.afterChange = async () => (isDesktopCloudLoggedIn() ? desktopCloudSync({ mode: 'push', silent: true }) : null);
}

function wireProfile(): void {
  profileHooks.current = () => {
    if (!isDesktopCloudLoggedIn()) return null;
    const c = syncState.desktopCloud;
    return { nickname: c.nickname, email: c.email, phone: c.phone, bio: c.bio, avatarColor: c.avatarColor };
  };
  // A profile from another device fills only what this login lacks.
  profileHooks.received = (p) => {
    if (!isDesktopCloudLoggedIn()) return;
    const c = syncState.desktopCloud;
    for (const k of ['nickname', 'email', 'phone', 'bio'] as const) if (!c[k] && typeof p[k] === 'string') c[k] = p[k] as string;
    if ((!c.avatarColor || c.avatarColor === 'emerald') && typeof p.avatarColor === 'string' && p.avatarColor) c.avatarColor = p.avatarColor;
  };
  // The account's own addresses join the presets with the label "云端通行证".
  setAccountIdentitySource(() => {
    const c = syncState.desktopCloud;
    return c.token || c.email || c.phone || c.account || c.username ? { ...c } : null;
  });
}

export function mountSyncFeatures(): void {
  mountSyncSettings();
  mountMirrorSync();
  wireServerSync();
  wireProfile();
  onSyncUiRefresh(renderAccountButton);
  onSyncUiRefresh(refreshAuthModal);
  registerTitlebarAction('open-account', () => openAuthModal());
  registerTitlebarAction('open-profile', openProfileModal);
  registerTitlebarAction('switch-account', () => openAuthModal({ forceSwitchAccount: true }));
  registerTitlebarAction('logout', () => void confirmDesktopCloudLogout());
  registerTitlebarAction('close-auth-modal', closeAuthModal);
  registerTitlebarAction('refresh-cloud-meta', () => void refreshDesktopRemoteMeta(true));
  renderAccountButton();
}
