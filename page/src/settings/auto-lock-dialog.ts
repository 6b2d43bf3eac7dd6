// The auto-lock settings dialog ("自动锁屏时间设置") and the places that show
// the current setting.
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { hideModal, showModal } from '../util/modals';
import { showToast } from '../util/toast';
import {
  AUTO_LOCK_PRESET_MINUTES, autoLockButtonTexts, autoLockSavedToast, formatAutoLockBadgeText, readAutoLockSettings, saveAutoLockSettings,
} from './auto-lock-settings';

const MODAL_ID = 'autoLockSettingsModal';

export const AUTO_LOCK_OPTIONS: ReadonlyArray<{ minutes: (typeof AUTO_LOCK_PRESET_MINUTES)[number]; title: string; sub: string; tag: string }> = [
  { minutes: 1, title: '1 分钟', sub: '高敏公共场所 · 离开即锁', tag: '60s' },
  { minutes: 5, title: '5 分钟（推荐默认）', sub: '兼顾安全防护与日常使用', tag: '推荐' },
  { minutes: 15, title: '15 分钟', sub: '标准研发与运维办公节奏', tag: '15m' },
  { minutes: 30, title: '30 分钟', sub: '连续批量整理凭据时省心', tag: '30m' },
  { minutes: 60, title: '1 小时', sub: '固定私人书房或独立工位', tag: '1h' },
  { minutes: 240, title: '4 小时', sub: '半日长连接办公免重复输入', tag: '4h' },
  { minutes: 0, title: '从不自动锁屏', sub: '仅手动按 Ctrl+L 或关闭软件时锁定', tag: '常驻' },
];

const SWITCHES = [
  { id: 'autoLockOnMinimize', title: '窗口最小化时立即锁定保险库', sub: '点击顶栏最小化按钮收起窗口时，立即清空解密内存并锁定' },
  { id: 'autoLockOnSessionLock', title: '屏幕锁定或系统休眠时立即锁定保险库', sub: '桌面锁屏、合上笔记本或系统进入休眠时，立即清空解密内存并锁定' },
] as const;

let afterSave: () => void = () => undefined;
/** Saving counts as activity; the idle timer registers how. */
export function onAutoLockSettingsSaved(fn: () => void): void {
  afterSave = fn;
}

function markup(): string {
  const options = AUTO_LOCK_OPTIONS.map((o) => `<label class="auto-lock-option flex items-center gap-3 px-3 py-2 rounded-xl border theme-border cursor-pointer theme-subtle-hover">
      <input type="radio" name="autoLockMinutes" value="${o.minutes}" class="w-4 h-4 accent-blue-600 shrink-0">
      <span class="flex-1 min-w-0"><span class="block text-xs font-semibold theme-text">${escapeHtml(o.title)}</span>
        <span class="block text-[11px] theme-text-muted">${escapeHtml(o.sub)}</span></span>
      <span class="shrink-0 px-1.5 rounded text-[10px] theme-subtle theme-text-secondary">${escapeHtml(o.tag)}</span></label>`).join('');
  const switches = SWITCHES.map((s) => `<label class="flex items-start gap-3 px-3 py-2 rounded-xl theme-subtle cursor-pointer">
      <input type="checkbox" id="${s.id}" class="mt-0.5 w-4 h-4 accent-emerald-600 shrink-0">
      <span><span class="block text-xs font-semibold theme-text">${escapeHtml(s.title)}</span>
        <span class="block text-[11px] theme-text-muted">${escapeHtml(s.sub)}</span></span></label>`).join('');
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:380" data-action="auto-lock-backdrop">
  <div class="theme-modal theme-text w-[440px] max-w-[94vw] max-h-[92vh] overflow-y-auto rounded-2xl border theme-border shadow-2xl p-5" role="dialog" aria-modal="true" aria-labelledby="autoLockTitle">
    <div class="flex items-start gap-3 mb-3">
      <span class="w-9 h-9 rounded-lg bg-blue-500/15 text-blue-600 dark:text-blue-400 flex items-center justify-center shrink-0">${iconHtml('timer', 'w-4 h-4')}</span>
      <div class="flex-1"><h3 id="autoLockTitle" class="font-bold text-sm">自动锁屏时间设置</h3>
        <p class="text-[11px] theme-text-muted">离开设备无操作达设定时长后，自动擦除内存明文并锁定保险库</p></div>
      <button type="button" data-action="auto-lock-close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div role="radiogroup" aria-label="自动锁屏时间" class="space-y-1.5">${options}</div>
    <div class="mt-3 space-y-1.5">${switches}</div>
    <div class="mt-4 flex justify-end gap-2">
      <button type="button" data-action="auto-lock-close" class="px-4 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">取消</button>
      <button type="button" data-action="auto-lock-save" id="autoLockSaveBtn" class="px-4 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">保存设置</button>
    </div>
  </div></div>`;
}

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, markup, { click: onClick, change: onChange });
}

function chosenMinutes(): number {
  const checked = document.querySelector<HTMLInputElement>(`#${MODAL_ID} input[name="autoLockMinutes"]:checked`);
  return checked ? Number(checked.value) : readAutoLockSettings().autoLockMinutes;
}

function markChosen(): void {
  document.querySelectorAll<HTMLElement>(`#${MODAL_ID} .auto-lock-option`).forEach((label) => {
    const on = label.querySelector<HTMLInputElement>('input')!.checked;
    label.classList.toggle('border-blue-500', on);
    label.classList.toggle('theme-accent-soft', on);
  });
}

/** Chooses an option in the open dialog (saved only by "保存设置"). */
export function selectAutoLockMinutesOption(minutes: number): void {
  const input = document.querySelector<HTMLInputElement>(`#${MODAL_ID} input[name="autoLockMinutes"][value="${minutes}"]`);
  if (input) input.checked = true;
  markChosen();
}

export function openAutoLockSettingsModal(): void {
  const modal = ensureModal();
  const settings = readAutoLockSettings();
  const preset = AUTO_LOCK_OPTIONS.some((o) => o.minutes === settings.autoLockMinutes);
  document.querySelectorAll<HTMLInputElement>(`#${MODAL_ID} input[name="autoLockMinutes"]`).forEach((i) => { i.checked = false; });
  if (preset) selectAutoLockMinutesOption(settings.autoLockMinutes);
  else markChosen();
  byId<HTMLInputElement>('autoLockOnMinimize')!.checked = settings.lockOnMinimize;
  byId<HTMLInputElement>('autoLockOnSessionLock')!.checked = settings.lockOnSessionLock;
  showModal(modal, closeAutoLockSettingsModal);
  const focusTarget = document.querySelector<HTMLInputElement>(`#${MODAL_ID} input[name="autoLockMinutes"]:checked`)
    ?? document.querySelector<HTMLInputElement>(`#${MODAL_ID} input[name="autoLockMinutes"]`);
  if (focusTarget) {
    focusTarget.id ||= 'autoLockFirstChoice';
    focusSoon(focusTarget.id);
  }
}

export function closeAutoLockSettingsModal(): void {
  hideModal(byId(MODAL_ID));
}

export function saveAutoLockSettingsFromModal(): void {
  const saved = saveAutoLockSettings({
    autoLockMinutes: chosenMinutes(),
    lockOnMinimize: !!byId<HTMLInputElement>('autoLockOnMinimize')?.checked,
    lockOnSessionLock: !!byId<HTMLInputElement>('autoLockOnSessionLock')?.checked,
  });
  afterSave();
  closeAutoLockSettingsModal();
  refreshAutoLockUI();
  showToast(autoLockSavedToast(saved));
}

/** Redraws every place showing the setting: the sidebar button and any badge marked data-auto-lock-badge. */
export function refreshAutoLockUI(): void {
  const settings = readAutoLockSettings();
  const button = byId('sidebarAutoLock');
  if (button) {
    const texts = autoLockButtonTexts(settings);
    button.textContent = texts.label;
    button.title = texts.tooltip;
  }
  document.querySelectorAll<HTMLElement>('[data-auto-lock-badge]').forEach((badge) => {
    badge.textContent = formatAutoLockBadgeText(settings.autoLockMinutes);
  });
}

function onClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'auto-lock-backdrop':
      if (target === el) closeAutoLockSettingsModal();
      break;
    case 'auto-lock-close': closeAutoLockSettingsModal(); break;
    case 'auto-lock-save': saveAutoLockSettingsFromModal(); break;
  }
}

function onChange(ev: Event): void {
  if ((ev.target as HTMLInputElement).name === 'autoLockMinutes') markChosen();
}
