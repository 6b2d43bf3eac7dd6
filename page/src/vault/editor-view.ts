// The item editor dialog for creating and editing items.
import { markItemsChanged } from './changes';
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { hideModal, showModal } from '../util/modals';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import { appState, customFieldList, findVaultItem, getSpaceDisplayName, itemCategoryId, totpKeyProblem } from './model';
import { findItemType, getAllDesktopItemTypes } from './catalogue';
import { categoryMenuOptions } from './categories';
import { generateByUnifiedRule, UNIFIED_RULES } from '../tools/generator';
import { refreshStrengthMeters, strengthMeterSlot, updateStrengthMeter } from '../audit/strength-meter';
import { AUDITED_PASSWORD_KEYS } from '../audit/rules';
import {
  ACCOUNT_LIKE_KEYS, applyFormToItem, DraftStash, EDITOR_TEXTS, EditorForm, harvestIntoStash, keepCustomFieldRows, newItemFromForm, startValuesForType,
} from './editor';

export interface EditorHooks {
  /** Saves the vault and redraws every vault view. */
  afterSave(): Promise<void> | void;
  /** Identity extraction; returns how many identities were added. */
  absorbIdentities?(itemId: string): number;
  createCustomType(): void;
  openCategoryDialog(): void;
}

const MODAL_ID = 'itemEditorModal';
let hooks: EditorHooks | null = null;
let editingItemId: string | null = null;
let modalDraftFieldStash: DraftStash = {};
let rememberedRule = 'strong';

export function setEditorHooks(h: EditorHooks): void {
  hooks = h;
}

/** The identity presets module draws the one-click chips under account fields. */
let chipRenderer: ((inputId: string, scope: string) => string) | null = null;
export function setIdentityChipRenderer(render: (inputId: string, scope: string) => string): void {
  chipRenderer = render;
}

const RULE_LABELS: Record<string, string> = { strong: '强密(含符号)', alnum: '字母+数字', phrase: '易记词组', pin6: '6位数字' };

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, () => `<div class="modal-backdrop fixed inset-0 flex items-center justify-center" style="z-index:380">
  <div class="theme-modal theme-text w-[560px] max-w-[95vw] max-h-[92vh] flex flex-col rounded-2xl border theme-border shadow-2xl" role="dialog" aria-modal="true">
    <div class="flex items-center gap-3 px-5 pt-4 pb-3 border-b theme-border">
      <span id="editorTypeBadge" class="w-9 h-9 rounded-lg flex items-center justify-center"></span>
      <div class="flex-1"><h3 id="editorTitle" class="font-bold text-sm">新建条目</h3><p class="text-[11px] theme-text-muted">录入敏感数据并以 AES-GCM 本地加密保存</p></div>
      <button type="button" data-action="editor-cancel" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div class="flex-1 overflow-y-auto px-5 py-4 space-y-3 text-xs">
      <div class="grid grid-cols-2 gap-3">
        <label class="block"><span class="flex justify-between theme-text-secondary mb-1">凭据类型<button type="button" data-action="editor-new-type" class="text-blue-600">＋ 新建类型</button></span>
          <select id="editorTypeSelect" class="theme-input w-full rounded-lg px-2 py-1.5"></select></label>
        <label class="block"><span class="flex justify-between theme-text-secondary mb-1">归属分类<button type="button" data-action="editor-new-category" class="text-blue-600">＋ 新建分类</button></span>
          <select id="newItemVaultSelect" class="theme-input w-full rounded-lg px-2 py-1.5"></select></label>
      </div>
      <label class="block"><span class="block theme-text-secondary mb-1">条目标题 / 名称 *</span>
        <input id="editorTitleInput" type="text" placeholder="例如：GitHub 开发者账户、主生产服务器" aria-describedby="editorTitleError" class="theme-input w-full rounded-lg px-2.5 py-1.5">
        <span id="editorTitleError" class="field-error hidden"></span></label>
      <div id="editorFields" class="space-y-3"></div>
      <div><div class="flex justify-between theme-text-secondary mb-1"><span>自定义扩展字段 (可选 · 如安全提问/恢复码/PIN)</span>
        <button type="button" data-action="editor-add-custom" class="text-blue-600">添加自定义字段</button></div>
        <div id="editorCustomFields" class="space-y-1.5"></div></div>
      <label class="block"><span class="block theme-text-secondary mb-1">标签分类 (Tags · 逗号或空格分隔，可选)</span>
        <input id="editorTagsInput" type="text" placeholder="例如：生产, 数据库, 核心, 金融" class="theme-input w-full rounded-lg px-2.5 py-1.5"></label>
      <label class="block"><span class="block theme-text-secondary mb-1">安全备注 (可选，支持 Markdown)</span>
        <textarea id="editorNotesInput" rows="3" class="theme-input w-full rounded-lg px-2.5 py-1.5"></textarea></label>
    </div>
    <div class="flex justify-end gap-2 px-5 py-3 border-t theme-border">
      <button type="button" data-action="editor-cancel" class="px-4 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">取消</button>
      <button type="button" data-action="editor-save" id="editorSaveBtn" class="px-4 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">保存到保管库</button>
    </div>
  </div></div>`, { click: onEditorClick, change: onEditorChange, input: onEditorInput, keydown: onEditorKey });
}

export function isEditorOpen(): boolean {
  const m = byId(MODAL_ID);
  return !!m && !m.classList.contains('hidden');
}

function fillTypeMenu(selected: string): void {
  const sel = byId<HTMLSelectElement>('editorTypeSelect')!;
  sel.innerHTML = getAllDesktopItemTypes().map((t) => `<option value="${escapeHtml(t.id)}">${escapeHtml(t.title)}${t.isCustom ? ' (自定义)' : ''}</option>`).join('');
  sel.value = selected;
  if (sel.value !== selected) sel.value = 'login';
}

/** Refills the category menu, keeping the selection when it still exists. */
export function refreshNewItemVaultSelectOptions(select?: string): void {
  const sel = byId<HTMLSelectElement>('newItemVaultSelect');
  if (!sel) return;
  const previous = select ?? sel.value;
  sel.innerHTML = categoryMenuOptions(appState.customVaults).map((o) => `<option value="${escapeHtml(o.value)}">${escapeHtml(o.label)}</option>`).join('');
  sel.value = appState.customVaults.some((c) => c.id === previous) ? previous : '';
}

function show(): void {
  showModal(ensureModal(), closeNewItemModal);
  clearEditorErrors();
  focusSoon('editorTitleInput');
}

export function openNewItemModal(typeId = 'login'): void {
  ensureModal();
  editingItemId = null;
  modalDraftFieldStash = {};
  byId('editorTitle')!.textContent = '新建条目';
  (byId<HTMLInputElement>('editorTitleInput')!).value = '';
  (byId<HTMLInputElement>('editorTagsInput')!).value = '';
  (byId<HTMLTextAreaElement>('editorNotesInput')!).value = '';
  byId('editorCustomFields')!.innerHTML = '';
  const f = appState.currentVaultFilter;
  refreshNewItemVaultSelectOptions(appState.customVaults.some((c) => c.id === f) ? f : '');
  fillTypeMenu(findItemType(typeId) ? typeId : 'login');
  onNewItemTypeChange(byId<HTMLSelectElement>('editorTypeSelect')!.value, {});
  show();
}

export function openEditItemModal(id: string): void {
  const item = findVaultItem(id);
  if (!item) return;
  ensureModal();
  editingItemId = id;
  const fields: Record<string, string> = {};
  for (const [k, v] of Object.entries(item.fields ?? {})) fields[k] = v == null ? '' : String(v);
  modalDraftFieldStash = { ...fields };
  byId('editorTitle')!.textContent = '编辑条目';
  (byId<HTMLInputElement>('editorTitleInput')!).value = item.title ?? '';
  (byId<HTMLInputElement>('editorTagsInput')!).value = (item.tags ?? []).join(', ');
  (byId<HTMLTextAreaElement>('editorNotesInput')!).value = item.notes ?? '';
  byId('editorCustomFields')!.innerHTML = '';
  for (const cf of customFieldList(item)) addCustomFieldRow(cf.label, cf.value, cf.isSecret);
  refreshNewItemVaultSelectOptions(itemCategoryId(item));
  fillTypeMenu(item.type);
  onNewItemTypeChange(byId<HTMLSelectElement>('editorTypeSelect')!.value, fields);
  show();
}

/** After a custom type was created from the editor: refill the menu with it selected. */
export function refreshEditorTypeMenu(typeId: string): void {
  if (!isEditorOpen()) return;
  fillTypeMenu(typeId);
  onNewItemTypeChange(typeId);
}

/** Closes the dialog; whatever was typed is discarded. */
/** Closes the editor and forgets what it held: its draft may carry an item's secrets. */
export function closeNewItemModal(): void {
  hideModal(byId(MODAL_ID));
  editingItemId = null;
  modalDraftFieldStash = {};
  const fields = byId('editorFields');
  if (fields) fields.innerHTML = '';
  const customFields = byId('editorCustomFields');
  if (customFields) customFields.innerHTML = '';
  const notes = byId<HTMLTextAreaElement>('editorNotesInput');
  if (notes) notes.value = '';
}

function totpSwitch(): HTMLInputElement | null {
  return byId<HTMLInputElement>('editorTotpSwitch');
}

function currentInputs(): Array<{ key: string; value: string }> {
  return [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('#editorFields [data-field-key]')]
    .map((el) => ({ key: el.dataset.fieldKey!, value: el.value }));
}

/** Re-generates the type's inputs; `values` are an opened item's own values. */
export function onNewItemTypeChange(typeId: string, values?: Record<string, string> | null): void {
  if (values) Object.assign(modalDraftFieldStash, values);
  else harvestIntoStash(modalDraftFieldStash, currentInputs(), !!totpSwitch()?.checked);
  const type = findItemType(typeId);
  const badge = byId('editorTypeBadge')!;
  badge.className = `w-9 h-9 rounded-lg flex items-center justify-center ${type?.badgeBg ?? 'bg-slate-500/15 text-slate-600'}`;
  badge.innerHTML = iconHtml(type?.icon ?? 'file-text', 'w-4 h-4');
  const start = startValuesForType(type, modalDraftFieldStash, values && Object.keys(values).length ? values : null);
  const host = byId('editorFields')!;
  host.innerHTML = (type?.fields ?? []).map((f) => {
    const v = escapeHtml(start[f.key] ?? '');
    const ph = escapeHtml(f.placeholder);
    if (f.key === 'totp') {
      const on = !!(start.totp ?? '').trim();
      return `<div class="p-3 rounded-xl theme-subtle">
        <div class="flex items-center gap-2"><b class="flex-1">双因子认证 (2FA · TOTP)</b><span id="editorTotpBadge" class="px-1.5 rounded text-[10px]"></span>
          <label class="inline-flex items-center cursor-pointer"><input type="checkbox" id="editorTotpSwitch" ${on ? 'checked' : ''} class="w-4 h-4 accent-emerald-600"></label></div>
        <p id="editorTotpHint" class="mt-1 text-[11px] theme-text-muted"></p>
        <input type="text" data-field-key="totp" id="editorField-totp" value="${v}" placeholder="${ph}" aria-describedby="editorTotpError" autocomplete="off" spellcheck="false" class="${on ? '' : 'hidden '}theme-input w-full mt-2 rounded-lg px-2.5 py-1.5 font-mono">
        <p id="editorTotpError" class="field-error hidden"></p></div>`;
    }
    const label = `<span class="block theme-text-secondary mb-1">${escapeHtml(f.label)}</span>`;
    if (f.type === 'textarea') return `<label class="block">${label}<textarea data-field-key="${escapeHtml(f.key)}" rows="3" placeholder="${ph}" class="theme-input w-full rounded-lg px-2.5 py-1.5 font-mono">${v}</textarea></label>`;
    const chips = ACCOUNT_LIKE_KEYS.has(f.key) ? `<div class="identity-chips" data-target="editorField-${escapeHtml(f.key)}" data-scope="${f.key === 'email' ? 'emails' : f.key === 'phone' || f.key === 'mobile' ? 'phones' : 'all'}"></div>` : '';
    if (f.type === 'password') {
      // The generator link sits in the label row but follows the input in the tab order.
      return `<div class="relative"><label for="editorField-${escapeHtml(f.key)}" class="block theme-text-secondary mb-1 pr-28">${escapeHtml(f.label)}</label>
        <div class="relative"><input type="password" data-field-key="${escapeHtml(f.key)}" id="editorField-${escapeHtml(f.key)}" value="${v}" placeholder="${ph}" autocomplete="new-password" class="theme-input w-full rounded-lg pl-2.5 pr-8 py-1.5 font-mono">
        <button type="button" data-action="editor-eye" data-target="${escapeHtml(f.key)}" title="点击显示密码" class="absolute right-2 top-1/2 -translate-y-1/2 theme-text-muted">${iconHtml('eye', 'w-3.5 h-3.5')}</button></div>
        ${AUDITED_PASSWORD_KEYS.has(f.key) ? strengthMeterSlot(f.key) : ''}
        <button type="button" data-action="editor-generate" data-target="${escapeHtml(f.key)}" class="absolute right-0 top-0 text-blue-600">生成/换一个密码</button>
        <div class="mt-1 flex items-center gap-1 text-[10px] theme-text-muted">生成规则:${UNIFIED_RULES.map((r) => `<button type="button" data-action="editor-generate" data-target="${escapeHtml(f.key)}" data-rule="${r}" class="px-1.5 rounded theme-subtle theme-subtle-hover">${RULE_LABELS[r]}</button>`).join('')}</div></div>`;
    }
    return `<label class="block">${label}<input type="${f.type === 'url' ? 'url' : 'text'}" data-field-key="${escapeHtml(f.key)}" id="editorField-${escapeHtml(f.key)}" value="${v}" placeholder="${ph}" class="theme-input w-full rounded-lg px-2.5 py-1.5">${chips}</label>`;
  }).join('');
  if (chipRenderer) {
    for (const row of host.querySelectorAll<HTMLElement>('.identity-chips')) row.innerHTML = chipRenderer(row.dataset.target ?? '', row.dataset.scope ?? 'all');
  }
  updateTotpBlock();
  refreshStrengthMeters(host);
  renderPageIcons(byId(MODAL_ID)!);
}

function updateTotpBlock(): void {
  const sw = totpSwitch();
  if (!sw) return;
  const badge = byId('editorTotpBadge')!;
  badge.textContent = sw.checked ? '已开启' : '未开启';
  badge.className = `px-1.5 rounded text-[10px] ${sw.checked ? 'bg-emerald-500/15 text-emerald-600' : 'theme-subtle theme-text-muted'}`;
  byId('editorTotpHint')!.textContent = sw.checked ? '已启用动态口令验证，保存后将实时生成 6 位验证码' : '大多数账号仅需记录账号密码，无需开启双因子认证';
  byId('editorField-totp')?.classList.toggle('hidden', !sw.checked);
}

function setEye(input: HTMLInputElement, plain: boolean): void {
  input.type = plain ? 'text' : 'password';
  const eye = input.parentElement?.querySelector<HTMLElement>('[data-action="editor-eye"]');
  if (eye) {
    eye.title = plain ? '点击隐藏密码' : '点击显示密码';
    eye.innerHTML = iconHtml(plain ? 'eye-off' : 'eye', 'w-3.5 h-3.5');
    renderPageIcons(eye);
  }
}

export function fillGeneratedToField(fieldKey: string, rule?: string): void {
  if (rule) rememberedRule = rule;
  const input = byId<HTMLInputElement>(`editorField-${fieldKey}`);
  if (!input) return;
  input.value = generateByUnifiedRule(rememberedRule);
  setEye(input, true);
  updateStrengthMeter(input, true);
}

export function addCustomFieldRow(label = '', value = '', isSecret = false): void {
  const host = byId('editorCustomFields');
  if (!host) return;
  const row = document.createElement('div');
  row.className = 'custom-field-row flex items-center gap-1.5';
  row.innerHTML = `<input type="text" data-cf="label" placeholder="字段名 (如: 恢复码)" value="${escapeHtml(label)}" class="theme-input w-32 rounded-lg px-2 py-1">
    <div class="relative flex-1"><input type="${isSecret ? 'password' : 'text'}" data-cf="value" placeholder="字段内容" value="${escapeHtml(value)}" class="theme-input w-full rounded-lg pl-2 pr-7 py-1">
      <button type="button" data-action="cf-eye" class="${isSecret ? '' : 'hidden '}absolute right-1.5 top-1/2 -translate-y-1/2 theme-text-muted">${iconHtml('eye', 'w-3.5 h-3.5')}</button></div>
    <label class="flex items-center gap-1 whitespace-nowrap" title="详情页中掩码显示，复制后 30 秒自动清空剪贴板"><input type="checkbox" data-cf="secret" ${isSecret ? 'checked' : ''}>密文隐藏</label>
    <button type="button" data-action="cf-remove" class="px-1.5 text-rose-500">✕</button>`;
  host.appendChild(row);
  renderPageIcons(row);
}

export function collectCustomFieldsFromModal() {
  return keepCustomFieldRows([...document.querySelectorAll<HTMLElement>('#editorCustomFields .custom-field-row')].map((row) => ({
    label: row.querySelector<HTMLInputElement>('[data-cf="label"]')!.value,
    value: row.querySelector<HTMLInputElement>('[data-cf="value"]')!.value,
    isSecret: row.querySelector<HTMLInputElement>('[data-cf="secret"]')!.checked,
  })));
}

/** Marks an input as wrong with a message under it, or clears the mark ('' message). */
function setFieldError(inputId: string, errorId: string, message: string): void {
  const input = byId(inputId);
  const error = byId(errorId);
  if (input) {
    input.classList.toggle('is-invalid', !!message);
    if (message) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
  if (error) {
    error.textContent = message;
    error.classList.toggle('hidden', !message);
  }
}

function clearEditorErrors(): void {
  setFieldError('editorTitleInput', 'editorTitleError', '');
  setFieldError('editorField-totp', 'editorTotpError', '');
}

/** The first problem of the form, shown beside its field and focused; false when there is one. */
function validateEditorForm(): boolean {
  clearEditorErrors();
  const title = byId<HTMLInputElement>('editorTitleInput')!;
  if (!title.value.trim()) {
    setFieldError('editorTitleInput', 'editorTitleError', EDITOR_TEXTS.titleMissing);
    title.focus();
    showToast(EDITOR_TEXTS.titleMissing);
    return false;
  }
  const totp = byId<HTMLInputElement>('editorField-totp');
  const problem = totp && totpSwitch()?.checked ? totpKeyProblem(totp.value) : '';
  if (problem) {
    setFieldError('editorField-totp', 'editorTotpError', problem);
    totp!.focus();
    return false;
  }
  return true;
}

export async function saveNewItemSubmit(): Promise<void> {
  if (!validateEditorForm()) return;
  const title = byId<HTMLInputElement>('editorTitleInput')!.value;
  const typeId = byId<HTMLSelectElement>('editorTypeSelect')!.value;
  const type = findItemType(typeId);
  const fieldInputs: Record<string, string> = {};
  for (const { key, value } of currentInputs()) fieldInputs[key] = value;
  const form: EditorForm = {
    typeId, title, vault: byId<HTMLSelectElement>('newItemVaultSelect')!.value,
    fieldInputs, totpSwitchOn: !!totpSwitch()?.checked, customFields: collectCustomFieldsFromModal(),
    tagsText: byId<HTMLInputElement>('editorTagsInput')!.value, notes: byId<HTMLTextAreaElement>('editorNotesInput')!.value,
  };
  let itemId: string;
  const existing = editingItemId ? findVaultItem(editingItemId) : undefined;
  if (existing) {
    applyFormToItem(existing, type, form);
    itemId = existing.id;
  } else {
    const item = newItemFromForm(type, form);
    appState.vaultItems.unshift(item);
    itemId = item.id;
  }
  markItemsChanged([itemId]);
  appState.selectedItemId = itemId;
  const added = hooks?.absorbIdentities?.(itemId) ?? 0;
  closeNewItemModal();
  await hooks?.afterSave();
  const target = form.vault ? `「${getSpaceDisplayName(form.vault)}」` : '密码保险库';
  showToast(added > 0 ? `✅ 已保存到${target}，并自动归类 ${added} 项身份到常用身份库` : `✅ 凭据已加密保存至${target}`);
}

function onEditorClick(ev: Event): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'editor-cancel': closeNewItemModal(); break;
    case 'editor-save': void saveNewItemSubmit(); break;
    case 'editor-new-type': hooks?.createCustomType(); break;
    case 'editor-new-category': hooks?.openCategoryDialog(); break;
    case 'editor-add-custom': addCustomFieldRow(); break;
    case 'editor-generate': fillGeneratedToField(el.dataset.target!, el.dataset.rule); break;
    case 'editor-eye': {
      const input = byId<HTMLInputElement>(`editorField-${el.dataset.target}`);
      if (input) setEye(input, input.type === 'password');
      break;
    }
    case 'cf-eye': {
      const input = el.parentElement!.querySelector<HTMLInputElement>('[data-cf="value"]')!;
      input.type = input.type === 'password' ? 'text' : 'password';
      break;
    }
    case 'cf-remove': el.closest('.custom-field-row')?.remove(); break;
  }
}

const SINGLE_LINE_INPUTS = new Set(['text', 'password', 'url', 'email', 'tel', 'search']);

/** Enter in a single-line field saves, as the save button would. */
function onEditorKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Enter' || ev.isComposing || ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  const target = ev.target;
  if (!(target instanceof HTMLInputElement) || !SINGLE_LINE_INPUTS.has(target.type)) return;
  ev.preventDefault();
  void saveNewItemSubmit();
}

/** Typing into a marked field takes its mark away. */
function onEditorInput(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.type === 'password' || el.dataset.fieldKey) updateStrengthMeter(el);
  const id = el.id;
  if (id === 'editorTitleInput') setFieldError(id, 'editorTitleError', '');
  else if (id === 'editorField-totp') setFieldError(id, 'editorTotpError', '');
}

function onEditorChange(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.id === 'editorTypeSelect') onNewItemTypeChange(el.value);
  else if (el.id === 'editorTotpSwitch') {
    updateTotpBlock();
    if (el.checked) focusSoon('editorField-totp');
  } else if (el.dataset.cf === 'secret') {
    const row = el.closest('.custom-field-row')!;
    row.querySelector<HTMLInputElement>('[data-cf="value"]')!.type = el.checked ? 'password' : 'text';
    row.querySelector('[data-action="cf-eye"]')?.classList.toggle('hidden', !el.checked);
  }
}
