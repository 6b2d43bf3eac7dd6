// The item context menu (right click on a list card, or the menu key / Shift+F10
// on a focused card): copies, relay copy, quick re-assignment and the item's
// own actions, each with its shortcut beside it.
import { accountDisplayText, appState, findVaultItem, getItemQuickCopyMeta, itemCategoryId, type DesktopItem } from '../vault/model';
import { findItemType } from '../vault/catalogue';
import { copyButtonLabel } from '../vault/detail';
import { copyItemQuickPart, type QuickPart } from '../vault/detail-view';
import { openEditItemModal } from '../vault/editor-view';
import { openCategoryDialog } from '../vault/categories-view';
import { deleteVaultItem, duplicateVaultItem, quickAssignItemVault, restoreVaultItem, toggleItemFavorite } from '../vault/item-lifecycle';
import { registerVaultFeature, selectVaultItem, vaultFeatureActions } from '../vault/list-actions';
import { startRelayCopy } from '../relay/relay-copy';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { closeAllVaultFloatingMenus, showFloatingMenu } from '../util/floating-menus';

type MenuEntry =
  | { kind: 'action'; action: string; label: string; hint?: string; danger?: boolean }
  | { kind: 'divider' }
  | { kind: 'categories'; current: string };

const ACCOUNT_TEXT = '📋 复制账号 / 用户名';
const SECRET_TEXT = '🔑 复制密码 / 密钥';
const ACCOUNT_LIKE = new Set(['username', 'email', 'phone', 'account', 'user', 'admin_user', 'login', 'api_key']);
const SECRET_LIKE = new Set(['password', 'api_secret', 'api_key', 'wifi_password', 'admin_password', 'passphrase', 'private_key']);

/** Copy entries say what they copy: a card's number or PIN is not a "账号 / 密码". */
function copyLabels(item: DesktopItem): { account: string; secret: string } {
  const meta = getItemQuickCopyMeta(item);
  const label = (key: string) => findItemType(item.type)?.fields.find((f) => f.key === key)?.label ?? key;
  return {
    account: ACCOUNT_LIKE.has(meta.accountKey) ? ACCOUNT_TEXT : copyButtonLabel('account', meta.accountKey, label(meta.accountKey)),
    secret: SECRET_LIKE.has(meta.secretKey) ? SECRET_TEXT : copyButtonLabel('secret', meta.secretKey, label(meta.secretKey)),
  };
}

/** The menu's entries for `item`, in order; parts the item lacks are left out. */
export function contextMenuEntries(item: DesktopItem): MenuEntry[] {
  const meta = getItemQuickCopyMeta(item);
  const labels = copyLabels(item);
  const entries: MenuEntry[] = [];
  const add = (on: unknown, action: string, label: string, hint?: string, danger = false) => {
    if (on) entries.push({ kind: 'action', action, label, hint, danger });
  };
  if (item.isDeleted) {
    add(true, 'restore', '♻️ 从废纸篓还原');
    add(meta.accountVal, 'copy-account', labels.account);
    add(meta.secretVal, 'copy-password', labels.secret);
    entries.push({ kind: 'divider' });
    add(true, 'destroy', '🔥 彻底物理销毁', undefined, true);
    return entries;
  }
  add(meta.urlVal, 'launch', '🚀 跳转并自动登录', 'Ctrl+O');
  add(meta.accountVal, 'copy-account', labels.account, 'Ctrl+B');
  add(meta.secretVal, 'copy-password', labels.secret, 'Ctrl+C');
  add(meta.totpSecret, 'copy-totp', '🛡️ 复制 2FA 动态码', 'Ctrl+⇧+C');
  add(meta.urlVal, 'copy-url', '🔗 复制网址');
  add(meta.notesVal, 'copy-notes', '📝 复制备注');
  add(meta.accountVal && meta.secretVal, 'relay', '⚡ 接力复制（先粘账号，再粘密码）', 'Ctrl+⇧+V');
  entries.push({ kind: 'divider' }, { kind: 'categories', current: itemCategoryId(item) }, { kind: 'divider' });
  add(true, 'favorite', item.isFavorite ? '⭐ 取消星标收藏' : '⭐ 设为星标收藏');
  add(true, 'duplicate', '📑 克隆凭据副本');
  add(true, 'edit', '✏️ 编辑凭据', 'Ctrl+E');
  add(true, 'trash', '🗑️ 移入废纸篓', undefined, true);
  return entries;
}

function entryMarkup(entry: MenuEntry): string {
  if (entry.kind === 'divider') return '<div class="my-1 border-t theme-border" role="separator"></div>';
  if (entry.kind === 'categories') {
    const chip = (id: string, name: string) => `<button type="button" role="menuitem" data-menu-action="assign" data-vault="${escapeHtml(id)}"
      class="px-2 py-0.5 rounded-full border text-[11px] ${id === entry.current ? 'bg-blue-600 text-white border-blue-600' : 'theme-border theme-subtle-hover'}">${id === entry.current ? '✓ ' : ''}${escapeHtml(name)}</button>`;
    return `<div class="px-2 py-1"><div class="flex items-center text-[11px] theme-text-muted"><span class="flex-1">🏷️ 快速归属至：</span>
      <button type="button" role="menuitem" data-menu-action="manage-categories" class="text-blue-600 dark:text-blue-400 hover:underline">管理</button></div>
      <div class="mt-1 flex flex-wrap gap-1">${appState.customVaults.map((c) => chip(c.id, c.name)).join('')}${entry.current ? chip('', '未归类') : ''}</div></div>`;
  }
  return `<button type="button" role="menuitem" data-menu-action="${entry.action}" class="w-full flex items-center gap-3 px-2.5 py-1.5 rounded-lg text-left theme-subtle-hover ${entry.danger ? 'text-rose-600 dark:text-rose-400' : ''}">
    <span class="flex-1">${escapeHtml(entry.label)}</span>${entry.hint ? `<kbd class="text-[10px] theme-text-muted">${escapeHtml(entry.hint)}</kbd>` : ''}</button>`;
}

function headerMarkup(item: DesktopItem): string {
  const type = findItemType(item.type);
  const account = accountDisplayText(getItemQuickCopyMeta(item));
  return `<div class="flex items-center gap-2 px-2 pt-1 pb-2 mb-1 border-b theme-border">
    <span class="w-7 h-7 shrink-0 rounded-lg flex items-center justify-center ${type?.badgeBg ?? 'bg-slate-500/15 text-slate-600'}">${iconHtml(type?.icon ?? 'file-text', 'w-3.5 h-3.5')}</span>
    <div class="min-w-0"><div class="text-xs font-semibold truncate">${escapeHtml(item.title)}</div>
      <div class="text-[10px] theme-text-muted truncate">${escapeHtml(`${type?.title ?? '自定义条目'} · ${account || '-'}`)}</div></div></div>`;
}

function runEntry(itemId: string, action: string, vault: string): void {
  const copy = (part: QuickPart) => void copyItemQuickPart(itemId, part);
  switch (action) {
    case 'launch': return vaultFeatureActions.launchWebsite(itemId);
    case 'copy-account': return copy('account');
    case 'copy-password': return copy('password');
    case 'copy-totp': return copy('totp');
    case 'copy-url': return copy('url');
    case 'copy-notes': return copy('notes');
    case 'relay': return void startRelayCopy(itemId);
    case 'assign': return void quickAssignItemVault(itemId, vault);
    case 'manage-categories': return openCategoryDialog(null);
    case 'favorite': return void toggleItemFavorite(itemId);
    case 'duplicate': return void duplicateVaultItem(itemId);
    case 'edit': return openEditItemModal(itemId);
    case 'trash': case 'destroy': return void deleteVaultItem(itemId);
    case 'restore': return void restoreVaultItem(itemId);
  }
}

/** Opens the menu of `itemId` at the pointer (or below `anchor` when opened from the keyboard). */
export function openVaultItemContextMenu(ev: MouseEvent | null, itemId: string, anchor?: HTMLElement | null): void {
  const item = findVaultItem(itemId);
  if (!item) return;
  ev?.preventDefault();
  if (appState.selectedItemId !== itemId) selectVaultItem(itemId);
  const menu = document.createElement('div');
  menu.id = 'vaultItemContextMenu';
  menu.className = 'w-64 p-1.5 rounded-xl theme-modal border theme-border shadow-2xl text-xs theme-text';
  menu.innerHTML = headerMarkup(item) + contextMenuEntries(item).map(entryMarkup).join('');
  menu.addEventListener('click', (e) => {
    const button = (e.target as HTMLElement).closest<HTMLElement>('[data-menu-action]');
    if (!button) return;
    // Every entry closes the menu before it acts.
    closeAllVaultFloatingMenus(true);
    runEntry(itemId, button.dataset.menuAction!, button.dataset.vault ?? '');
  });
  renderPageIcons(menu);
  // The menu key and Shift+F10 also send "contextmenu", but not with the right button.
  const fromKeyboard = !ev || ev.button !== 2;
  const card = anchor ?? document.querySelector<HTMLElement>(`#vaultListSpacer [data-id="${CSS.escape(itemId)}"]`);
  const at = card?.getBoundingClientRect();
  const x = !fromKeyboard ? ev!.clientX : at ? at.left + 24 : window.innerWidth / 2;
  const y = !fromKeyboard ? ev!.clientY : at ? at.bottom - 8 : window.innerHeight / 2;
  showFloatingMenu(menu, x, y, { focusFirst: fromKeyboard });
}

export function mountContextMenu(): void {
  registerVaultFeature('openContextMenu', (ev, id) => openVaultItemContextMenu(ev, id));
}
