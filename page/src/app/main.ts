// Page start-up: legacy-key clean-up, frame, theme, reveal, vault file read.
import { hasHost, invoke, startHostEventStream } from './host';
import { closeAllVaultFloatingMenus } from '../util/floating-menus';
import { mountVaultUi } from '../vault/list-actions';
import { forgetAuditOnLock, mountAudit } from '../audit/view';
import { appState } from '../vault/model';
import { initLocalStorageFromExeDir, isVaultUnlocked, lockDesktopVaultNow, persistHooks } from '../vault/persistence';
import { mountSyncFeatures } from '../sync/mount';
import { mountTransfer } from '../transfer/mount';
import { mountIdentityCentre } from '../presets/identity-view';
import { registerUnlockGate, setAppMode } from './app-mode';
import { renderPageIcons } from '../util/icons';
import { mountAppFrame } from './layout';
import { removeLegacyStartupKeys } from '../util/storage';
import { applyStartupTheme } from './theme';
import { registerTitlebarAction, renderIdentityCount, setTitlebarLockHooks } from './titlebar';
import { showToast } from '../util/toast';
import { showAlertNotice } from '../util/dialogs';
import { onVaultChanged, renderVaultViews } from './vault-views';
import { hideDesktopGate, mountDesktopGate, refreshGateTexts, showDesktopGate } from '../vault/unlock-gate';
import { promptSetDesktopMasterPassword, saveToDefaultDirNow } from '../vault/vault-actions';
import { mountContextMenu } from '../menus/context-menu';
import { mountCategoryPopover } from '../menus/category-popover';
import { mountRelayCopy } from '../relay/relay-copy';
import { mountQuickSearch } from '../quick-search/quick-search-view';
import { mountShareDialog } from '../share/share-dialog';
import { mountAutoLock } from '../lock/auto-lock';
import { mountKeyboardShortcuts } from '../shortcuts/keyboard';
import { mountPlugins } from '../plugins/mount';
import { mountAutofill } from '../autofill/login-bar';
import { mountUpdateFeatures, scheduleDesktopTelemetryAndUpdates } from '../update/mount';

export const REVEAL_FALLBACK_MS = 220;
const IDLE_ICON_DELAY_MS = 1500;
const NO_IDLE_ICON_DELAY_MS = 400;

/** The desktop host: its command bridge, or the page served from the host's own origin or scheme. */
function insideDesktopHost(): boolean {
  if (hasHost()) return true;
  try {
    return location.protocol === 'tessary:';
  } catch {
    return false;
  }
}

// Runs before any other page logic.
if (insideDesktopHost()) removeLegacyStartupKeys();

function wirePersistenceHooks(): void {
  persistHooks.refreshGate = refreshGateTexts;
  persistHooks.showGate = showDesktopGate;
  persistHooks.renderAfterLock = () => {
    forgetAuditOnLock();
    renderIdentityCount();
    if (appState.currentAppMode === 'vault') renderVaultViews();
  };
  persistHooks.toast = showToast;
  persistHooks.notice = showAlertNotice;
  // Saving an item may add identities: the title bar's count follows every redraw.
  onVaultChanged(renderIdentityCount, 'identities');
  persistHooks.closeFloatingMenus = () => closeAllVaultFloatingMenus();
  setTitlebarLockHooks({ isUnlocked: isVaultUnlocked, lockSilently: () => lockDesktopVaultNow({ silent: true }) });
  registerTitlebarAction('lock-vault', () => lockDesktopVaultNow());
  registerTitlebarAction('change-master-password', () => void promptSetDesktopMasterPassword());
  registerTitlebarAction('save-vault', () => void saveToDefaultDirNow());
}

function scheduleReveal(fileRead: Promise<unknown>): void {
  let revealed = false;
  const reveal = () => {
    if (revealed) return;
    revealed = true;
    requestAnimationFrame(() => void invoke('show_main_window').catch(() => undefined));
  };
  setTimeout(reveal, REVEAL_FALLBACK_MS);
  fileRead.finally(reveal);
}

function renderHiddenIconsWhenIdle(): void {
  const run = () => renderPageIcons(document);
  const ric = (window as unknown as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void }).requestIdleCallback;
  if (ric) ric(run, { timeout: IDLE_ICON_DELAY_MS });
  else setTimeout(run, NO_IDLE_ICON_DELAY_MS);
}

function boot(): void {
  mountAppFrame((mode) => setAppMode(mode));
  // Vault views (sidebar, list, detail, editor, generator) register themselves into the frame.
  mountVaultUi((mode) => setAppMode(mode));
  mountAudit();
  // Features beside the vault views register their handlers with them.
  mountContextMenu();
  mountCategoryPopover();
  mountRelayCopy();
  mountQuickSearch();
  mountShareDialog();
  mountAutoLock();
  mountKeyboardShortcuts();
  mountAutofill();
  mountDesktopGate();
  registerUnlockGate(showDesktopGate, hideDesktopGate);
  wirePersistenceHooks();
  mountSyncFeatures();
  mountIdentityCentre();
  mountTransfer(() => setAppMode('identities'));
  mountPlugins();
  mountUpdateFeatures();
  startHostEventStream();
  applyStartupTheme();
  // No overlay before the vault file is read: it would flash in the wrong mode.
  setAppMode('vault', { skipGate: true });
  // The client session (login, sync mode) is restored inside, before the overlay opens.
  const fileRead = initLocalStorageFromExeDir().catch((err) => console.error(err));
  scheduleReveal(fileRead);
  // Neither delays the first screen; both wait for the storage information that names the server.
  scheduleDesktopTelemetryAndUpdates(fileRead);
  renderHiddenIconsWhenIdle();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
