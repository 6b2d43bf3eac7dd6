// The left sidebar: category switcher with its drop-down, view filters with
// counters, the type list, and the save / lock controls.
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { appState } from './model';
import { getAllDesktopItemTypes } from './catalogue';
import { auditFlaggedIds, isAuditResultReady } from './list';
import { flaggedLiveCount, liveCountsByCategory, viewCounters } from './counts';
import { isDefaultCategoryId, nextVaultFilter, vaultColor } from './categories';
import { autoLockButtonTexts } from '../settings/auto-lock-settings';

export interface SidebarActions {
  selectVaultFilter(id: string): void;
  filterView(view: string): void;
  openCategoryDialog(id: string | null): void;
  deleteCategory(id: string): void;
  restorePresets(): void;
  createCustomType(): void;
  deleteCustomType(id: string): void;
  saveNow(): void;
  lockNow(): void;
  openExport(): void;
  changeMasterPassword(): void;
  openAutoLockSettings(): void;
  openBrowserPairings(): void;
}

let actions: SidebarActions | null = null;
let dropdownOpen = false;
let listenerBound = false;

export function setSidebarActions(a: SidebarActions): void {
  actions = a;
}

const VIEW_BUTTONS: ReadonlyArray<{ id: string; label: string; icon: string }> = [
  { id: 'all', label: '所有项目', icon: 'layout-grid' },
  { id: 'favorites', label: '星标收藏', icon: 'star' },
  { id: 'audit', label: '安全巡检', icon: 'shield-alert' },
  { id: 'identities', label: '常用身份', icon: 'id-card' },
  { id: 'trash', label: '废纸篓', icon: 'trash-2' },
];

/** A counter's place in the markup; the numbers are filled in after, so a changed count redraws no markup. */
const countSlot = (key: string) => `<span data-count="${escapeHtml(key)}"></span>`;

function switcherCard(): string {
  const f = appState.currentVaultFilter;
  const cat = appState.customVaults.find((c) => c.id === f);
  if (!cat) {
    return `<span class="w-9 h-9 rounded-lg bg-blue-600 text-white font-bold flex items-center justify-center">全</span>
      <div class="flex-1 min-w-0 text-left"><div class="flex items-center gap-1"><b class="text-sm theme-text">全部归属</b><span class="text-[10px] px-1 rounded bg-blue-500/10 text-blue-600 dark:text-blue-400">总览</span></div>
      <div class="text-[10px] theme-text-muted truncate">共 ${countSlot('live:all')} 个凭据 · 支持按公司/私人筛选</div></div>`;
  }
  const color = vaultColor(cat.color);
  return `<span class="w-9 h-9 rounded-lg ${color.solid} text-white flex items-center justify-center">${iconHtml(cat.icon || 'user', 'w-4 h-4')}</span>
    <div class="flex-1 min-w-0 text-left"><div class="flex items-center gap-1"><b class="text-sm theme-text truncate">${escapeHtml(cat.name)}</b>
    <span class="text-[10px] px-1 rounded theme-subtle theme-text-secondary">${isDefaultCategoryId(cat.id) ? '常用' : '自定义'}</span></div>
    <div class="text-[10px] theme-text-muted truncate">共 ${countSlot(`live:${cat.id}`)} 个凭据 · ${escapeHtml(cat.sub || '支持编辑或删除')}</div></div>`;
}

function dropdown(): string {
  const n = appState.customVaults.length;
  const f = appState.currentVaultFilter;
  const row = (id: string, inner: string, extra = '') => `<div data-action="pick-vault" data-vault="${escapeHtml(id)}"
      class="flex items-center gap-2 px-2 py-1.5 rounded-lg cursor-pointer theme-subtle-hover ${f === id ? 'theme-accent-soft' : ''}">${inner}${extra}
      ${f === id ? `<span class="text-blue-600">${iconHtml('check', 'w-3.5 h-3.5')}</span>` : ''}</div>`;
  let html = `<div class="px-2 py-1 flex justify-between text-[10px] theme-text-muted"><span>按归属分类筛选（私人 / 公司 / 家人）</span><span>${n ? `全部 + ${n} 个分类` : '全部总览'}</span></div>`;
  html += row('all', `<span class="w-6 h-6 rounded-md bg-blue-600 text-white text-xs font-bold flex items-center justify-center">全</span>
    <div class="flex-1 min-w-0"><div class="text-xs font-semibold theme-text">全部归属 <span class="text-[10px] text-blue-600">总览</span></div><div class="text-[10px] theme-text-muted">查看密码保险库内全部凭据</div></div>
    <span class="text-[10px] theme-text-muted">${countSlot('live:all')}</span>`);
  for (const cat of appState.customVaults) {
    html += row(cat.id, `<span class="w-6 h-6 rounded-md ${vaultColor(cat.color).solid} text-white flex items-center justify-center">${iconHtml(cat.icon || 'user', 'w-3.5 h-3.5')}</span>
      <div class="flex-1 min-w-0"><div class="text-xs font-semibold theme-text truncate">${escapeHtml(cat.name)}</div><div class="text-[10px] theme-text-muted truncate">${escapeHtml(cat.sub || '归属分类')}</div></div>
      <span class="text-[10px] theme-text-muted">${countSlot(`live:${cat.id}`)}</span>`,
    `<button type="button" data-action="edit-vault" data-vault="${escapeHtml(cat.id)}" title="编辑" class="p-0.5 theme-text-muted hover:text-blue-600">${iconHtml('pencil', 'w-3 h-3')}</button>
      <button type="button" data-action="delete-vault" data-vault="${escapeHtml(cat.id)}" title="删除" class="p-0.5 theme-text-muted hover:text-rose-600">${iconHtml('trash-2', 'w-3 h-3')}</button>`);
  }
  if (appState.deletedBuiltinSpaceIds.length) {
    html += `<button type="button" data-action="restore-presets" class="w-full mt-1 px-2 py-1 rounded-lg text-[11px] text-amber-600 theme-subtle-hover">恢复预设分类（私人/公司/家人/运维）</button>`;
  }
  html += `<div class="mt-1 pt-1 border-t theme-border space-y-1">
    <button type="button" data-action="new-vault" class="w-full px-2 py-1 rounded-lg text-[11px] text-blue-600 dark:text-blue-400 theme-subtle-hover text-left">＋ 新建归属分类（如副业 / 父母 / 客户）</button>
    <div class="flex gap-1"><button type="button" data-action="save-now" class="flex-1 px-2 py-1 rounded-lg text-[11px] theme-subtle theme-subtle-hover">存至默认目录</button>
    <button type="button" data-action="export" class="flex-1 px-2 py-1 rounded-lg text-[11px] theme-subtle theme-subtle-hover">导出全量数据</button></div></div>`;
  return html;
}

/** Items at risk in the current category; an ellipsis until the audit has run. */
function auditCounterText(): string {
  if (!isAuditResultReady()) return '…';
  return String(flaggedLiveCount(auditFlaggedIds(), appState.currentVaultFilter));
}

/** Redraws only the audit counter (the audit's result changed, nothing else did); `pending`: estimates still out. */
export function renderAuditCounter(pending = 0): void {
  const el = document.querySelector<HTMLElement>('#vault-sidebar [data-counter="audit"]');
  if (!el) return;
  const text = auditCounterText();
  if (el.textContent !== text) el.textContent = text;
  el.dataset.pending = String(pending);
}

/** The sidebar's markup without its numbers. */
function sidebarMarkup(): string {
  const view = appState.currentViewCategory;
  const types = getAllDesktopItemTypes();
  const autoLock = autoLockButtonTexts();
  // Only the type list scrolls: the controls at the foot stay in view at every window height.
  return `<div class="p-3 flex flex-col gap-3 h-full min-h-0">
    <div id="vaultSwitcher" class="relative">
      <button type="button" data-action="toggle-switcher" class="w-full flex items-center gap-2 p-2 rounded-xl theme-card border theme-border">${switcherCard()}
        <span class="theme-text-muted">${iconHtml('chevrons-up-down', 'w-3.5 h-3.5')}</span></button>
      <div id="vaultSwitcherMenu" class="hidden absolute left-0 right-0 top-full mt-1 z-30 p-1.5 rounded-xl theme-modal border theme-border shadow-2xl max-h-[70vh] overflow-y-auto">${dropdown()}</div>
    </div>
    <nav class="space-y-0.5">${VIEW_BUTTONS.map((b) => `<button type="button" data-action="view" data-view="${b.id}" id="sidebarView-${b.id}"
        class="w-full flex items-center gap-2 px-2.5 py-1.5 rounded-lg text-xs ${view === b.id ? 'theme-accent-soft theme-accent font-semibold' : 'theme-text-secondary theme-subtle-hover'}">
        ${iconHtml(b.icon, 'w-3.5 h-3.5')}<span class="flex-1 text-left">${b.label}</span><span class="text-[10px] theme-text-muted" data-counter="${b.id}" data-count="view:${b.id}"></span></button>`).join('')}</nav>
    <div class="flex-1 min-h-0 flex flex-col">
      <div class="flex items-center justify-between px-1 mb-1 text-[11px] theme-text-muted shrink-0"><span>凭据类型 (${types.length})</span>
        <button type="button" data-action="new-type" class="text-blue-600 dark:text-blue-400 hover:underline">＋新建类型</button></div>
      <div id="sidebarTypeList" class="flex-1 min-h-0 overflow-y-auto space-y-0.5">${types.map((t) => `<div data-action="view" data-view="${escapeHtml(t.id)}"
          class="group flex items-center gap-2 px-2.5 py-1 rounded-lg text-xs cursor-pointer ${view === t.id ? 'theme-accent-soft theme-accent font-semibold' : 'theme-text-secondary theme-subtle-hover'}">
          <span class="w-5 h-5 rounded-md flex items-center justify-center ${t.badgeBg}">${iconHtml(t.icon, 'w-3 h-3')}</span>
          <span class="flex-1 truncate">${escapeHtml(t.title)}</span>
          ${t.isCustom ? `<button type="button" data-action="delete-type" data-type="${escapeHtml(t.id)}" title="移除自定义类型" class="hidden group-hover:block theme-text-muted hover:text-rose-600">${iconHtml('x', 'w-3 h-3')}</button>` : ''}
          <span class="text-[10px] theme-text-muted">${countSlot(`type:${t.id}`)}</span></div>`).join('')}</div>
    </div>
    <div id="sidebarFooter" class="shrink-0 pt-2 border-t theme-border space-y-1.5 text-[11px]">
      <div class="flex items-center gap-2">
        <button type="button" data-action="save-now" class="flex items-center gap-1.5 text-emerald-600 dark:text-emerald-400"><span class="w-2 h-2 rounded-full bg-emerald-500 status-pulse"></span>已加密</button>
        <button type="button" id="sidebarBrowserPairings" data-action="browser-pairings" title="已配对的浏览器插件" class="ml-auto px-1.5 py-0.5 rounded theme-subtle theme-subtle-hover theme-text-secondary">🧩 插件</button>
        <button type="button" id="sidebarAutoLock" data-action="auto-lock" title="${escapeHtml(autoLock.tooltip)}" class="px-1.5 py-0.5 rounded theme-subtle theme-subtle-hover theme-text-secondary">${escapeHtml(autoLock.label)}</button>
      </div>
      <div class="grid grid-cols-4 gap-1">
        <button type="button" data-action="master-password" class="py-1 rounded theme-subtle theme-subtle-hover theme-text-secondary">主口令</button>
        <button type="button" data-action="lock" class="py-1 rounded theme-subtle theme-subtle-hover theme-text-secondary">锁定</button>
        <button type="button" data-action="save-now" class="py-1 rounded theme-subtle theme-subtle-hover theme-text-secondary">存盘</button>
        <button type="button" data-action="export" class="py-1 rounded theme-subtle theme-subtle-hover theme-text-secondary">导出</button>
      </div>
    </div>
  </div>`;
}

/** The number each counter slot shows. */
function counterTexts(): Map<string, string> {
  const live = liveCountsByCategory();
  const counters = viewCounters(appState.currentVaultFilter);
  const p = appState.identityPresets;
  const out = new Map<string, string>([
    ['view:all', String(counters.all)], ['view:favorites', String(counters.favorites)], ['view:audit', auditCounterText()],
    ['view:trash', String(counters.trash)], ['view:identities', String(p.emails.length + p.phones.length + p.usernames.length)],
  ]);
  for (const [cat, n] of live) out.set(`live:${cat}`, String(n));
  for (const [type, n] of counters.byType) out.set(`type:${type}`, String(n));
  return out;
}

// What the sidebar shows now: the markup is parsed again only when it changed, and
// numbers are set only where they changed.
let drawnMarkup = '';
let drawnRoot: Element | null = null;

export function renderSidebar(): void {
  const root = document.getElementById('vault-sidebar');
  if (!root) return;
  if (appState.currentVaultFilter !== 'all' && !appState.customVaults.some((c) => c.id === appState.currentVaultFilter)) {
    appState.currentVaultFilter = 'all';
  }
  if (!listenerBound) {
    root.addEventListener('click', onSidebarClick);
    document.addEventListener('click', (ev) => {
      if (dropdownOpen && !(ev.target as HTMLElement).closest('#vaultSwitcher')) {
        dropdownOpen = false;
        document.getElementById('vaultSwitcherMenu')?.classList.add('hidden');
      }
    });
    listenerBound = true;
  }
  const markup = sidebarMarkup();
  if (markup !== drawnMarkup || !drawnRoot || root.firstElementChild !== drawnRoot) {
    const typeListScroll = document.getElementById('sidebarTypeList')?.scrollTop ?? 0;
    root.innerHTML = markup;
    drawnMarkup = markup;
    drawnRoot = root.firstElementChild;
    if (typeListScroll) document.getElementById('sidebarTypeList')!.scrollTop = typeListScroll;
    renderPageIcons(root);
  }
  document.getElementById('vaultSwitcherMenu')?.classList.toggle('hidden', !dropdownOpen);
  const texts = counterTexts();
  for (const el of root.querySelectorAll<HTMLElement>('[data-count]')) {
    const text = texts.get(el.dataset.count!) ?? '0';
    if (el.textContent !== text) el.textContent = text;
  }
}

function closeDropdown(): void {
  dropdownOpen = false;
  document.getElementById('vaultSwitcherMenu')?.classList.add('hidden');
}

function onSidebarClick(ev: Event): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  if (!el || !actions) return;
  const a = actions;
  const vault = el.dataset.vault ?? '';
  switch (el.dataset.action) {
    case 'toggle-switcher':
      dropdownOpen = !dropdownOpen;
      document.getElementById('vaultSwitcherMenu')?.classList.toggle('hidden', !dropdownOpen);
      break;
    case 'pick-vault': closeDropdown(); a.selectVaultFilter(vault); break;
    case 'edit-vault': ev.stopPropagation(); closeDropdown(); a.openCategoryDialog(vault); break;
    case 'delete-vault': ev.stopPropagation(); closeDropdown(); a.deleteCategory(vault); break;
    case 'restore-presets': closeDropdown(); a.restorePresets(); break;
    case 'new-vault': closeDropdown(); a.openCategoryDialog(null); break;
    case 'save-now': closeDropdown(); a.saveNow(); break;
    case 'export': closeDropdown(); a.openExport(); break;
    case 'view': a.filterView(el.dataset.view ?? 'all'); break;
    case 'new-type': a.createCustomType(); break;
    case 'delete-type': ev.stopPropagation(); a.deleteCustomType(el.dataset.type ?? ''); break;
    case 'lock': a.lockNow(); break;
    case 'master-password': a.changeMasterPassword(); break;
    case 'auto-lock': a.openAutoLockSettings(); break;
    case 'browser-pairings': a.openBrowserPairings(); break;
  }
}

export function cycleVaultFilterTarget(): string {
  return nextVaultFilter(appState.currentVaultFilter, appState.customVaults);
}
