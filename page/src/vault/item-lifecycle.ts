// Item lifecycle operations: favourite, trash, restore, destroy, duplicate and
// re-assignment. Each changes appState.vaultItems, saves and redraws.
import { addDesktopTombstone } from './mapping';
import { appState, findVaultItem, getSpaceDisplayName, normalizeVaultCategoryId, nowDisplayTime, type DesktopItem } from './model';
import { persistVaultItemsToExeDir } from './persistence';
import { markItemsChanged } from './changes';
import { showAppConfirm } from '../util/dialogs';
import { showToast } from '../util/toast';
import { renderVaultViews } from '../app/vault-views';
import { escapeHtml } from '../util/escape';
import { closeAllVaultFloatingMenus } from '../util/floating-menus';


async function saveAndRender(): Promise<void> {
  renderVaultViews();
  await persistVaultItemsToExeDir();
}

export async function toggleItemFavorite(id: string): Promise<void> {
  const item = findVaultItem(id);
  if (!item) return;
  item.isFavorite = !item.isFavorite;
  markItemsChanged([id]);
  await saveAndRender();
}

export async function deleteVaultItem(id: string): Promise<void> {
  const item = findVaultItem(id);
  if (!item) return;
  if (!item.isDeleted) {
    item.isDeleted = true;
    item.deletedAt = new Date().toISOString();
    markItemsChanged([id]);
    appState.selectedItemId = null;
    await saveAndRender();
    showToast('🗑️ 已移入废纸篓，可在左侧「废纸篓」中随时还原');
    return;
  }
  const ok = await showAppConfirm({
    title: '彻底销毁凭据确认',
    subtitle: '此操作不可逆，将从本地加密库永久擦除',
    mainText: `确定要将「${escapeHtml(item.title)}」从废纸篓中彻底物理销毁吗？`,
    confirmText: '彻底销毁',
    isDanger: true,
  });
  if (!ok) return;
  appState.vaultItems = appState.vaultItems.filter((i) => i.id !== id);
  addDesktopTombstone(id);
  markItemsChanged([id]);
  appState.selectedItemId = null;
  await saveAndRender();
  showToast('🔥 条目已彻底销毁');
}

export async function restoreVaultItem(id: string): Promise<void> {
  const item = findVaultItem(id);
  if (!item) return;
  item.isDeleted = false;
  delete item.deletedAt;
  markItemsChanged([id]);
  await saveAndRender();
  showToast('♻️ 条目已从废纸篓成功还原！');
}

export async function emptyTrashNow(): Promise<void> {
  const ok = await showAppConfirm({
    title: '清空废纸篓确认',
    subtitle: '永久擦除所有已删除条目',
    mainText: '确定要永久清空废纸篓中的所有凭据吗？清空后无法恢复。',
    confirmText: '立即清空',
    isDanger: true,
  });
  if (!ok) return;
  const trashed = appState.vaultItems.filter((i) => i.isDeleted).map((i) => i.id);
  for (const id of trashed) addDesktopTombstone(id);
  appState.vaultItems = appState.vaultItems.filter((i) => !i.isDeleted);
  markItemsChanged(trashed);
  appState.selectedItemId = null;
  await saveAndRender();
  showToast('🧹 废纸篓已清空');
}

/** A copy of an item for duplication (pure; exported for tests). */
export function makeDuplicateItem(item: DesktopItem, now = Date.now(), rand: () => number = Math.random): DesktopItem {
  const suffix = 100 + Math.floor(rand() * 900);
  const copy: DesktopItem = {
    id: `item-${now}-${suffix}`,
    type: item.type || 'login',
    title: `${item.title || '凭据'} (副本)`,
    vault: normalizeVaultCategoryId(item.vault, item.space),
    isFavorite: !!item.isFavorite,
    totpDisabled: !!item.totpDisabled,
    updatedAt: nowDisplayTime(),
    fields: JSON.parse(JSON.stringify(item.fields ?? {})),
    customFields: item.customFields ? JSON.parse(JSON.stringify(item.customFields)) : [],
    tags: Array.isArray(item.tags) ? [...item.tags] : [],
    passwordHistory: [],
    notes: item.notes ?? '',
  };
  return copy;
}

export async function duplicateVaultItem(id: string): Promise<void> {
  const index = appState.vaultItems.findIndex((i) => i.id === id);
  if (index < 0) return;
  const copy = makeDuplicateItem(appState.vaultItems[index]);
  appState.vaultItems.splice(index + 1, 0, copy);
  markItemsChanged([copy.id]);
  appState.selectedItemId = copy.id;
  await saveAndRender();
  showToast(`📑 已克隆凭据副本「${copy.title}」`);
}

export async function quickAssignItemVault(id: string, targetVault: string): Promise<void> {
  const item = findVaultItem(id);
  if (!item) return;
  const target = normalizeVaultCategoryId(targetVault);
  item.vault = target;
  if (Object.prototype.hasOwnProperty.call(item, 'space')) item.space = target;
  item.updatedAt = nowDisplayTime();
  markItemsChanged([id]);
  closeAllVaultFloatingMenus();
  await saveAndRender();
  const name = target ? getSpaceDisplayName(target) : '未单独归类';
  showToast(`🏷️ 已将「${item.title}」归属至「${name}」`);
}
