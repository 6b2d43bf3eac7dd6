// The category pop-over of the detail pane's "归属" badge: re-assigns the item
// in one click. A second click on the same item's badge closes it.
import { appState, findVaultItem, itemCategoryId } from '../vault/model';
import { categoryEmoji } from '../vault/categories';
import { openCategoryDialog } from '../vault/categories-view';
import { quickAssignItemVault } from '../vault/item-lifecycle';
import { registerVaultFeature } from '../vault/list-actions';
import { escapeHtml } from '../util/escape';
import { closeAllVaultFloatingMenus, openFloatingMenuElement, showFloatingMenu } from '../util/floating-menus';

const POPOVER_ID = 'detailCategoryPopover';
const GAP_BELOW_BADGE = 6;

export function openDetailCategoryPopover(_ev: Event | null, itemId: string, anchorEl: HTMLElement): void {
  const open = openFloatingMenuElement();
  if (open?.id === POPOVER_ID && open.dataset.itemId === itemId) return closeAllVaultFloatingMenus(true);
  const item = findVaultItem(itemId);
  if (!item) return;
  const current = itemCategoryId(item);
  const row = (value: string, label: string) => `<button type="button" role="menuitemradio" aria-checked="${value === current}" data-assign="${escapeHtml(value)}"
    class="w-full text-left px-2 py-1.5 rounded-lg theme-subtle-hover flex gap-2"><span class="flex-1">${escapeHtml(label)}</span>${value === current ? '<span class="text-blue-600">✓</span>' : ''}</button>`;
  const menu = document.createElement('div');
  menu.id = POPOVER_ID;
  menu.dataset.itemId = itemId;
  menu.className = 'w-60 p-1.5 rounded-xl theme-modal border theme-border shadow-2xl text-xs theme-text';
  menu.innerHTML = `<div class="px-2 py-1 font-semibold">🏷️ 切换归属分类</div>
    ${appState.customVaults.map((c) => row(c.id, `${categoryEmoji(c)} ${c.name}`)).join('')}
    ${row('', '🗂️ 未单独归类（仅全部展示）')}
    <button type="button" data-manage="1" class="w-full text-left px-2 py-1.5 rounded-lg theme-subtle-hover text-blue-600 dark:text-blue-400">＋ 管理 / 新建自定义分类...</button>`;
  menu.addEventListener('click', (ev) => {
    const button = (ev.target as HTMLElement).closest<HTMLElement>('button');
    if (!button) return;
    closeAllVaultFloatingMenus(true);
    if (button.dataset.manage) openCategoryDialog(null);
    else void quickAssignItemVault(itemId, button.dataset.assign ?? '');
  });
  const r = anchorEl.getBoundingClientRect();
  showFloatingMenu(menu, r.left, r.bottom + GAP_BELOW_BADGE, { focusFirst: (_ev as UIEvent | null)?.detail === 0, anchor: anchorEl });
}

export function mountCategoryPopover(): void {
  registerVaultFeature('openCategoryPopover', (ev, id, anchor) => openDetailCategoryPopover(ev, id, anchor));
}
