// The quick-search dialog: one box, results as the user types, ↑/↓ and Enter
// to choose, copy buttons on item rows.
import { setAppMode } from '../app/app-mode';
import { registerTitlebarAction } from '../app/titlebar';
import { appState } from '../vault/model';
import { getFilteredVaultItems, sortItems } from '../vault/list';
import { renderVaultViews } from '../app/vault-views';
import { isVaultUnlocked } from '../vault/persistence';
import { copyItemQuickPart, type QuickPart } from '../vault/detail-view';
import { vaultFeatureActions } from '../vault/list-actions';
import { scrollItemIntoView } from '../vault/list-view';
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { hideModal, isModalOpen, showModal } from '../util/modals';
import { closeAllVaultFloatingMenus } from '../util/floating-menus';
import { buildQuickSearchResults, QUICK_SEARCH_TEXTS, type PluginEntry, type QuickSearchResult } from './quick-search';

const MODAL_ID = 'quickSearchModal';

/** What the plug-in feature supplies: its lists and how to open a plug-in. Empty until it registers. */
export interface QuickSearchPlugins {
  installed(): readonly PluginEntry[];
  catalogue(): readonly PluginEntry[];
  openInstalled(id: string): void;
  openMarket(id: string): void;
}
let plugins: QuickSearchPlugins = { installed: () => [], catalogue: () => [], openInstalled: () => undefined, openMarket: () => undefined };
export function setQuickSearchPlugins(source: QuickSearchPlugins): void {
  plugins = source;
}

let results: QuickSearchResult[] = [];
let active = 0;

function markup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-start justify-center pt-[12vh] px-4" style="z-index:380" data-action="qs-backdrop">
  <div class="theme-modal theme-text w-[560px] max-w-[94vw] rounded-2xl border theme-border shadow-2xl overflow-hidden" role="dialog" aria-modal="true" aria-label="全局闪搜">
    <div class="flex items-center gap-2 px-4 py-3 border-b theme-border">
      <span class="theme-text-muted">${iconHtml('search', 'w-4 h-4')}</span>
      <input id="quickSearchInput" type="text" autocomplete="off" spellcheck="false" role="combobox" aria-expanded="true" aria-controls="quickSearchResults"
        placeholder="${escapeHtml(QUICK_SEARCH_TEXTS.placeholder)}" class="flex-1 bg-transparent text-sm outline-none theme-text">
      <button type="button" data-action="qs-clear" title="清空" class="p-1 rounded-md theme-text-muted theme-subtle-hover">${iconHtml('x', 'w-3.5 h-3.5')}</button>
      <kbd class="text-[10px] px-1 rounded border theme-border theme-text-muted">Esc</kbd>
    </div>
    <div id="quickSearchResults" role="listbox" class="max-h-[56vh] overflow-y-auto p-1.5"></div>
  </div></div>`;
}

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, markup, { click: onClick, input: onInput, keydown: onKey });
}

export function isQuickSearchOpen(): boolean {
  return isModalOpen(byId(MODAL_ID));
}

function rowMarkup(r: QuickSearchResult, index: number): string {
  const tag = QUICK_SEARCH_TEXTS.tags[r.type];
  const button = (part: string, label: string) => `<button type="button" data-action="qs-part" data-part="${part}" tabindex="-1"
    class="px-1.5 py-0.5 rounded text-[10px] theme-card border theme-border theme-subtle-hover">${label}</button>`;
  const buttons = r.type !== 'vault' ? '' : [
    r.hasAccount ? button('account', '📋 账号') : '', r.hasSecret ? button('password', '🔑 密码') : '',
    r.hasTotp ? button('totp', '🛡️ 2FA') : '', r.hasUrl ? button('launch', '🚀') : '',
  ].join('');
  return `<div id="qs-row-${index}" role="option" aria-selected="${index === active}" data-action="qs-choose" data-index="${index}"
      class="qs-row flex items-center gap-2.5 px-2.5 py-2 rounded-xl cursor-pointer ${index === active ? 'theme-accent-soft' : 'theme-subtle-hover'}">
    <span class="w-8 h-8 shrink-0 rounded-lg theme-subtle flex items-center justify-center theme-text-secondary">${iconHtml(r.icon, 'w-4 h-4')}</span>
    <div class="flex-1 min-w-0"><div class="text-xs font-semibold truncate">${escapeHtml(r.title)}</div>
      <div class="text-[11px] theme-text-muted truncate">${escapeHtml(r.sub)}</div></div>
    <div class="flex items-center gap-1 shrink-0">${buttons}</div>
    <span class="shrink-0 px-1.5 rounded text-[10px] theme-subtle theme-text-secondary">${tag}</span></div>`;
}

function drawResults(): void {
  const box = byId('quickSearchResults');
  if (!box) return;
  box.innerHTML = results.length
    ? results.map(rowMarkup).join('')
    : `<p class="px-3 py-6 text-center text-xs theme-text-muted">${escapeHtml(QUICK_SEARCH_TEXTS.none)}</p>`;
  byId('quickSearchInput')?.setAttribute('aria-activedescendant', results.length ? `qs-row-${active}` : '');
  renderPageIcons(box);
}

export function onQuickSearchChange(value: string): void {
  const unlocked = isVaultUnlocked();
  results = buildQuickSearchResults(value, {
    unlocked,
    items: unlocked ? sortItems(appState.vaultItems.filter((i) => !i.isDeleted), appState.vaultSortMode) : [],
    installed: plugins.installed(),
    catalogue: plugins.catalogue(),
  });
  active = 0;
  drawResults();
}

export function clearQuickSearchInput(): void {
  const input = byId<HTMLInputElement>('quickSearchInput');
  if (input) {
    input.value = '';
    input.focus();
  }
  onQuickSearchChange('');
}

export function openQuickSearch(): void {
  const modal = ensureModal();
  showModal(modal, closeQuickSearch);
  clearQuickSearchInput();
}

export function closeQuickSearch(): void {
  hideModal(byId(MODAL_ID));
  // The matches name vault items; nothing of them stays once the dialog is gone.
  results = [];
  active = 0;
}

/** Ctrl+K and the title bar's search button: closes the floating menus and opens or closes the dialog. */
export function toggleQuickAccess(): void {
  closeAllVaultFloatingMenus();
  if (isQuickSearchOpen()) closeQuickSearch();
  else openQuickSearch();
}

export function selectQuickMatch(type: QuickSearchResult['type'], id: string): void {
  closeQuickSearch();
  if (type === 'tool') return plugins.openInstalled(id);
  if (type === 'market') return plugins.openMarket(id);
  if (appState.currentAppMode !== 'vault') setAppMode('vault');
  // The item must be in the list to be shown: widen the list when a filter hides it.
  if (!getFilteredVaultItems().some((i) => i.id === id)) {
    appState.vaultSearchKeyword = '';
    appState.activeTagFilter = '';
    appState.currentVaultFilter = 'all';
    appState.currentViewCategory = 'all';
  }
  appState.selectedItemId = id;
  renderVaultViews();
  scrollItemIntoView(id);
}

function setActive(index: number): void {
  if (!results.length) return;
  active = (index + results.length) % results.length;
  document.querySelectorAll<HTMLElement>(`#${MODAL_ID} .qs-row`).forEach((row, i) => {
    row.setAttribute('aria-selected', String(i === active));
    row.classList.toggle('theme-accent-soft', i === active);
    row.classList.toggle('theme-subtle-hover', i !== active);
  });
  byId('quickSearchInput')?.setAttribute('aria-activedescendant', `qs-row-${active}`);
  byId(`qs-row-${active}`)?.scrollIntoView({ block: 'nearest' });
}

function onKey(ev: KeyboardEvent): void {
  if (ev.isComposing) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    setActive(active + (ev.key === 'ArrowDown' ? 1 : -1));
  } else if (ev.key === 'Enter' && (ev.target as HTMLElement).id === 'quickSearchInput') {
    ev.preventDefault();
    const r = results[active];
    if (r) selectQuickMatch(r.type, r.id);
  }
}

function onInput(ev: Event): void {
  if ((ev.target as HTMLElement).id === 'quickSearchInput') onQuickSearchChange((ev.target as HTMLInputElement).value);
}

function onClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'qs-backdrop':
      if (target === el) closeQuickSearch();
      return;
    case 'qs-clear': return clearQuickSearchInput();
    case 'qs-part': {
      const row = results[Number(el.closest<HTMLElement>('.qs-row')?.dataset.index)];
      if (!row) return;
      if (el.dataset.part === 'launch') {
        closeQuickSearch();
        return vaultFeatureActions.launchWebsite(row.id);
      }
      return void copyItemQuickPart(row.id, el.dataset.part as QuickPart, el);
    }
    case 'qs-choose': {
      const row = results[Number(el.dataset.index)];
      if (row) selectQuickMatch(row.type, row.id);
    }
  }
}

export function mountQuickSearch(): void {
  registerTitlebarAction('quick-search', toggleQuickAccess);
}
