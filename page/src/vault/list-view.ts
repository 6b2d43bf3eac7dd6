// The middle pane: search, category pills, summary line and the item list.
// Only the cards inside the scrolled window are in the document, so drawing
// costs the same for 100 or 10,000 items.
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import { accountDisplayText, appState, DesktopItem, getItemQuickCopyMeta, getSpaceDisplayName, itemCategoryId, extractTotpSecret } from './model';
import { findItemType, getAllDesktopItemTypes } from './catalogue';
import {
  auditFlaggedIds, currentViewFilter, getViewItemsWithoutKeyword, highlightSegments, idsInOneOnly, isAuditResultReady, itemComparator, itemSearchTexts, keepKeywordMatches,
  nextSortMode, patchSortedView, sortModeLabel, SEARCH_MARK_CLASS, VIEW_PATCH_LIMIT, type ListFilter,
} from './list';
import { liveCountsByCategory } from './counts';
import { changeLog } from './changes';
import { categoryBadgeName, vaultColor } from './categories';

export const LIST_ROW_HEIGHT = 68;
const OVERSCAN = 3;

export const LIST_TEXTS = {
  searchHint: '搜索标题、账号、网址或标签...',
  sortToast: (label: string) => `↕️ 排序已切换为：${label}`,
  auditRunning: '安全巡检进行中…',
  auditRunningHint: '正在本地检查密码强度、复用与到期情况，结果出来前不代表没有隐患',
  viewLabels: { all: '所有项目', favorites: '星标收藏', audit: '安全巡检隐患', identities: '常用注册身份库', trash: '废纸篓回收站' } as Record<string, string>,
};

/** Hooks the list calls for actions owned elsewhere (editor, detail, lifecycle). */
export interface ListActions {
  selectItem(id: string): void;
  openNewItem(): void;
  openImport(): void;
  openExport(): void;
  openShortcutGuide(ev: Event, el: HTMLElement): void;
  openContextMenu(ev: MouseEvent, id: string): void;
  copyQuickPart(id: string, part: 'account' | 'password', btn: HTMLElement): void;
  launchWebsite(id: string, ev: Event): void;
  emptyTrash(): void;
  selectVaultFilter(id: string): void;
  openCategoryDialog(id: string | null): void;
  filterView(view: string): void;
}

let actions: ListActions | null = null;
let shownItems: DesktopItem[] = [];
// The view before the keyword, as of the last refresh, and the needle shownItems holds.
// Every change to items, filters or sort order redraws through refreshListItems(),
// so between refreshes a keystroke can reuse them.
let viewItems: DesktopItem[] = [];
let viewSource: readonly DesktopItem[] | null = null;
let shownNeedle = '';
// One text per item, the fields joined by a character no typed keyword holds, kept in
// arrays parallel to viewItems and shownItems: a keystroke then costs one substring
// search per item, with no per-item lookup.
const FIELD_JOIN = '\u0000';
let viewTexts: string[] | null = null; // built at the first keystroke after a refresh
let shownTexts: string[] | null = null; // parallel to shownItems when a keystroke made them

// Matches of each needle typed since the last refresh: Backspace and retyping a
// character then cost a lookup. Cleared with viewTexts, bounded so a long session
// of typing keeps no more than a few lists.
const MATCH_CACHE_LIMIT = 64;
const matchCache = new Map<string, { items: DesktopItem[]; texts: string[] }>();

function keepMatches(needle: string, narrowShown: boolean): void {
  if (!needle || needle.includes(FIELD_JOIN)) {
    shownItems = keepKeywordMatches(viewItems, needle);
    shownTexts = needle ? null : viewTexts;
    return;
  }
  const cached = matchCache.get(needle);
  if (cached) {
    shownItems = cached.items;
    shownTexts = cached.texts;
    return;
  }
  const fromShown = narrowShown && shownTexts !== null;
  const items = fromShown ? shownItems : viewItems;
  const texts = fromShown ? shownTexts! : (viewTexts ??= viewItems.map((i) => itemSearchTexts(i).join(FIELD_JOIN)));
  const keptItems: DesktopItem[] = [];
  const keptTexts: string[] = [];
  for (let i = 0; i < items.length; i++) {
    if (texts[i].includes(needle)) {
      keptItems.push(items[i]);
      keptTexts.push(texts[i]);
    }
  }
  if (matchCache.size >= MATCH_CACHE_LIMIT) matchCache.delete(matchCache.keys().next().value!);
  matchCache.set(needle, { items: keptItems, texts: keptTexts });
  shownItems = keptItems;
  shownTexts = keptTexts;
}
let auditIds: ReadonlySet<string> = new Set();
let mounted = false;
/**
 * The list's offset and height as last seen (on a scroll, a resize, or when the list
 * scrolled itself): a redraw after other parts changed then draws without a layout.
 */
let viewport: ListViewport | null = null;

export function setListActions(a: ListActions): void {
  actions = a;
}

const byId = (id: string) => document.getElementById(id);

function headerMarkup(): string {
  return `<div class="px-3 pt-3 pb-2 space-y-2 border-b theme-border shrink-0">
    <div class="flex items-center gap-1.5">
      <button type="button" data-action="new-item" class="flex-1 flex items-center justify-center gap-1 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">${iconHtml('plus', 'w-3.5 h-3.5')}新建条目</button>
      <button type="button" data-action="import" class="px-2 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs theme-text-secondary">导入</button>
      <button type="button" data-action="export" class="px-2 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs theme-text-secondary">导出</button>
      <button type="button" data-action="shortcut-guide" class="px-2 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs theme-text-secondary">⌨️ 快捷键</button>
    </div>
    <div class="relative">
      <span class="absolute left-2.5 top-1/2 -translate-y-1/2 theme-text-muted">${iconHtml('search', 'w-3.5 h-3.5')}</span>
      <input id="vaultSearchInput" type="text" autocomplete="off" spellcheck="false" placeholder="${LIST_TEXTS.searchHint}"
        class="theme-input w-full rounded-lg pl-8 pr-14 py-1.5 text-xs outline-none focus:ring-2 focus:ring-blue-500/40">
      <kbd id="vaultSearchKbd" class="absolute right-2 top-1/2 -translate-y-1/2 text-[10px] px-1 rounded border theme-border theme-text-muted">Ctrl+F</kbd>
      <button type="button" id="vaultSearchClear" data-action="clear-search" class="hidden absolute right-2 top-1/2 -translate-y-1/2 theme-text-muted hover:text-rose-500">${iconHtml('x', 'w-3.5 h-3.5')}</button>
    </div>
    <div class="flex items-center gap-1">
      <span id="vaultPillAll" class="contents"></span>
      <div class="relative flex-1 min-w-0">
        <button type="button" data-action="pills-scroll" data-dir="-1" tabindex="-1" aria-label="向左滚动分类" class="pill-scroll pill-scroll-left hidden">‹</button>
        <div id="vaultCategoryPills" class="pill-track flex gap-1 overflow-x-auto"></div>
        <button type="button" data-action="pills-scroll" data-dir="1" tabindex="-1" aria-label="向右滚动分类" class="pill-scroll pill-scroll-right hidden">›</button>
      </div>
      <button type="button" data-action="new-category" class="shrink-0 px-2 py-0.5 rounded-full text-[11px] border border-dashed theme-border theme-text-muted">＋ 分类</button>
    </div>
    <div class="flex items-center gap-1.5 text-[11px] theme-text-secondary">
      <div id="vaultListSummary" class="flex-1 min-w-0 flex items-center gap-1 flex-wrap"></div>
      <button type="button" id="vaultSortChip" data-action="toggle-sort" class="px-2 py-0.5 rounded-md theme-subtle theme-subtle-hover whitespace-nowrap"></button>
    </div>
  </div>
  <div id="vaultListScroll" class="flex-1 min-h-0 overflow-y-auto relative">
    <div id="vaultListSpacer" class="relative"></div>
    <div id="vaultListEmpty" class="hidden"></div>
  </div>`;
}

function mount(root: HTMLElement): void {
  root.innerHTML = headerMarkup();
  root.addEventListener('click', onListClick);
  root.addEventListener('contextmenu', onListContextMenu);
  root.addEventListener('keydown', onListKey);
  const input = byId('vaultSearchInput') as HTMLInputElement;
  input.addEventListener('input', () => onVaultSearchInput(input.value));
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.stopPropagation();
      input.value = '';
      onVaultSearchInput('');
    }
  });
  const scroll = byId('vaultListScroll')!;
  viewport = null;
  scroll.addEventListener('scroll', () => renderListWindow(measureViewport(scroll)), { passive: true });
  // A resize is seen after layout, where reading the height costs nothing.
  new ResizeObserver(() => {
    if (scroll.isConnected) renderListWindow(measureViewport(scroll));
  }).observe(scroll);
  byId('vaultCategoryPills')!.addEventListener('scroll', updatePillOverflow, { passive: true });
  renderPageIcons(root);
  mounted = true;
}

/** Full redraw of the middle pane; registered as the 'list' vault view. */
export function renderVaultList(): void {
  const root = byId('vault-list');
  if (!root) return;
  if (!mounted || !byId('vaultListScroll')) mount(root);
  const input = byId('vaultSearchInput') as HTMLInputElement;
  if (input.value.trim() !== appState.vaultSearchKeyword) input.value = appState.vaultSearchKeyword;
  renderCategoryPills();
  byId('vaultSortChip')!.textContent = `↕️ ${sortModeLabel(appState.vaultSortMode)}`;
  refreshListItems();
}

// What the view was last made for, and the items marked as changed since: with
// the same filters, sort and list, an edit of a few items moves just those items
// instead of filtering and sorting every item again.
const listChanges = changeLog();
let viewKey = '';
let viewFlagged: ReadonlySet<string> | undefined;

function viewKeyOf(filter: ListFilter): string {
  const types = appState.vaultSortMode === 'type_group' ? getAllDesktopItemTypes().map((t) => t.id) : [];
  return JSON.stringify([filter.vaultFilter, filter.viewCategory, filter.tag, appState.vaultSortMode, types]);
}

/** The view brought up to date with the marked items; false when it has to be made afresh. */
function patchView(filter: ListFilter, key: string): boolean {
  const marked = listChanges.take();
  if (!marked || !viewSource || key !== viewKey) return false;
  // A new list with nothing marked: no telling what changed.
  if (viewSource !== appState.vaultItems && !marked.size) return false;
  let changed = marked;
  const flagged = filter.auditFlagged;
  if (flagged !== viewFlagged) {
    // The audit's own view: the items whose flag changed move as well.
    if (!flagged || !viewFlagged) return false;
    const moved = idsInOneOnly(viewFlagged, flagged, VIEW_PATCH_LIMIT - marked.size);
    if (!moved) return false;
    changed = new Set([...marked, ...moved]);
  }
  if (!changed.size) return true;
  const patch = patchSortedView(viewItems, appState.vaultItems, changed, filter, itemComparator(appState.vaultSortMode));
  if (!patch) return false;
  if (viewTexts) {
    const texts: string[] = [];
    let r = 0;
    for (let i = 0; i < viewTexts.length; i++) {
      if (r < patch.removed.length && patch.removed[r] === i) r++;
      else texts.push(viewTexts[i]);
    }
    for (const at of patch.inserted) texts.splice(at, 0, itemSearchTexts(patch.view[at]).join(FIELD_JOIN));
    viewTexts = texts;
  }
  viewItems = patch.view;
  return true;
}

/** Re-filters and redraws the summary and the visible cards (not the header). */
export function refreshListItems(): void {
  auditIds = auditFlaggedIds();
  const filter = currentViewFilter();
  const key = viewKeyOf(filter);
  if (!patchView(filter, key)) {
    viewItems = getViewItemsWithoutKeyword(filter);
    viewTexts = null;
  }
  viewKey = key;
  viewFlagged = filter.auditFlagged;
  viewSource = appState.vaultItems;
  matchCache.clear();
  shownNeedle = appState.vaultSearchKeyword.toLowerCase();
  keepMatches(shownNeedle, false);
  redrawShownItems();
}

/** `view`: the list's offset and height when known, so drawing needs no layout. */
function redrawShownItems(view?: ListViewport): void {
  renderSummary();
  const kbd = byId('vaultSearchKbd');
  const clear = byId('vaultSearchClear');
  kbd?.classList.toggle('hidden', !!appState.vaultSearchKeyword);
  clear?.classList.toggle('hidden', !appState.vaultSearchKeyword);
  const spacer = byId('vaultListSpacer')!;
  spacer.style.height = `${shownItems.length * LIST_ROW_HEIGHT}px`;
  spacer.dataset.renderedRange = '';
  renderEmptyState();
  renderListWindow(view);
}

export function onVaultSearchInput(value: string): void {
  appState.vaultSearchKeyword = String(value ?? '').trim();
  const scroll = byId('vaultListScroll');
  // Writing the same offset still costs a layout and a hover hit test. Read the
  // height now, before the redraw dirties the layout, and not after it.
  if (scroll && scroll.scrollTop !== 0) scroll.scrollTop = 0;
  const view = scroll ? (viewport = { top: 0, height: scroll.clientHeight }) : undefined;
  if (viewSource !== appState.vaultItems) return refreshListItems();
  const needle = appState.vaultSearchKeyword.toLowerCase();
  // A longer needle containing the last one can only match a subset of its matches.
  const narrow = !!shownNeedle && needle.includes(shownNeedle);
  shownNeedle = needle;
  keepMatches(needle, narrow);
  redrawShownItems(view);
}

/** The audit's result changed: its own view re-filters, any other only re-marks the drawn cards. */
export function repaintAuditMarks(): void {
  if (!mounted || !byId('vaultListScroll')) return;
  if (appState.currentViewCategory === 'audit') return refreshListItems();
  auditIds = auditFlaggedIds();
  const spacer = byId('vaultListSpacer');
  if (spacer) spacer.dataset.renderedRange = '';
  renderListWindow();
}

export function focusVaultSearch(): void {
  const input = byId('vaultSearchInput') as HTMLInputElement | null;
  input?.focus();
  input?.select();
}

export function toggleVaultSort(): void {
  appState.vaultSortMode = nextSortMode(appState.vaultSortMode);
  storageSet(STORAGE_KEYS.vaultSortMode, appState.vaultSortMode);
  const label = sortModeLabel(appState.vaultSortMode);
  const chip = byId('vaultSortChip');
  if (chip) chip.textContent = `↕️ ${label}`;
  refreshListItems();
  showToast(LIST_TEXTS.sortToast(label));
}

export function filterByTag(tag: string): void {
  appState.activeTagFilter = tag;
  refreshListItems();
}

/** Scrolls the list so the card of `id` is visible. */
export function scrollItemIntoView(id: string): void {
  const idx = shownItems.findIndex((i) => i.id === id);
  const scroll = byId('vaultListScroll');
  if (idx < 0 || !scroll) return;
  const top = idx * LIST_ROW_HEIGHT;
  if (top < scroll.scrollTop) scroll.scrollTop = top;
  else if (top + LIST_ROW_HEIGHT > scroll.scrollTop + scroll.clientHeight) scroll.scrollTop = top + LIST_ROW_HEIGHT - scroll.clientHeight;
  renderListWindow(measureViewport(scroll));
}

export function currentListItems(): readonly DesktopItem[] {
  return shownItems;
}

function categoryLabel(): string {
  const f = appState.currentVaultFilter;
  if (f === 'all') return '全部';
  const cat = appState.customVaults.find((c) => c.id === f);
  return cat ? String(cat.name) : getSpaceDisplayName(f);
}

function viewLabel(): string {
  const v = appState.currentViewCategory;
  return LIST_TEXTS.viewLabels[v] ?? findItemType(v)?.title ?? '类型筛选';
}

function renderSummary(): void {
  const el = byId('vaultListSummary');
  if (!el) return;
  let html = `<span class="font-semibold theme-text truncate">${escapeHtml(categoryLabel())} · ${escapeHtml(viewLabel())}</span>`;
  if (appState.activeTagFilter) {
    html += `<button type="button" data-action="clear-tag" class="px-1.5 rounded bg-blue-500/10 text-blue-600 dark:text-blue-400">#${escapeHtml(appState.activeTagFilter)} ✕</button>`;
  }
  let tail = '';
  if (appState.currentViewCategory === 'trash' && shownItems.length) {
    tail = `<button type="button" data-action="empty-trash" class="px-1.5 rounded bg-rose-500/10 text-rose-600 dark:text-rose-400">清空</button>`;
  }
  // Typing usually changes only the count: keep the rest of the line as drawn.
  const count = el.querySelector('#vaultListCount');
  const frame = [html, tail];
  const text = String(shownItems.length);
  if (count && drawnSummary[0] === html && drawnSummary[1] === tail) {
    if (count.textContent !== text) count.textContent = text;
    return;
  }
  drawnSummary = frame;
  el.innerHTML = `${html}<span id="vaultListCount" class="theme-text-muted">${text}</span>${tail}`;
}
let drawnSummary: string[] = [];

// The pills' markup as drawn, without their numbers: parsed again only when it changed.
let drawnPills = '';

function renderCategoryPills(): void {
  const el = byId('vaultCategoryPills');
  const allHolder = byId('vaultPillAll');
  if (!el || !allHolder) return;
  const counts = liveCountsByCategory();
  const active = appState.currentVaultFilter;
  const pill = (id: string, inner: string, title = '') =>
    `<button type="button" data-action="pill" data-vault="${escapeHtml(id)}" title="${escapeHtml(title)}" aria-pressed="${active === id}" class="shrink-0 flex items-center gap-1 px-2 py-0.5 rounded-full text-[11px] border ${
      active === id ? 'bg-blue-600 text-white border-blue-600' : 'theme-border theme-text-secondary theme-subtle-hover'}">${inner}</button>`;
  const count = '<span class="opacity-70" data-pill-count></span>';
  // "全部" and "＋ 分类" stay in place; only the categories between them scroll.
  const allHtml = pill('all', `全部 ${count}`);
  const catsHtml = appState.customVaults.map((cat) => {
    const tip = `${cat.name}${cat.sub ? ` · ${cat.sub}` : ''}（右键可快速编辑分类）`;
    return pill(cat.id, `<span class="w-1.5 h-1.5 rounded-full ${vaultColor(cat.color).dot}"></span>${escapeHtml(cat.name)} ${count}`, tip);
  }).join('');
  const markup = `${allHtml}\u0000${catsHtml}`;
  const rebuilt = markup !== drawnPills || !allHolder.firstElementChild;
  if (rebuilt) {
    allHolder.innerHTML = allHtml;
    el.innerHTML = catsHtml;
    drawnPills = markup;
  }
  let moved = rebuilt;
  for (const holder of [allHolder, el]) {
    for (const btn of holder.querySelectorAll<HTMLElement>('[data-action="pill"]')) {
      const slot = btn.querySelector('[data-pill-count]');
      const text = String(counts.get(btn.dataset.vault ?? '') ?? 0);
      if (slot && slot.textContent !== text) {
        slot.textContent = text;
        moved = true;
      }
    }
  }
  // Nothing moved: the pills' widths and scroll are as they were, and reading them would cost a layout.
  if (!moved) return;
  const activePill = rebuilt ? el.querySelector<HTMLElement>('[aria-pressed="true"]') : null;
  if (activePill) {
    const left = activePill.offsetLeft;
    const right = left + activePill.offsetWidth;
    if (left < el.scrollLeft) el.scrollLeft = left - 16;
    else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = right - el.clientWidth + 16;
  }
  updatePillOverflow();
}

/** Fades and arrows show on the side where more categories are hidden. */
function updatePillOverflow(): void {
  const el = byId('vaultCategoryPills');
  if (!el) return;
  const moreLeft = el.scrollLeft > 1;
  const moreRight = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
  el.classList.toggle('more-left', moreLeft);
  el.classList.toggle('more-right', moreRight);
  el.parentElement?.querySelector('.pill-scroll-left')?.classList.toggle('hidden', !moreLeft);
  el.parentElement?.querySelector('.pill-scroll-right')?.classList.toggle('hidden', !moreRight);
}

function scrollPills(direction: number): void {
  const el = byId('vaultCategoryPills');
  if (!el) return;
  el.scrollBy({ left: direction * Math.max(80, el.clientWidth * 0.7), behavior: 'smooth' });
}

function renderEmptyState(): void {
  const el = byId('vaultListEmpty')!;
  if (shownItems.length) {
    el.classList.add('hidden');
    el.innerHTML = '';
    return;
  }
  const k = appState.vaultSearchKeyword;
  const label = categoryLabel();
  const catSelected = appState.currentVaultFilter !== 'all';
  let html: string;
  if (k) {
    html = `<p class="font-semibold theme-text">未找到匹配“${escapeHtml(k)}”的条目</p>
      <p class="mt-1">可尝试其他关键词，或切换上方「全部 / 私人 / 公司」分类胶囊再试</p>
      <button type="button" data-action="clear-search" class="mt-3 px-3 py-1 rounded-lg theme-subtle theme-subtle-hover">清空搜索条件</button>`;
  } else {
    const v = appState.currentViewCategory;
    if (v === 'audit' && !isAuditResultReady()) {
      el.className = 'p-8 text-center text-xs theme-text-secondary';
      el.innerHTML = `<p class="font-semibold theme-text">${LIST_TEXTS.auditRunning}</p><p class="mt-1">${LIST_TEXTS.auditRunningHint}</p>`;
      return;
    }
    const title = v === 'trash' ? '废纸篓为空' : v === 'audit' ? '未发现任何安全隐患条目' : `「${label}」分类下暂无凭据`;
    const hint = catSelected
      ? `可点击上方「+ 新建条目」直接录入「${label}」凭据，或在已有凭据中点击编辑修改归属分类`
      : '点击上方「+ 新建条目」或从浏览器导入您的密码凭据';
    html = `<p class="font-semibold theme-text">${escapeHtml(title)}</p><p class="mt-1">${escapeHtml(hint)}</p>`;
    if (catSelected && appState.vaultItems.some((i) => !i.isDeleted)) {
      html += `<button type="button" data-action="pill" data-vault="all" class="mt-3 px-3 py-1 rounded-lg theme-subtle theme-subtle-hover">查看全部凭据</button>`;
    }
  }
  el.className = 'p-8 text-center text-xs theme-text-secondary';
  el.innerHTML = html;
}

/**
 * A card as pieces that change independently. Any drawn card can show any item by
 * patching only the pieces that differ, so a keystroke that brings new items into
 * the window reuses the cards that left it instead of parsing and styling new ones.
 */
interface CardParts { frame: string; icon: string; title: string; extras: string; second: string; trail: string; keyword: string }

const cardStyle = (index: number) => `top:${index * LIST_ROW_HEIGHT}px;height:${LIST_ROW_HEIGHT}px`;

function cardParts(item: DesktopItem): CardParts {
  const type = findItemType(item.type);
  const icon = type?.icon ?? 'key';
  const badge = type?.badgeBg ?? 'bg-slate-500/15 text-slate-600 dark:text-slate-400';
  const k = appState.vaultSearchKeyword;
  const meta = getItemQuickCopyMeta(item);
  const f = item.fields ?? {};
  const second = accountDisplayText(meta) || f.host || f.ssid || f.cardholder || f.account_holder || '';
  const catId = itemCategoryId(item);
  let catBadge = '';
  if (catId) {
    const cat = appState.customVaults.find((c) => c.id === catId);
    catBadge = cat
      ? `<span class="shrink-0 px-1 rounded border text-[10px] ${vaultColor(cat.color).badge}">${escapeHtml(categoryBadgeName(cat))}</span>`
      : `<span class="shrink-0 px-1 rounded border text-[10px] bg-slate-500/10 text-slate-500 border-slate-500/20">${escapeHtml(getSpaceDisplayName(catId))}</span>`;
  }
  const has2fa = !!extractTotpSecret(item);
  const selected = item.id === appState.selectedItemId;
  const flagged = !item.isDeleted && auditIds.has(item.id);
  const hover = !item.isDeleted && (meta.accountVal || meta.secretVal || meta.urlVal)
    ? `<div class="hidden group-hover:flex absolute right-2 bottom-1.5 gap-1">
        ${meta.accountVal ? '<button type="button" data-action="copy-account" data-copied-text="✓" class="px-1.5 py-0.5 rounded text-[10px] theme-card border theme-border">📋 账号</button>' : ''}
        ${meta.secretVal ? '<button type="button" data-action="copy-password" data-copied-text="✓" class="px-1.5 py-0.5 rounded text-[10px] theme-card border theme-border">🔑 密码</button>' : ''}
        ${meta.urlVal ? '<button type="button" data-action="launch" class="px-1.5 py-0.5 rounded text-[10px] theme-card border theme-border">🚀</button>' : ''}
      </div>` : '';
  return {
    frame: `relative h-[60px] mt-1 flex items-center gap-2.5 px-2.5 rounded-xl border ${
      selected ? 'border-blue-500/60 theme-accent-soft' : 'border-transparent theme-card-hover'}`,
    icon: `<span class="w-9 h-9 shrink-0 rounded-lg flex items-center justify-center ${badge}">${iconHtml(icon, 'w-4 h-4')}</span>`,
    title: item.title == null ? '' : String(item.title),
    extras: catBadge
      + (has2fa ? '<span class="shrink-0 px-1 rounded text-[9px] font-bold bg-emerald-500/15 text-emerald-600 dark:text-emerald-400">2FA</span>' : ''),
    second: String(second),
    trail: (flagged ? `<span class="text-amber-500">${iconHtml('alert-triangle', 'w-3.5 h-3.5')}</span>` : '')
      + (item.isFavorite ? '<span class="text-amber-400 text-sm">★</span>' : '') + hover,
    keyword: k,
  };
}

// An empty card: a patch fills in every piece. Pieces that come and go sit in
// boxes without a layout box of their own.
const BLANK_CARD_MARKUP = `<div data-action="select-item" tabindex="0" role="button" class="vault-card group absolute left-0 right-0 px-2 cursor-pointer">
    <div>
      <span class="contents"></span>
      <div class="flex-1 min-w-0">
        <div class="flex items-center gap-1 min-w-0">
          <span class="truncate text-[13px] font-semibold theme-text"></span>
          <span class="contents"></span>
        </div>
        <div class="truncate text-[11px] theme-text-muted"></div>
      </div>
      <span class="contents"></span>
    </div>
  </div>`;
const BLANK_PARTS: CardParts = { frame: '', icon: '', title: '', extras: '', second: '', trail: '', keyword: '' };

interface DrawnCard {
  el: HTMLElement;
  id: string;
  index: number;
  parts: CardParts;
  frameEl: HTMLElement;
  iconEl: HTMLElement;
  titleEl: HTMLElement;
  extrasEl: HTMLElement;
  secondEl: HTMLElement;
  trailEl: HTMLElement;
}
// Cards on screen by item id, and a few recently taken off: showing the same item
// again costs nothing, and any of them can be patched to show another.
let drawnCards = new Map<string, DrawnCard>();
const spareCards = new Map<string, DrawnCard>();
const SPARE_LIMIT = 120;

function newCard(): DrawnCard {
  const el = cloneMarkup(BLANK_CARD_MARKUP).firstElementChild as HTMLElement;
  const frameEl = el.firstElementChild as HTMLElement;
  const [iconEl, text, trailEl] = Array.from(frameEl.children) as HTMLElement[];
  const [titleLine, secondEl] = Array.from(text.children) as HTMLElement[];
  const [titleEl, extrasEl] = Array.from(titleLine.children) as HTMLElement[];
  return { el, id: '', index: -1, parts: BLANK_PARTS, frameEl, iconEl, titleEl, extrasEl, secondEl, trailEl };
}

/** The text with keyword hits in marks, built as nodes: no parser, nothing to escape. */
function setHighlighted(el: HTMLElement, text: string, keyword: string): void {
  const segments = highlightSegments(text, keyword);
  if (!segments.some((seg) => seg.hit)) {
    el.textContent = text;
    return;
  }
  el.replaceChildren(...segments.map((seg) => {
    if (!seg.hit) return seg.text;
    const mark = document.createElement('mark');
    mark.className = SEARCH_MARK_CLASS;
    mark.textContent = seg.text;
    return mark;
  }));
}

// The blank card and the few distinct icon, badge and trail pieces, parsed once
// each and cloned after.
const PIECE_LIMIT = 200;
const parsedPieces = new Map<string, DocumentFragment>();
function cloneMarkup(html: string): DocumentFragment {
  let piece = parsedPieces.get(html);
  if (!piece) {
    const t = document.createElement('template');
    t.innerHTML = html;
    piece = t.content;
    if (parsedPieces.size >= PIECE_LIMIT) parsedPieces.delete(parsedPieces.keys().next().value!);
    parsedPieces.set(html, piece);
  }
  return piece.cloneNode(true) as DocumentFragment;
}

function setPiece(el: HTMLElement, html: string): void {
  if (html) el.replaceChildren(cloneMarkup(html));
  else el.textContent = '';
}

/** Makes a drawn card show `id` at row `index`, touching only what differs. */
function patchCard(card: DrawnCard, id: string, index: number, parts: CardParts): void {
  const was = card.parts;
  if (card.id !== id) {
    card.el.setAttribute('data-id', id);
    card.id = id;
  }
  const rekeyed = was.keyword !== parts.keyword;
  if (was.frame !== parts.frame) card.frameEl.className = parts.frame;
  if (was.icon !== parts.icon) setPiece(card.iconEl, parts.icon);
  if (rekeyed || was.title !== parts.title) setHighlighted(card.titleEl, parts.title, parts.keyword);
  if (was.extras !== parts.extras) setPiece(card.extrasEl, parts.extras);
  if (rekeyed || was.second !== parts.second) setHighlighted(card.secondEl, parts.second, parts.keyword);
  if (was.trail !== parts.trail) setPiece(card.trailEl, parts.trail);
  if (card.index !== index) {
    card.el.setAttribute('data-index', String(index));
    card.el.setAttribute('style', cardStyle(index));
    card.index = index;
  }
  card.parts = parts;
}

interface ListViewport { top: number; height: number }

function measureViewport(scroll: HTMLElement): ListViewport {
  viewport = { top: scroll.scrollTop, height: scroll.clientHeight };
  return viewport;
}

/** Draws the cards that intersect the scrolled window (plus a small margin). */
export function renderListWindow(view?: ListViewport): void {
  const scroll = byId('vaultListScroll');
  const spacer = byId('vaultListSpacer');
  if (!scroll || !spacer) return;
  const { top: seenTop, height } = view ?? viewport ?? measureViewport(scroll);
  // A shorter list pulls the offset back before its scroll event is seen.
  const top = Math.min(seenTop, Math.max(0, shownItems.length * LIST_ROW_HEIGHT - height));
  // Spare rows on each side only where there is room: none above the first row.
  const first = Math.max(0, Math.floor(top / LIST_ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(shownItems.length, Math.ceil((top + (height || 800)) / LIST_ROW_HEIGHT) + OVERSCAN);
  const range = `${first}:${last}`;
  if (spacer.dataset.renderedRange === range) return;
  spacer.dataset.renderedRange = range;
  drawWindow(spacer, first, last);
}

/** A card no other row uses: one that just left the window, then the oldest spare. */
function takeFreeCard(leaving: DrawnCard[]): DrawnCard | undefined {
  const card = leaving.pop();
  if (card) return card;
  const spare = spareCards.entries().next().value;
  if (!spare) return undefined;
  spareCards.delete(spare[0]);
  return spare[1];
}

function drawWindow(spacer: HTMLElement, first: number, last: number): void {
  // Cards not drawn by this module (a full redraw elsewhere) cannot be kept.
  if (spacer.childElementCount !== drawnCards.size) {
    drawnCards.clear();
    spareCards.clear();
  }
  const count = last - first;
  const wanted: Array<DrawnCard | null> = new Array(count).fill(null);
  const parts: CardParts[] = new Array(count);
  const next = new Map<string, DrawnCard>();
  // Items that already have a card keep it.
  for (let i = first; i < last; i++) {
    const item = shownItems[i];
    parts[i - first] = cardParts(item);
    if (next.has(item.id)) continue;
    const kept = drawnCards.get(item.id) ?? spareCards.get(item.id);
    if (!kept) continue;
    spareCards.delete(item.id);
    patchCard(kept, item.id, i, parts[i - first]);
    next.set(item.id, kept);
    wanted[i - first] = kept;
  }
  const leaving: DrawnCard[] = [];
  for (const [id, card] of drawnCards) if (next.get(id) !== card) leaving.push(card);
  // The rest reuse free cards; only a shortage makes new ones.
  for (let slot = 0; slot < count; slot++) {
    if (wanted[slot]) continue;
    const item = shownItems[first + slot];
    const card = takeFreeCard(leaving) ?? newCard();
    patchCard(card, item.id, first + slot, parts[slot]);
    wanted[slot] = card;
    if (!next.has(item.id)) next.set(item.id, card);
  }
  // Put the cards in row order, moving only those out of place.
  let cursor = spacer.firstElementChild;
  for (const card of wanted as DrawnCard[]) {
    if (card.el === cursor) cursor = cursor.nextElementSibling;
    else spacer.insertBefore(card.el, cursor);
  }
  while (cursor) {
    const gone = cursor as HTMLElement;
    cursor = cursor.nextElementSibling;
    gone.remove();
  }
  // Cards that left the window unused stay spare for their item's return.
  for (const card of leaving) {
    spareCards.delete(card.id);
    spareCards.set(card.id, card);
  }
  while (spareCards.size > SPARE_LIMIT) spareCards.delete(spareCards.keys().next().value!);
  drawnCards = next;
}

function cardItemId(el: HTMLElement): string | null {
  return el.closest<HTMLElement>('[data-action="select-item"]')?.dataset.id ?? null;
}

function onListClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el || !actions) return;
  const a = actions;
  switch (el.dataset.action) {
    case 'new-item': a.openNewItem(); break;
    case 'import': a.openImport(); break;
    case 'export': a.openExport(); break;
    case 'shortcut-guide': a.openShortcutGuide(ev, el); break;
    case 'clear-search': {
      const input = byId('vaultSearchInput') as HTMLInputElement;
      input.value = '';
      onVaultSearchInput('');
      input.focus();
      break;
    }
    case 'toggle-sort': toggleVaultSort(); break;
    case 'clear-tag': filterByTag(''); break;
    case 'empty-trash': a.emptyTrash(); break;
    case 'pill': a.selectVaultFilter(el.dataset.vault ?? 'all'); break;
    case 'new-category': a.openCategoryDialog(null); break;
    case 'pills-scroll': scrollPills(Number(el.dataset.dir) || 1); break;
    case 'select-item': a.selectItem(el.dataset.id!); break;
    case 'copy-account':
    case 'copy-password': {
      ev.stopPropagation();
      const id = cardItemId(el);
      if (id) a.copyQuickPart(id, el.dataset.action === 'copy-account' ? 'account' : 'password', el);
      break;
    }
    case 'launch': {
      const id = cardItemId(el);
      if (id) a.launchWebsite(id, ev);
      break;
    }
  }
}

/** Enter or Space on a focused card opens it, as a click would. */
function onListKey(ev: KeyboardEvent): void {
  if ((ev.key !== 'Enter' && ev.key !== ' ') || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  const card = (ev.target as HTMLElement).closest<HTMLElement>('.vault-card');
  if (!card || card !== ev.target || !actions) return;
  ev.preventDefault();
  actions.selectItem(card.dataset.id!);
}

/** Redraws the cards for a new selection: the items shown are the same, so nothing is filtered again. */
export function renderListSelection(): void {
  if (!mounted || !byId('vaultListSpacer')) return renderVaultList();
  redrawShownItems();
}

/** Moves the focus to the card showing `id` (cards are handed between items as the list scrolls). */
export function focusItemCard(id: string): void {
  byId('vaultListSpacer')?.querySelector<HTMLElement>(`.vault-card[data-id="${CSS.escape(id)}"]`)?.focus({ preventScroll: true });
}

function onListContextMenu(ev: Event): void {
  const target = ev.target as HTMLElement;
  const pill = target.closest<HTMLElement>('[data-action="pill"]');
  if (pill && pill.dataset.vault && pill.dataset.vault !== 'all') {
    ev.preventDefault();
    actions?.openCategoryDialog(pill.dataset.vault);
    return;
  }
  const id = cardItemId(target);
  if (id && actions) {
    ev.preventDefault();
    actions.openContextMenu(ev as MouseEvent, id);
  }
}
