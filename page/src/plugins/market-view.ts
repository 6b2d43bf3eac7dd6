// The market dialog: search, filter tabs, category bar and the grid of catalogue
// entries with install, open and uninstall.
import { appState } from '../vault/model';
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { hideModal, showModal } from '../util/modals';
import {
  PLUGIN_CATS, PLUGIN_TEXTS, countInCategory, filterCatalogue, pluginCatalogue, pluginOnlineBase, replacePluginCatalogue,
} from './catalogue';
import { isPluginInstalled, pluginRegistry } from './loader';
import { fetchRemoteTextResilient } from './store';
import {
  installAllPluginsOnline, installPluginOnline, openInstalledPluginHook, openOfficialPluginWebsite, pluginState,
  triggerImportPluginFileDialog, uninstallInstalledPlugin, viewHooks,
} from './actions';

const MODAL_ID = 'pluginMarketModal';

function markup(): string {
  const tab = (mode: string, id: string) =>
    `<button type="button" data-mkt-filter="${mode}" id="${id}" class="px-2.5 py-1 rounded-md text-xs"></button>`;
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:320" data-mkt="backdrop">
  <div class="theme-modal theme-text w-[980px] max-w-[96vw] h-[86vh] rounded-2xl border theme-border shadow-2xl flex flex-col overflow-hidden" role="dialog" aria-modal="true" aria-label="${escapeHtml(PLUGIN_TEXTS.marketTitle)}">
    <div class="px-5 pt-4 pb-3 border-b theme-border space-y-3">
      <div class="flex items-start gap-3">
        <span class="w-9 h-9 rounded-xl bg-blue-500/10 text-blue-600 flex items-center justify-center shrink-0">${iconHtml('puzzle', 'w-5 h-5')}</span>
        <div class="flex-1 min-w-0">
          <div class="flex items-center gap-2"><h2 class="text-base font-bold">${escapeHtml(PLUGIN_TEXTS.marketTitle)}</h2>
            <span id="marketInstalledBadge" class="text-[11px] px-2 py-0.5 rounded-full bg-emerald-500/15 text-emerald-700 dark:text-emerald-400"></span></div>
          <p class="text-[11px] theme-text-muted mt-0.5">${escapeHtml(PLUGIN_TEXTS.marketLine)}</p>
        </div>
        <button type="button" data-mkt="close" title="关闭" class="p-1.5 rounded-lg theme-subtle-hover theme-text-muted">${iconHtml('x', 'w-4 h-4')}</button>
      </div>
      <div class="flex items-center gap-2">
        <div class="relative flex-1"><input id="pluginMarketSearch" type="text" autocomplete="off" spellcheck="false" class="theme-input w-full rounded-lg pl-3 pr-8 py-1.5 text-xs">
          <button type="button" data-mkt="clear-search" id="pluginMarketSearchClear" class="hidden absolute right-1.5 top-1/2 -translate-y-1/2 px-1 text-xs theme-text-muted">✕</button></div>
        <div class="flex gap-1 p-0.5 rounded-lg theme-subtle">${tab('all', 'mktTabAll')}${tab('installed', 'mktTabInstalled')}${tab('available', 'mktTabAvailable')}</div>
      </div>
      <div class="flex items-center gap-2">
        <div id="pluginMarketCats" class="flex-1 flex flex-wrap gap-1"></div>
        <button type="button" data-mkt="import" class="text-xs px-2.5 py-1.5 rounded-lg border theme-border theme-subtle-hover">导入本地插件包</button>
        <button type="button" data-mkt="install-all" id="pluginInstallAllBtn" class="text-xs px-2.5 py-1.5 rounded-lg bg-blue-600 text-white flex items-center gap-1"></button>
        <button type="button" data-mkt="website" class="text-xs px-2.5 py-1.5 rounded-lg theme-subtle-hover theme-text-secondary">官网下载插件包</button>
      </div>
    </div>
    <div id="pluginMarketGrid" class="flex-1 overflow-y-auto p-4 grid grid-cols-1 md:grid-cols-2 lg:grid-cols-3 gap-3 content-start"></div>
  </div></div>`;
}

const modal = () => ensureModalRoot(MODAL_ID, markup, { click: onClick, input: onInput });

export function syncInstalledPluginHeaderVisibility(): void {
  const count = pluginRegistry.size;
  const badge = byId('tb-plugin-count');
  if (badge) {
    badge.textContent = String(count);
    badge.classList.toggle('hidden', count === 0);
  }
  const tools = byId('tb-tools');
  if (tools) {
    const hide = count === 0 && appState.currentAppMode !== 'tools';
    tools.classList.toggle('hidden', hide);
    tools.classList.toggle('flex', !hide);
  }
  const total = pluginCatalogue().length;
  const mkt = byId('marketInstalledBadge');
  if (mkt) mkt.textContent = `已安装 ${count} / ${total}`;
  const navCount = byId('pluginNavCount');
  if (navCount) navCount.textContent = String(count);
  const tabs: Array<[string, string]> = [['mktTabAll', `全部 (${total})`], ['mktTabInstalled', `已安装 (${count})`], ['mktTabAvailable', '未安装']];
  for (const [id, text] of tabs) {
    const el = byId(id);
    if (!el) continue;
    el.textContent = text;
    const on = el.dataset.mktFilter === pluginState.currentMarketFilterMode;
    el.classList.toggle('theme-card', on);
    el.classList.toggle('font-semibold', on);
  }
  const search = byId<HTMLInputElement>('pluginMarketSearch');
  if (search) search.placeholder = PLUGIN_TEXTS.searchHint(total);
}

export function renderPluginMarketplaceCats(): void {
  const bar = byId('pluginMarketCats');
  if (!bar) return;
  const list = pluginCatalogue();
  bar.innerHTML = PLUGIN_CATS.map((c) => {
    const on = c.id === pluginState.currentMarketCategory;
    return `<button type="button" data-mkt-cat="${c.id}" class="px-2 py-0.5 rounded-full text-[11px] border ${on ? 'bg-blue-600 text-white border-blue-600' : 'theme-border theme-subtle-hover theme-text-secondary'}">${escapeHtml(c.label)} (${countInCategory(list, c.id)})</button>`;
  }).join('');
}

function cardMarkup(e: ReturnType<typeof pluginCatalogue>[number]): string {
  const installed = isPluginInstalled(e.id);
  const installing = pluginState.pluginInstallingSet.has(e.id);
  const id = escapeHtml(e.id);
  const actions = installed
    ? `<button type="button" data-mkt-open="${id}" class="flex-1 text-xs py-1.5 rounded-lg bg-emerald-600 text-white">▶ 打开使用</button>
       <button type="button" data-mkt-uninstall="${id}" class="text-xs px-2.5 py-1.5 rounded-lg border theme-border theme-subtle-hover">卸载</button>`
    : `<button type="button" data-mkt-install="${id}" ${installing ? 'disabled' : ''} class="flex-1 text-xs py-1.5 rounded-lg bg-blue-600 text-white disabled:opacity-60">${installing ? '⏳ 安装中...' : '⬇️ 在线安装'}</button>`;
  return `<div class="plugin-card rounded-xl border p-3 flex flex-col gap-2 ${installed ? 'border-emerald-500/60' : 'theme-border'} theme-card" data-plugin-card="${id}">
    <div class="flex items-start gap-2"><span class="text-2xl leading-none">${escapeHtml(e.icon || '🧩')}</span>
      <div class="min-w-0 flex-1"><div class="text-sm font-semibold truncate">${escapeHtml(e.name)}</div>
        <div class="text-[11px] theme-text-muted">${escapeHtml(e.cat)}</div></div></div>
    <p class="text-xs theme-text-secondary line-clamp-2 min-h-[2.5em]">${escapeHtml(e.desc)}</p>
    <div class="text-[10px] theme-text-muted flex items-center gap-1"><span class="font-mono">${id}</span>${e.sizeLabel ? ` · ${escapeHtml(e.sizeLabel)}` : ''}
      ${installed ? '<span class="ml-auto px-1.5 rounded bg-emerald-500/15 text-emerald-700 dark:text-emerald-400">已安装</span>' : ''}</div>
    <div class="flex gap-2">${actions}</div></div>`;
}

export function renderPluginMarketplaceGrid(): void {
  const grid = byId('pluginMarketGrid');
  if (!grid) return;
  const keyword = byId<HTMLInputElement>('pluginMarketSearch')?.value ?? '';
  byId('pluginMarketSearchClear')?.classList.toggle('hidden', !keyword);
  const list = filterCatalogue(pluginCatalogue(), {
    mode: pluginState.currentMarketFilterMode, category: pluginState.currentMarketCategory, keyword, isInstalled: isPluginInstalled,
  });
  grid.innerHTML = list.length ? list.map(cardMarkup).join('') : `<p class="col-span-full py-10 text-center text-xs theme-text-muted">${escapeHtml(PLUGIN_TEXTS.noMatch)}</p>`;
  const all = byId<HTMLButtonElement>('pluginInstallAllBtn');
  if (all) {
    all.disabled = pluginState.installingAll;
    all.innerHTML = pluginState.installingAll ? escapeHtml(PLUGIN_TEXTS.installingAll) : `${iconHtml('cloud-download', 'w-3.5 h-3.5')}${escapeHtml(PLUGIN_TEXTS.installAllLabel)}`;
    renderPageIcons(all);
  }
}

function redrawOpenMarket(): void {
  if (!byId(MODAL_ID)) return;
  syncInstalledPluginHeaderVisibility();
  renderPluginMarketplaceCats();
  renderPluginMarketplaceGrid();
}

export function openPluginMarketplaceModal(initialSearch = ''): void {
  const el = modal();
  if (initialSearch) byId<HTMLInputElement>('pluginMarketSearch')!.value = initialSearch;
  showModal(el, closePluginMarketplaceModal);
  redrawOpenMarket();
  focusSoon('pluginMarketSearch');
  // The centre's catalogue, when it answers, replaces the built-in one.
  fetchRemoteTextResilient(`${pluginOnlineBase()}/catalog.json`)
    .then((text) => {
      if (replacePluginCatalogue(JSON.parse(text))) redrawOpenMarket();
    })
    .catch(() => undefined);
}

export function closePluginMarketplaceModal(): void {
  hideModal(byId(MODAL_ID));
}

export function setPluginMarketFilter(mode: 'all' | 'installed' | 'available'): void {
  pluginState.currentMarketFilterMode = mode;
  redrawOpenMarket();
}

export function setPluginMarketCategory(catId: string): void {
  pluginState.currentMarketCategory = catId;
  redrawOpenMarket();
}

function onClick(ev: MouseEvent): void {
  const t = ev.target as HTMLElement;
  const get = (attr: string) => t.closest<HTMLElement>(`[${attr}]`)?.getAttribute(attr) ?? null;
  let v: string | null;
  if ((v = get('data-mkt-install'))) return void installPluginOnline(v);
  if ((v = get('data-mkt-uninstall'))) return void uninstallInstalledPlugin(v);
  if ((v = get('data-mkt-open'))) {
    closePluginMarketplaceModal();
    return openInstalledPluginHook.open(v);
  }
  if ((v = get('data-mkt-filter'))) return setPluginMarketFilter(v as 'all' | 'installed' | 'available');
  if ((v = get('data-mkt-cat'))) return setPluginMarketCategory(v);
  const action = get('data-mkt');
  if (action === 'backdrop' && t.getAttribute('data-mkt') !== 'backdrop') return;
  switch (action) {
    case 'backdrop':
    case 'close': return closePluginMarketplaceModal();
    case 'clear-search': {
      byId<HTMLInputElement>('pluginMarketSearch')!.value = '';
      return renderPluginMarketplaceGrid();
    }
    case 'import': return triggerImportPluginFileDialog();
    case 'install-all': return void installAllPluginsOnline();
    case 'website': return openOfficialPluginWebsite();
    default:
  }
}

function onInput(ev: Event): void {
  if ((ev.target as HTMLElement).id === 'pluginMarketSearch') renderPluginMarketplaceGrid();
}

viewHooks.redrawMarket = redrawOpenMarket;
viewHooks.redrawCounters = syncInstalledPluginHeaderVisibility;
viewHooks.openMarket = (search = '') => openPluginMarketplaceModal(search);
