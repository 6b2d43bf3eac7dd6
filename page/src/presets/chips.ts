// One-click identity chips under account fields: a click writes the value
// into the field as if typed. One delegated listener serves every chip row.
import { escapeHtml } from '../util/escape';
import { showToast } from '../util/toast';
import { appState } from '../vault/model';
import { getDesktopIdentityPresetsTotal, identityChipEntries, type ChipScope } from './presets';

export const CHIP_TEXTS = {
  filled: (value: string) => `⚡ 已填入常用身份: ${value}`,
  none: '🪪 尚未配置常用邮箱/手机/账号',
  configure: '＋ 前往配置',
  manage: '管理',
};

export function renderIdentityQuickChipsHtml(targetInputId: string, scope: ChipScope, showManageLink: boolean): string {
  const target = escapeHtml(targetInputId);
  if (getDesktopIdentityPresetsTotal() === 0) {
    if (!showManageLink) return '';
    return `<div class="identity-chip-row mt-1 flex flex-wrap items-center gap-1 text-[11px] theme-text-muted">${CHIP_TEXTS.none}
      <button type="button" data-identity-manage class="text-blue-600 hover:underline">${CHIP_TEXTS.configure}</button></div>`;
  }
  const chips = identityChipEntries(appState.identityPresets, scope);
  if (!chips.length && !showManageLink) return '';
  const chipHtml = chips.map((c) => {
    const tone = c.isDefault ? 'border-emerald-500/60 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300' : 'theme-border theme-subtle-hover theme-text-secondary';
    return `<button type="button" data-identity-chip data-target="${target}" data-value="${escapeHtml(c.value)}" title="${escapeHtml(c.value)}"
      class="max-w-[220px] truncate px-1.5 py-0.5 rounded-md border text-[11px] ${tone}">${c.icon} ${escapeHtml(c.value)}${c.label ? `<span class="opacity-70">·${escapeHtml(c.label)}</span>` : ''}</button>`;
  }).join('');
  const manage = showManageLink ? `<button type="button" data-identity-manage class="px-1 text-[11px] text-blue-600 hover:underline">${CHIP_TEXTS.manage}</button>` : '';
  return `<div class="identity-chip-row mt-1 flex flex-wrap items-center gap-1">${chipHtml}${manage}</div>`;
}

/** Writes the value as the user's own input and lets the field's listeners know. */
export function fillIdentityChipToInput(inputId: string, value: string): void {
  const input = document.getElementById(inputId) as HTMLInputElement | null;
  if (!input) return;
  input.value = value;
  input.dataset.userFilled = '1';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus();
  showToast(CHIP_TEXTS.filled(value));
}

let openManager: () => void = () => {};

/** One listener for every chip on the page; `manage` opens the identity centre. */
export function mountIdentityChips(manage: () => void): void {
  openManager = manage;
  document.addEventListener('click', (ev) => {
    const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-identity-chip], [data-identity-manage]');
    if (!el) return;
    ev.preventDefault();
    if (el.hasAttribute('data-identity-manage')) return openManager();
    fillIdentityChipToInput(el.dataset.target ?? '', el.dataset.value ?? '');
  });
}
