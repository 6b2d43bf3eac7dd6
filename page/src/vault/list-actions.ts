// Wires the vault views (sidebar, list, detail, editor, generator) into the
// shell and implements the user operations they trigger. Every operation
// changes the model, saves through the one save chain and redraws.
import { markItemsChanged } from './changes';
import { tessaryCore } from '../app/core';
import { appState, findVaultItem, getSpaceDisplayName, itemCategoryId } from './model';
import { mappingState } from './mapping';
import {
  deleteVaultItem, duplicateVaultItem, emptyTrashNow, restoreVaultItem, toggleItemFavorite,
} from './item-lifecycle';
import { deleteCustomItemType, openCustomTypeCreatePrompt, setEditorTypeRefresher } from './catalogue-ops';
import { isVaultUnlocked, lockDesktopVaultNow, persistVaultItemsToExeDir } from './persistence';
import { registerVaultView, renderVaultViews } from '../app/vault-views';
import { registerTitlebarAction, renderIdentityCount, runTitlebarAction } from '../app/titlebar';
import { showAppConfirm, showAppNotice } from '../util/dialogs';
import { showToast } from '../util/toast';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import { iconHtml } from '../util/icons';
import { escapeHtml } from '../util/escape';
import { ensureDefaultSpacesPresent } from './model';
import { applyCategoryDelete, applyCategorySave, CATEGORY_TEXTS, CategoryDraft, itemsInCategory, nextVaultFilter } from './categories';
import { getFilteredVaultItems } from './list';
import { filterByTag, renderListSelection, renderVaultList, setListActions } from './list-view';
import { renderSidebar, setSidebarActions } from './sidebar';
import { copyItemQuickPart, renderDetailPane, setDetailActions } from './detail-view';
import { restoreHistoryEntry } from './detail';
import { isEditorOpen, refreshEditorTypeMenu, openEditItemModal, openNewItemModal, refreshNewItemVaultSelectOptions, setEditorHooks } from './editor-view';
import { openGeneratorModal } from '../tools/generator-dialog';
import { openCategoryDialog, setCategorySubmit } from './categories-view';
import { startDesktopTotpTimer } from '../tools/totp';
import { saveToDefaultDirNow, promptSetDesktopMasterPassword } from './vault-actions';
import { autoAbsorbDesktopIdentities } from '../presets/absorb';
import { nextTask } from '../util/tasks';

export async function saveAndRedraw(): Promise<void> {
  // The save starts at once; the redraw waits one task so that a small vault's key
  // derivation is already under way and overlaps it. A large vault's look at the items
  // goes on only once the window has drawn the redraw.
  let redrawn = () => {};
  const saved = persistVaultItemsToExeDir({ lookAfter: new Promise<void>((resolve) => (redrawn = resolve)) });
  await nextTask();
  try {
    renderVaultViews();
  } finally {
    redrawn();
  }
  await saved;
}

// ---- selection and filters ----

export function selectVaultItem(id: string): void {
  appState.selectedItemId = id;
  renderListSelection();
  renderDetailPane();
  vaultFeatureActions.itemSelected(id);
}

export function deselectVaultItem(): void {
  appState.selectedItemId = null;
  renderVaultList();
  renderDetailPane();
}

export function selectVaultFilter(vault: string): void {
  appState.currentVaultFilter = vault || 'all';
  renderSidebar();
  renderVaultList();
  const shown = getFilteredVaultItems();
  if (!shown.some((i) => i.id === appState.selectedItemId)) appState.selectedItemId = shown[0]?.id ?? null;
  renderVaultList();
  renderDetailPane();
}

export function cycleVaultFilter(): void {
  selectVaultFilter(nextVaultFilter(appState.currentVaultFilter, appState.customVaults));
}

export function filterVaultView(view: string): void {
  if (view === 'identities') {
    registerTitlebarActionFallback('identities');
    return;
  }
  appState.currentViewCategory = view;
  if (view === 'audit') appState.selectedItemId = null;
  renderSidebar();
  renderVaultList();
  renderDetailPane();
}

let switchMode: ((mode: string) => void) | null = null;
function registerTitlebarActionFallback(mode: string): void {
  switchMode?.(mode);
}

// ---- item lifecycle (toggleItemFavorite and the others live in item-lifecycle.ts) ----

export async function restoreHistoricalPassword(id: string, index: number): Promise<void> {
  const item = findVaultItem(id);
  if (!item || !restoreHistoryEntry(item, index)) return;
  markItemsChanged([id]);
  await saveAndRedraw();
  showToast('♻️ 已恢复为当前密码，原密码已归档至最近 3 次记录！');
}

export async function clearItemPasswordHistory(id: string): Promise<void> {
  const item = findVaultItem(id);
  if (!item || !Array.isArray(item.passwordHistory) || !item.passwordHistory.length) return;
  const ok = await showAppConfirm({
    title: '砚舟密码本提示', subtitle: '清空最近密码记录', message: `确定清空「${escapeHtml(item.title || '该凭据')}」的最近密码记录吗？此操作无法撤销。`,
    confirmText: '确认清空', isDanger: true,
  });
  if (!ok) return;
  item.passwordHistory = [];
  markItemsChanged([id]);
  await saveAndRedraw();
  showToast('🗑️ 已清空最近密码记录');
}

// ---- categories ----

export async function saveCategory(editId: string | null, draft: CategoryDraft): Promise<boolean> {
  const result = applyCategorySave(appState.customVaults, appState.deletedBuiltinSpaceIds, editId, draft, tessaryCore().nowIso());
  if (!result.ok) {
    showToast(result.error);
    return false;
  }
  delete mappingState.desktopSpacesDeleted[result.category.id];
  storageSet(STORAGE_KEYS.deletedBuiltinSpaces, JSON.stringify(appState.deletedBuiltinSpaceIds));
  if (result.created && !isEditorOpen()) appState.currentVaultFilter = result.category.id;
  await saveAndRedraw();
  if (result.created) refreshNewItemVaultSelectOptions(result.category.id);
  showToast(CATEGORY_TEXTS.saved(result.category.name));
  return true;
}

export async function deleteCustomVault(id: string): Promise<void> {
  if (!id || id === 'all') {
    showAppNotice({
      title: '无法删除默认分类', subtitle: '系统默认分类说明', mainText: '「全部」是系统默认总览分类，不可编辑或删除。',
      securityTip: '其余所有自定义归属分类（如私人、公司、家人等）均支持随时编辑与删除。',
    });
    return;
  }
  const cat = appState.customVaults.find((c) => c.id === id);
  const name = escapeHtml(cat?.name ?? getSpaceDisplayName(id));
  const n = itemsInCategory(appState.vaultItems, id).length;
  const ok = n > 0
    ? await showAppConfirm({
      title: '删除归属分类确认', subtitle: '凭据数据不会丢失，将自动归回「全部」', isDanger: true, confirmText: '确认删除分类',
      iconBadgeClass: 'bg-rose-500/15 text-rose-600', iconHtml: iconHtml('shield', 'w-5 h-5'),
      message: `归属分类【${name}】下当前有 ${n} 条凭据。`,
      details: `确认删除该分类后，这 ${n} 条凭据<b>不会被删除</b>，将自动归回默认【<b>全部</b>】分类中。`,
    })
    : await showAppConfirm({
      title: '删除归属分类确认', subtitle: '当前该分类下没有凭据', isDanger: true, confirmText: '确认删除',
      iconBadgeClass: 'bg-amber-500/15 text-amber-600', iconHtml: iconHtml('trash-2', 'w-5 h-5'),
      message: `确定要删除归属分类【${name}】吗？`,
    });
  if (!ok) return;
  const moved = itemsInCategory(appState.vaultItems, id).map((i) => i.id);
  applyCategoryDelete(appState.customVaults, appState.deletedBuiltinSpaceIds, appState.vaultItems, id);
  markItemsChanged(moved);
  storageSet(STORAGE_KEYS.deletedBuiltinSpaces, JSON.stringify(appState.deletedBuiltinSpaceIds));
  mappingState.desktopSpacesDeleted[id] = tessaryCore().nowIso();
  if (appState.currentVaultFilter === id) appState.currentVaultFilter = 'all';
  await saveAndRedraw();
}

export async function restorePresetVaultSpaces(): Promise<void> {
  appState.deletedBuiltinSpaceIds = [];
  storageSet(STORAGE_KEYS.deletedBuiltinSpaces, '[]');
  appState.customVaults = ensureDefaultSpacesPresent(appState.customVaults, []);
  await saveAndRedraw();
  showToast(CATEGORY_TEXTS.restored);
}

// ---- actions of later features ----

/**
 * Views call these for features that live in their own folders (context menu,
 * category pop-over, relay copy, sharing, the shortcut guide, one-click login):
 * each feature registers its handler here when it mounts.
 */
export const vaultFeatureActions = {
  openContextMenu: (_ev: MouseEvent, _id: string): void => undefined,
  openCategoryPopover: (_ev: Event, _id: string, _anchor: HTMLElement): void => undefined,
  relayCopy: (_id: string): void => undefined,
  share: (_id: string): void => undefined,
  openShortcutGuide: (_ev: Event, _anchor: HTMLElement): void => undefined,
  launchWebsite: (_id: string, _ev?: Event): void => undefined,
  itemSelected: (_id: string): void => undefined,
  openAutoLockSettings: (): void => undefined,
  openBrowserPairings: (): void => undefined,
};
export type VaultFeatureActions = typeof vaultFeatureActions;

export function registerVaultFeature<K extends keyof VaultFeatureActions>(name: K, handler: VaultFeatureActions[K]): void {
  vaultFeatureActions[name] = handler;
}

// ---- mounting ----

export function mountVaultUi(modeSwitcher: (mode: string) => void): void {
  switchMode = modeSwitcher;
  const f = vaultFeatureActions;
  const list = {
    selectItem: selectVaultItem, openNewItem: () => openNewItemModal(), openImport: () => runTitlebarAction('open-import'), openExport: () => runTitlebarAction('open-export'),
    openShortcutGuide: (ev: Event, el: HTMLElement) => f.openShortcutGuide(ev, el), openContextMenu: (ev: MouseEvent, id: string) => f.openContextMenu(ev, id),
    copyQuickPart: (id: string, part: 'account' | 'password', btn: HTMLElement) => void copyItemQuickPart(id, part, btn),
    launchWebsite: (id: string, ev: Event) => f.launchWebsite(id, ev), emptyTrash: () => void emptyTrashNow(), selectVaultFilter, openCategoryDialog, filterView: filterVaultView,
  };
  setListActions(list);
  setSidebarActions({
    selectVaultFilter, filterView: filterVaultView, openCategoryDialog, deleteCategory: (id) => void deleteCustomVault(id),
    restorePresets: () => void restorePresetVaultSpaces(), createCustomType: () => void openCustomTypeCreatePrompt(false), deleteCustomType: (id) => void deleteCustomItemType(id),
    saveNow: () => void saveToDefaultDirNow(), lockNow: () => lockDesktopVaultNow(), openExport: () => runTitlebarAction('open-export'),
    changeMasterPassword: () => void promptSetDesktopMasterPassword(), openAutoLockSettings: () => f.openAutoLockSettings(),
    openBrowserPairings: () => f.openBrowserPairings(),
  });
  setDetailActions({
    edit: openEditItemModal, openNewItem: (t) => openNewItemModal(t), duplicate: (id) => void duplicateVaultItem(id),
    toggleFavorite: (id) => void toggleItemFavorite(id), trash: (id) => void deleteVaultItem(id), restore: (id) => void restoreVaultItem(id),
    share: (id) => f.share(id), launchWebsite: (id, ev) => f.launchWebsite(id, ev), relayCopy: (id) => f.relayCopy(id),
    openCategoryPopover: (ev, id, anchor) => f.openCategoryPopover(ev, id, anchor), openShortcutGuide: (ev, el) => f.openShortcutGuide(ev, el),
    filterByTag, deselect: deselectVaultItem, createCustomType: () => void openCustomTypeCreatePrompt(false),
    deleteCustomType: (id) => void deleteCustomItemType(id), openImport: () => runTitlebarAction('open-import'),
    restoreHistory: (id, i) => void restoreHistoricalPassword(id, i), clearHistory: (id) => void clearItemPasswordHistory(id),
  });
  setEditorHooks({
    afterSave: saveAndRedraw,
    absorbIdentities: (id) => {
      const item = findVaultItem(id);
      const added = item ? autoAbsorbDesktopIdentities(item, { silent: true }).added : 0;
      if (added) renderIdentityCount();
      return added;
    },
    createCustomType: () => void openCustomTypeCreatePrompt(true),
    openCategoryDialog: () => openCategoryDialog(null),
  });
  setCategorySubmit(saveCategory);
  setEditorTypeRefresher(refreshEditorTypeMenu);
  registerVaultView('sidebar', renderSidebar);
  registerVaultView('list', renderVaultList);
  registerVaultView('detail', renderDetailPane);
  registerTitlebarAction('open-generator', openGeneratorModal);
  startDesktopTotpTimer(() => appState.currentAppMode === 'vault' && isVaultUnlocked());
}
