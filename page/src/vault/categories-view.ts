// The create / edit dialog of ownership categories.
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { hideModal, showModal } from '../util/modals';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { appState } from './model';
import { CATEGORY_QUICK_FILLS, VAULT_AVAILABLE_ICONS, VAULT_COLORS_MAP } from './categories';

const MODAL_ID = 'vaultManageModal';
let editingId: string | null = null;
let draftColor = 'blue';
let draftIcon = 'briefcase';
let onSubmit: ((editId: string | null, draft: { name: string; sub: string; color: string; icon: string }) => Promise<boolean>) | null = null;

export function setCategorySubmit(fn: typeof onSubmit): void {
  onSubmit = fn;
}


function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, () => `<div class="modal-backdrop fixed inset-0 flex items-center justify-center" style="z-index:380">
  <div class="theme-modal theme-text w-[440px] max-w-[94vw] rounded-2xl border theme-border shadow-2xl p-5 text-xs space-y-3" role="dialog" aria-modal="true">
    <div class="flex items-center"><h3 id="vaultManageTitle" class="flex-1 font-bold text-sm"></h3>
      <button type="button" data-action="cat-close" class="p-1 theme-text-muted">${iconHtml('x')}</button></div>
    <div class="flex flex-wrap gap-1">${CATEGORY_QUICK_FILLS.map((q, i) => `<button type="button" data-action="cat-fill" data-index="${i}" class="px-2 py-0.5 rounded-md theme-subtle theme-subtle-hover">${escapeHtml(q.name)}</button>`).join('')}</div>
    <label class="block"><span class="block theme-text-secondary mb-1">分类名称 *</span><input id="vaultManageName" type="text" class="theme-input w-full rounded-lg px-2.5 py-1.5"></label>
    <label class="block"><span class="block theme-text-secondary mb-1">分类说明</span><input id="vaultManageSub" type="text" class="theme-input w-full rounded-lg px-2.5 py-1.5"></label>
    <div><span class="block theme-text-secondary mb-1">颜色</span><div id="vaultManageColors" class="flex gap-2"></div></div>
    <div><span class="block theme-text-secondary mb-1">图标</span><div id="vaultManageIcons" class="grid grid-cols-6 gap-1.5"></div></div>
    <div class="flex justify-end gap-2 pt-2">
      <button type="button" data-action="cat-close" class="px-4 py-1.5 rounded-lg theme-subtle theme-subtle-hover">取消</button>
      <button type="button" data-action="cat-save" id="vaultManageSave" class="px-4 py-1.5 rounded-lg bg-blue-600 text-white font-semibold">保存分类</button></div>
  </div></div>`, { click: onClick });
}

function drawPickers(): void {
  byId('vaultManageColors')!.innerHTML = Object.entries(VAULT_COLORS_MAP).map(([id, c]) => `<button type="button" data-action="cat-color" data-color="${id}" title="${c.label}"
    class="w-6 h-6 rounded-full ${c.solid} ${draftColor === id ? 'ring-2 ring-offset-2 ring-blue-500' : ''}"></button>`).join('');
  byId('vaultManageIcons')!.innerHTML = VAULT_AVAILABLE_ICONS.map((ic) => `<button type="button" data-action="cat-icon" data-icon="${ic.id}" title="${ic.label}"
    class="flex flex-col items-center gap-0.5 p-1.5 rounded-lg border ${draftIcon === ic.id ? 'border-blue-500 theme-accent-soft' : 'theme-border'}">${iconHtml(ic.id, 'w-4 h-4')}<span class="text-[9px]">${ic.label}</span></button>`).join('');
  renderPageIcons(byId(MODAL_ID)!);
}

/** Opens the dialog for `id`, or for a new category when `id` is null. */
export function openCategoryDialog(id: string | null): void {
  const modal = ensureModal();
  const cat = id ? appState.customVaults.find((c) => c.id === id) : undefined;
  editingId = cat ? cat.id : null;
  byId('vaultManageTitle')!.textContent = cat ? `编辑归属分类：${cat.name}` : '新建归属分类';
  byId<HTMLInputElement>('vaultManageName')!.value = cat?.name ?? '';
  byId<HTMLInputElement>('vaultManageSub')!.value = cat?.sub ?? '';
  draftColor = cat ? String(cat.color || 'blue') : 'blue';
  draftIcon = cat ? String(cat.icon || 'user') : 'briefcase';
  drawPickers();
  showModal(modal, closeCategoryDialog);
  focusSoon('vaultManageName');
}

export function closeCategoryDialog(): void {
  hideModal(byId(MODAL_ID));
}

export async function saveVaultManageSubmit(): Promise<void> {
  if (!onSubmit) return;
  const ok = await onSubmit(editingId, {
    name: byId<HTMLInputElement>('vaultManageName')!.value, sub: byId<HTMLInputElement>('vaultManageSub')!.value, color: draftColor, icon: draftIcon,
  });
  if (ok) closeCategoryDialog();
}

function onClick(ev: Event): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'cat-close': closeCategoryDialog(); break;
    case 'cat-save': void saveVaultManageSubmit(); break;
    case 'cat-color': draftColor = el.dataset.color!; drawPickers(); break;
    case 'cat-icon': draftIcon = el.dataset.icon!; drawPickers(); break;
    case 'cat-fill': {
      const q = CATEGORY_QUICK_FILLS[Number(el.dataset.index)];
      byId<HTMLInputElement>('vaultManageName')!.value = q.name;
      byId<HTMLInputElement>('vaultManageSub')!.value = q.sub;
      draftColor = q.color;
      draftIcon = q.icon;
      drawPickers();
      break;
    }
  }
}
