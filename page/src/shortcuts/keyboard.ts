// The one keyboard listener of the page: global shortcuts (routed by
// shortcut-routing.ts), Escape for dialogs and floating menus, and Tab kept
// inside the topmost dialog.
import { registerVaultFeature, selectVaultItem, vaultFeatureActions } from '../vault/list-actions';
import { currentListItems, focusItemCard, focusVaultSearch, scrollItemIntoView } from '../vault/list-view';
import { appState, findVaultItem, getItemQuickCopyMeta } from '../vault/model';
import { isVaultUnlocked, lockDesktopVaultNow } from '../vault/persistence';
import { isDesktopGateVisible } from '../vault/unlock-gate';
import { copyItemQuickPart } from '../vault/detail-view';
import { openEditItemModal, openNewItemModal } from '../vault/editor-view';
import { completeRelayCopyStep2, hasRelayCopy, startRelayCopy } from '../relay/relay-copy';
import { closeQuickSearch, isQuickSearchOpen, toggleQuickAccess } from '../quick-search/quick-search-view';
import { closeAllVaultFloatingMenus, isFloatingMenuOpen } from '../util/floating-menus';
import { closeTopModal, isAnyModalOpen, trapTabInTopModal } from '../util/modals';
import { showToast } from '../util/toast';
import { nextSelectionIndex, routeShortcut, type ShortcutAction, type ShortcutState } from './shortcut-routing';
import { toggleShortcutGuidePopover } from './shortcut-guide';

const NOT_TYPING_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** A text box, text area, select or editable element: keys typed there are text, not shortcuts. */
export function isEditableInputElement(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !NOT_TYPING_INPUTS.has(target.type);
}

/** The unlock gate or any dialog is open. */
export function isAnyBlockingVaultModalOpen(): boolean {
  return isDesktopGateVisible() || isAnyModalOpen();
}

function selectedItemId(): string | null {
  const id = appState.selectedItemId;
  return id && findVaultItem(id) ? id : null;
}

function currentState(target: EventTarget | null): ShortcutState {
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return {
    relayPending: hasRelayCopy(),
    vaultReady: appState.currentAppMode === 'vault' && isVaultUnlocked(),
    blocked: isAnyBlockingVaultModalOpen(),
    editableTarget: isEditableInputElement(target),
    itemSelected: selectedItemId() !== null,
    textSelected: !!selection && !selection.isCollapsed && selection.toString().length > 0,
    floatingMenuOpen: isFloatingMenuOpen(),
    quickSearchOpen: isQuickSearchOpen(),
    modalOpen: isAnyModalOpen(),
    listEmpty: currentListItems().length === 0,
  };
}

function moveSelection(direction: 1 | -1): void {
  const items = currentListItems();
  const cardHadFocus = !!(document.activeElement as HTMLElement | null)?.closest?.('#vaultListSpacer .vault-card');
  const at = items.findIndex((i) => i.id === appState.selectedItemId);
  const next = items[nextSelectionIndex(at, items.length, direction)];
  if (!next) return;
  if (next.id !== appState.selectedItemId) selectVaultItem(next.id);
  scrollItemIntoView(next.id);
  if (cardHadFocus) focusItemCard(next.id);
}

export const NO_ADDRESS_TEXT = '⚠️ 当前凭据未配置可跳转的网址';

function launchSelected(id: string): void {
  const item = findVaultItem(id)!;
  if (item.isDeleted || !getItemQuickCopyMeta(item).urlVal) return showToast(NO_ADDRESS_TEXT);
  vaultFeatureActions.launchWebsite(id);
}

function run(action: ShortcutAction): void {
  const id = selectedItemId();
  switch (action) {
    case 'relay-step2': return void completeRelayCopyStep2();
    case 'relay-start': return void startRelayCopy(id!);
    case 'toggle-quick-search': return toggleQuickAccess();
    case 'lock': return lockDesktopVaultNow();
    case 'focus-search': return focusVaultSearch();
    case 'close-floating-menus': return closeAllVaultFloatingMenus(true);
    case 'close-quick-search': return closeQuickSearch();
    case 'close-dialog': return void closeTopModal();
    case 'select-next': return moveSelection(1);
    case 'select-previous': return moveSelection(-1);
    case 'new-item': return openNewItemModal();
    case 'copy-totp': return void copyItemQuickPart(id!, 'totp');
    case 'copy-secret': return void copyItemQuickPart(id!, 'password');
    case 'copy-account': return void copyItemQuickPart(id!, 'account');
    case 'launch': return launchSelected(id!);
    case 'edit':
      if (!findVaultItem(id)!.isDeleted) openEditItemModal(id!);
  }
}

function onKeyDown(ev: KeyboardEvent): void {
  if (ev.isComposing || ev.defaultPrevented) return;
  if (ev.key === 'Tab') return trapTabInTopModal(ev);
  const action = routeShortcut({ key: ev.key, code: ev.code, ctrl: ev.ctrlKey || ev.metaKey, shift: ev.shiftKey, alt: ev.altKey }, currentState(ev.target));
  if (!action) return;
  ev.preventDefault();
  run(action);
}

export function mountKeyboardShortcuts(): void {
  window.addEventListener('keydown', onKeyDown);
  registerVaultFeature('openShortcutGuide', (ev, anchor) => toggleShortcutGuidePopover(ev, anchor));
}
