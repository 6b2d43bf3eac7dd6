// The identity centre (application mode "identities") and the preset edit
// dialog. Filters and search are the centre's own state.
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { copyToClipboard } from '../tools/clipboard';
import { registerModeRenderer, setAppMode } from '../app/app-mode';
import { runTitlebarAction, runTitlebarActionIfPresent } from '../app/titlebar';
import { appState, type IdentityPreset } from '../vault/model';
import { closeNewItemModal, setIdentityChipRenderer } from '../vault/editor-view';
import { isAutoAbsorbIdentityEnabled } from './absorb';
import {
  addDesktopIdentityPreset,
  deleteDesktopIdentityPreset,
  manualHarvestDesktopIdentities,
  onPresetsChanged,
  saveDesktopIdentityPresetEdit,
  setDefaultDesktopIdentityPreset,
  toggleDesktopAutoAbsorbIdentity,
} from './identity-actions';
import { mountIdentityChips, renderIdentityQuickChipsHtml } from './chips';
import { getDesktopIdentityPresetsTotal, MAX_LABEL, PRESET_KINDS, presetKind, PURPOSE_SUGGESTIONS, type ChipScope, type PresetListName } from './presets';

type KindFilter = 'all' | PresetListName;
type AttrFilter = 'all' | 'default' | 'labelled' | 'unlabelled';

const KIND_TITLES: Record<PresetListName, string> = {
  emails: '常用邮箱 (自动从输入过的凭据归类 · 支持多个自定义)',
  phones: '常用手机号 (自动从输入过的凭据归类 · 支持多个自定义)',
  usernames: '常用账号 / 用户名 (自动从输入过的凭据归类 · 支持多个自定义)',
};
const ATTR_FILTERS: ReadonlyArray<[AttrFilter, string]> = [
  ['all', '全部状态'], ['default', '仅默认首选'], ['labelled', '已备注用途'], ['unlabelled', '待补充用途'],
];
const EDIT_TITLES: Record<PresetListName, string> = { emails: '编辑常用邮箱', phones: '编辑常用手机号', usernames: '编辑常用账号 / 用户名' };

export const centreState = { kind: 'all' as KindFilter, attr: 'all' as AttrFilter, search: '' };

const matchesAttr = (p: IdentityPreset, attr: AttrFilter) =>
  attr === 'all' || (attr === 'default' ? p.isDefault : attr === 'labelled' ? !!p.label.trim() : !p.label.trim());
const matchesSearch = (p: IdentityPreset, q: string) => !q || p.value.toLowerCase().includes(q) || p.label.toLowerCase().includes(q);
const filtering = () => centreState.kind !== 'all' || centreState.attr !== 'all' || !!centreState.search.trim();

/** Search hits marked; every piece escaped. */
function highlight(text: string, q: string): string {
  if (!q) return escapeHtml(text);
  const lower = text.toLowerCase();
  let out = '';
  let at = 0;
  for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, at)) {
    out += `${escapeHtml(text.slice(at, i))}<mark class="bg-amber-300/60 rounded px-0.5">${escapeHtml(text.slice(i, i + q.length))}</mark>`;
    at = i + q.length;
  }
  return out + escapeHtml(text.slice(at));
}

function sideButton(active: boolean, attrs: string, label: string, count: number): string {
  return `<button type="button" ${attrs} class="w-full flex items-center justify-between px-2.5 py-1.5 rounded-lg text-xs ${active ? 'bg-blue-600 text-white' : 'theme-text-secondary theme-subtle-hover'}">
    <span>${escapeHtml(label)}</span><span class="text-[10px] opacity-80">${count}</span></button>`;
}

function sidebarMarkup(total: number): string {
  const p = appState.identityPresets;
  const all = [...p.emails, ...p.phones, ...p.usernames];
  const kinds = [sideButton(centreState.kind === 'all', 'data-action="id-filter-cat" data-cat="all"', '全部身份', total)]
    .concat(PRESET_KINDS.map((k) => sideButton(centreState.kind === k.list, `data-action="id-filter-cat" data-cat="${k.list}"`, k.name, p[k.list].length)));
  const attrs = ATTR_FILTERS.map(([id, label]) =>
    sideButton(centreState.attr === id, `data-action="id-filter-attr" data-attr="${id}"`, label, all.filter((e) => matchesAttr(e, id)).length));
  return `<aside class="w-64 shrink-0 theme-pane-left border-r theme-border p-4 space-y-4 overflow-y-auto">
    <div><h2 class="text-sm font-bold theme-text">常用身份中心</h2><p class="text-[11px] theme-text-muted">独立筛选 · 共 ${total} 项</p></div>
    <div class="space-y-1"><p class="text-[11px] font-semibold theme-text-muted">身份类型</p>${kinds.join('')}</div>
    <div class="space-y-1"><p class="text-[11px] font-semibold theme-text-muted">属性筛选</p>${attrs.join('')}</div>
    <label class="flex items-center gap-2 text-xs theme-text-secondary cursor-pointer"><input type="checkbox" id="idAutoAbsorbSwitch" ${isAutoAbsorbIdentityEnabled() ? 'checked' : ''} class="w-4 h-4 accent-emerald-600">保存密码自动归类</label>
    <div class="space-y-2">
      <button type="button" data-action="id-harvest" class="w-full px-3 py-2 rounded-lg text-xs font-semibold text-white bg-emerald-600 hover:bg-emerald-700">从已存密码一键提取</button>
      <button type="button" data-action="id-back" class="w-full px-3 py-2 rounded-lg text-xs border theme-border theme-subtle-hover theme-text-secondary">返回密码保险库</button>
    </div></aside>`;
}

function entryMarkup(list: PresetListName, p: IdentityPreset, q: string): string {
  const icon = presetKind(list)!.icon;
  const id = escapeHtml(p.id);
  const purpose = p.label.trim()
    ? `<button type="button" data-action="id-edit" data-list="${list}" data-id="${id}" data-focus="label" class="px-1.5 rounded bg-indigo-500/10 text-indigo-700 dark:text-indigo-300 text-[11px]">🏷️ ${highlight(p.label, q)}</button>`
    : `<button type="button" data-action="id-edit" data-list="${list}" data-id="${id}" data-focus="label" class="px-1.5 rounded theme-subtle theme-text-muted text-[11px]">+ 备注用途</button>`;
  const small = (action: string, label: string) => `<button type="button" data-action="${action}" data-list="${list}" data-id="${id}" class="px-2 py-0.5 rounded-md text-[11px] theme-subtle-hover theme-text-secondary">${label}</button>`;
  return `<div class="identity-entry flex items-center gap-2 px-3 py-2 rounded-lg theme-subtle" data-value="${escapeHtml(p.value)}">
    <span>${icon}</span><span class="font-mono text-xs theme-text truncate">${highlight(p.value, q)}</span>${purpose}
    ${p.isDefault ? '<span class="px-1.5 rounded bg-emerald-600 text-white text-[10px]">默认首选</span>' : ''}
    <span class="flex-1"></span>${small('id-copy', '复制')}${p.isDefault ? '' : small('id-default', '设为默认')}${small('id-edit', '编辑')}${small('id-delete', '删除')}</div>`;
}

function cardMarkup(list: PresetListName, q: string): string {
  const all = appState.identityPresets[list];
  const shown = all.filter((p) => matchesAttr(p, centreState.attr) && matchesSearch(p, q));
  const counted = centreState.attr !== 'all' || !!q ? `${shown.length}/${all.length}` : String(all.length);
  const quick = PURPOSE_SUGGESTIONS[list].slice(0, 6)
    .map((s) => `<button type="button" data-action="id-quick-purpose" data-list="${list}" data-purpose="${escapeHtml(s)}" class="px-1.5 rounded theme-subtle theme-subtle-hover text-[11px] theme-text-muted">${escapeHtml(s)}</button>`).join('');
  const empty = filtering()
    ? '当前筛选条件下暂无匹配条目，可点击顶部「重置筛选」查看全部'
    : `暂无条目，在上方输入即可添加多个${presetKind(list)!.name}`;
  return `<section class="identity-card theme-card rounded-2xl p-4 space-y-3" data-list="${list}">
    <div class="flex items-center gap-2"><h3 class="text-sm font-semibold theme-text flex-1">${escapeHtml(KIND_TITLES[list])}</h3><span class="text-xs theme-text-muted">${counted}</span></div>
    <div class="flex gap-2"><input type="text" data-add-value="${list}" placeholder="添加${escapeHtml(presetKind(list)!.name)}" class="theme-input flex-1 rounded-lg px-2.5 py-1.5 text-xs">
      <input type="text" data-add-label="${list}" maxlength="60" placeholder="使用用途备注（可选）" class="theme-input w-48 rounded-lg px-2.5 py-1.5 text-xs">
      <button type="button" data-action="id-add" data-list="${list}" class="px-3 py-1.5 rounded-lg text-xs font-semibold text-white bg-blue-600 hover:bg-blue-700">添加</button></div>
    <div class="flex flex-wrap gap-1">${quick}</div>
    <div class="space-y-1.5">${shown.length ? shown.map((p) => entryMarkup(list, p, q)).join('') : `<p class="text-xs theme-text-muted py-2">${escapeHtml(empty)}</p>`}</div>
  </section>`;
}

function shownLists(): PresetListName[] {
  return PRESET_KINDS.map((k) => k.list).filter((l) => centreState.kind === 'all' || centreState.kind === l);
}

function statusMarkup(): string {
  const total = getDesktopIdentityPresetsTotal();
  const q = centreState.search.trim().toLowerCase();
  const shown = shownLists().reduce((n, l) => n + appState.identityPresets[l].filter((p) => matchesAttr(p, centreState.attr) && matchesSearch(p, q)).length, 0);
  return `${centreState.search ? '<button type="button" data-action="id-search-clear" title="清空搜索" class="px-2 py-1.5 rounded-lg text-xs theme-subtle-hover theme-text-muted">✕</button>' : ''}
    <span id="idSummary" class="text-xs theme-text-muted whitespace-nowrap">${filtering() ? `筛选命中 ${shown} / ${total} 项` : `共 ${total} 项常用身份`}</span>
    ${filtering() ? '<button type="button" data-action="id-reset" class="px-2.5 py-1.5 rounded-lg text-xs border theme-border theme-subtle-hover">重置筛选</button>' : ''}`;
}

/** Redraws what the search changes, leaving the search box (and its caret) alone. */
function renderIdentityResults(): void {
  const status = byId('idStatus');
  const cards = byId('idCards');
  if (!status || !cards) return renderIdentityWorkspace();
  const q = centreState.search.trim().toLowerCase();
  status.innerHTML = statusMarkup();
  cards.innerHTML = shownLists().map((l) => cardMarkup(l, q)).join('');
}

/** Draws the identity centre into its view. */
export function renderIdentityWorkspace(): void {
  const view = byId('identities-view');
  if (!view) return;
  view.innerHTML = `<div class="h-full flex min-w-0" id="identityWorkspace">${sidebarMarkup(getDesktopIdentityPresetsTotal())}
    <div class="flex-1 min-w-0 overflow-y-auto p-5 space-y-4">
      <div class="flex items-center gap-2">
        <input id="idSearchInput" type="text" value="${escapeHtml(centreState.search)}" placeholder="搜索邮箱、手机号、账号或使用用途备注..." class="theme-input flex-1 rounded-lg px-3 py-2 text-xs">
        <span id="idStatus" class="flex items-center gap-2"></span>
        <button type="button" data-action="id-export" class="px-2.5 py-1.5 rounded-lg text-xs border theme-border theme-subtle-hover">导出同步包</button>
      </div>
      <div id="idCards" class="space-y-4"></div>
    </div></div>`;
  renderIdentityResults();
  renderPageIcons(view);
}

export function setDesktopIdentityFilterCat(cat: string): void {
  centreState.kind = cat === 'emails' || cat === 'phones' || cat === 'usernames' ? cat : 'all';
  renderIdentityWorkspace();
}
export function setDesktopIdentityFilterAttr(attr: string): void {
  centreState.attr = ATTR_FILTERS.some(([id]) => id === attr) ? (attr as AttrFilter) : 'all';
  renderIdentityWorkspace();
}
export function onDesktopIdentitySearchInput(value: string): void {
  centreState.search = value;
  renderIdentityResults();
}
export function clearDesktopIdentitySearch(): void {
  centreState.search = '';
  const input = byId<HTMLInputElement>('idSearchInput');
  if (input) input.value = '';
  renderIdentityResults();
}
export function resetDesktopIdentityFilters(): void {
  Object.assign(centreState, { kind: 'all', attr: 'all', search: '' });
  renderIdentityWorkspace();
}

// ---- edit dialog ---------------------------------------------------------------------------

const EDIT_MODAL = 'identityPresetEditModal';
let editing: { list: PresetListName; id: string } | null = null;

function editModal(): HTMLElement {
  return ensureModalRoot(EDIT_MODAL, () => `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:420">
    <div class="theme-modal theme-text w-[460px] max-w-[95vw] rounded-2xl border theme-border shadow-2xl p-5 space-y-3 text-xs" role="dialog" aria-modal="true">
      <div class="flex items-center"><h3 id="idEditTitle" class="flex-1 font-bold text-sm"></h3>
        <button type="button" data-action="id-edit-cancel" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button></div>
      <label class="block"><span class="block theme-text-secondary mb-1">身份内容</span><input id="idEditValue" type="text" class="theme-input w-full rounded-lg px-2.5 py-1.5 font-mono"></label>
      <label class="block"><span class="flex justify-between theme-text-secondary mb-1">使用用途备注<button type="button" data-action="id-edit-clear-label" class="text-blue-600">清空用途</button></span>
        <input id="idEditLabel" type="text" maxlength="60" class="theme-input w-full rounded-lg px-2.5 py-1.5"></label>
      <div id="idEditSuggestions" class="flex flex-wrap gap-1"></div>
      <label class="flex items-center gap-2 cursor-pointer"><input id="idEditDefault" type="checkbox" class="w-4 h-4 accent-emerald-600">设为该分类默认首选（新建凭据与快捷填充时优先排在首位）</label>
      <div class="flex justify-end gap-2 pt-2">
        <button type="button" data-action="id-edit-cancel" class="px-4 py-1.5 rounded-lg theme-subtle theme-subtle-hover">取消</button>
        <button type="button" data-action="id-edit-save" class="px-4 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white font-semibold">保存</button>
      </div></div></div>`, { click: onEditClick, keydown: onEditKey });
}

export function editDesktopIdentityPreset(list: PresetListName, id: string, focusField: 'value' | 'label' = 'value'): void {
  const entry = appState.identityPresets[list].find((p) => p.id === id);
  if (!entry) return;
  editing = { list, id };
  const modal = editModal();
  byId('idEditTitle')!.textContent = EDIT_TITLES[list];
  byId<HTMLInputElement>('idEditValue')!.value = entry.value;
  byId<HTMLInputElement>('idEditLabel')!.value = entry.label;
  byId<HTMLInputElement>('idEditDefault')!.checked = entry.isDefault;
  byId('idEditSuggestions')!.innerHTML = PURPOSE_SUGGESTIONS[list]
    .map((s) => `<button type="button" data-action="id-edit-suggest" data-purpose="${escapeHtml(s)}" class="px-1.5 rounded theme-subtle theme-subtle-hover theme-text-muted">${escapeHtml(s)}</button>`).join('');
  modal.classList.remove('hidden');
  focusSoon(focusField === 'label' ? 'idEditLabel' : 'idEditValue');
}

function closeEditModal(): void {
  editing = null;
  byId(EDIT_MODAL)?.classList.add('hidden');
}

export async function saveIdentityPresetEditModal(): Promise<void> {
  if (!editing) return;
  const ok = await saveDesktopIdentityPresetEdit(editing.list, editing.id, {
    value: byId<HTMLInputElement>('idEditValue')!.value,
    label: byId<HTMLInputElement>('idEditLabel')!.value.slice(0, MAX_LABEL),
    makeDefault: byId<HTMLInputElement>('idEditDefault')!.checked,
  });
  if (ok) closeEditModal();
}

function onEditClick(ev: MouseEvent): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  switch (el?.dataset.action) {
    case 'id-edit-cancel': return closeEditModal();
    case 'id-edit-save': return void saveIdentityPresetEditModal();
    case 'id-edit-clear-label': byId<HTMLInputElement>('idEditLabel')!.value = ''; return;
    case 'id-edit-suggest': byId<HTMLInputElement>('idEditLabel')!.value = el.dataset.purpose ?? ''; return;
  }
}

function onEditKey(ev: KeyboardEvent): void {
  if (ev.key === 'Escape') closeEditModal();
  else if (ev.key === 'Enter' && !ev.isComposing && (ev.target as HTMLElement).tagName === 'INPUT') {
    ev.preventDefault();
    void saveIdentityPresetEditModal();
  }
}

// ---- the centre's events ---------------------------------------------------------------------

function addRowValues(list: PresetListName): { value: HTMLInputElement; label: HTMLInputElement } | null {
  const value = document.querySelector<HTMLInputElement>(`[data-add-value="${list}"]`);
  const label = document.querySelector<HTMLInputElement>(`[data-add-label="${list}"]`);
  return value && label ? { value, label } : null;
}

async function addFromRow(list: PresetListName): Promise<void> {
  const row = addRowValues(list);
  if (!row) return;
  await addDesktopIdentityPreset(list, row.value.value, row.label.value);
}

function onCentreClick(ev: MouseEvent): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  if (!el) return;
  const list = el.dataset.list as PresetListName;
  const id = el.dataset.id ?? '';
  switch (el.dataset.action) {
    case 'id-filter-cat': return setDesktopIdentityFilterCat(el.dataset.cat ?? 'all');
    case 'id-filter-attr': return setDesktopIdentityFilterAttr(el.dataset.attr ?? 'all');
    case 'id-harvest': return void manualHarvestDesktopIdentities();
    case 'id-back': return setAppMode('vault');
    case 'id-search-clear': return clearDesktopIdentitySearch();
    case 'id-reset': return resetDesktopIdentityFilters();
    case 'id-export': return runTitlebarAction('export-json');
    case 'id-add': return void addFromRow(list);
    case 'id-quick-purpose': {
      const row = addRowValues(list);
      if (row) row.label.value = el.dataset.purpose ?? '';
      return;
    }
    case 'id-copy': {
      const entry = appState.identityPresets[list]?.find((p) => p.id === id);
      if (entry) void copyToClipboard(entry.value, false);
      return;
    }
    case 'id-default': return void setDefaultDesktopIdentityPreset(list, id);
    case 'id-edit': return editDesktopIdentityPreset(list, id, el.dataset.focus === 'label' ? 'label' : 'value');
    case 'id-delete': return void deleteDesktopIdentityPreset(list, id);
  }
}

function onCentreInput(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.id === 'idSearchInput') onDesktopIdentitySearchInput(el.value);
}

function onCentreChange(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.id === 'idAutoAbsorbSwitch') toggleDesktopAutoAbsorbIdentity(el.checked);
}

function onCentreKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Enter' || ev.isComposing) return;
  const el = ev.target as HTMLElement;
  const list = (el.dataset.addValue ?? el.dataset.addLabel) as PresetListName | undefined;
  if (list) void addFromRow(list);
}

/** Opens the identity centre from a dialog (the editor or the login dialog closes first). */
export function openIdentityPresetsManagerFromModal(): void {
  closeNewItemModal();
  runTitlebarActionIfPresent('close-auth-modal');
  setAppMode('identities');
}

export function mountIdentityCentre(): void {
  const view = byId('identities-view');
  view?.addEventListener('click', onCentreClick);
  view?.addEventListener('input', onCentreInput);
  view?.addEventListener('change', onCentreChange);
  view?.addEventListener('keydown', onCentreKey);
  registerModeRenderer('identities', renderIdentityWorkspace);
  onPresetsChanged(() => {
    if (appState.currentAppMode === 'identities') renderIdentityWorkspace();
  });
  mountIdentityChips(openIdentityPresetsManagerFromModal);
  setIdentityChipRenderer((inputId, scope) => renderIdentityQuickChipsHtml(inputId, scope as ChipScope, true));
}
