// The generator dialog: random characters, word phrases and PINs, with
// presets, an entropy estimate, a cracking-time label and a session history.
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { hideModal, isModalOpen, showModal } from '../util/modals';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { copyToClipboard } from './clipboard';
import { showStrengthVerdict } from '../audit/strength-meter';
import { formatClockTime } from '../util/time';
import {
  crackTimeLabel, entropyBadgeText, entropyTone, EntropyTone, generatePassphrase, generatePin, generateStrongPassword, GenHistoryEntry,
  phraseModeBits, pinModeBits, pushGenHistory, randomModeBits, roundBits,
} from './generator';

export type GenMode = 'random' | 'phrase' | 'pin';
export type GenPreset = 'strong' | 'alnum' | 'phrase' | 'pin6';

const GEN_MODES: ReadonlyArray<{ id: GenMode; label: string }> = [
  { id: 'random', label: '🎲 随机强密码' },
  { id: 'phrase', label: '📖 易记词组' },
  { id: 'pin', label: '🔢 安全 PIN 码' },
];
const GEN_PRESETS: ReadonlyArray<{ id: GenPreset; label: string }> = [
  { id: 'strong', label: '🔐 强密(含符号)' },
  { id: 'alnum', label: '🔤 字母+数字' },
  { id: 'phrase', label: '📖 易记词组' },
  { id: 'pin6', label: '🔢 6位数字' },
];
const PHRASE_SEPARATORS: ReadonlyArray<{ value: string; label: string }> = [
  { value: '-', label: '连字符 (-)' },
  { value: '_', label: '下划线 (_)' },
  { value: '.', label: '句号 (.)' },
  { value: ' ', label: '空格 ( )' },
];
const TONE_CLASSES: Record<EntropyTone, string> = {
  emerald: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
  blue: 'bg-blue-500/10 text-blue-600 dark:text-blue-400',
  amber: 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
  rose: 'bg-rose-500/10 text-rose-600 dark:text-rose-400',
};
const DEFAULTS = { length: 18, phraseCount: 4, pinLength: 6, separator: '-' };
const MODAL_ID = 'generatorModal';

let currentGenMode: GenMode = 'random';
let genHistoryList: GenHistoryEntry[] = [];


function checkbox(id: string, label: string): string {
  return `<label class="flex items-center gap-2 text-xs theme-text-secondary cursor-pointer">
    <input type="checkbox" id="${id}" checked class="w-4 h-4 accent-blue-600"> ${label}</label>`;
}

function slider(id: string, valId: string, label: string, min: number, max: number, value: number): string {
  return `<div>
    <div class="flex justify-between text-xs theme-text-secondary mb-1"><span>${label}</span><b id="${valId}" class="theme-text">${value}</b></div>
    <input type="range" id="${id}" min="${min}" max="${max}" value="${value}" class="w-full accent-blue-600">
  </div>`;
}

function modalMarkup(): string {
  const tabs = GEN_MODES.map((m) => `<button type="button" data-action="gen-mode" data-mode="${m.id}" id="genTab-${m.id}"
      class="flex-1 py-1.5 rounded-lg text-xs font-semibold">${m.label}</button>`).join('');
  const presets = GEN_PRESETS.map((p) => `<button type="button" data-action="gen-preset" data-preset="${p.id}"
      class="px-2 py-1 rounded-md text-[11px] theme-subtle theme-subtle-hover theme-text-secondary">${p.label}</button>`).join('');
  const seps = PHRASE_SEPARATORS.map((s) => `<option value="${escapeHtml(s.value)}">${s.label}</option>`).join('');
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center" style="z-index:380" data-action="gen-backdrop">
  <div class="theme-modal theme-text w-[460px] max-w-[94vw] rounded-2xl border theme-border shadow-2xl p-5" role="dialog" aria-modal="true">
    <div class="flex items-center gap-2 mb-3">
      <span class="w-8 h-8 rounded-lg bg-blue-500/15 text-blue-600 dark:text-blue-400 flex items-center justify-center">${iconHtml('wand-2')}</span>
      <h3 class="flex-1 font-bold text-sm">三模式高熵密码生成器</h3>
      <button type="button" data-action="gen-close" class="p-1 rounded-md theme-subtle-hover theme-text-muted" title="关闭">${iconHtml('x')}</button>
    </div>
    <div class="flex flex-wrap items-center gap-1.5 mb-3"><span class="text-[11px] theme-text-muted">快捷规则:</span>${presets}</div>
    <div class="flex gap-1 p-1 rounded-xl theme-subtle mb-3">${tabs}</div>
    <div class="rounded-xl border theme-border theme-card p-3 mb-3">
      <div class="flex items-center gap-2">
        <div id="genResultText" class="flex-1 font-mono text-base break-all select-text theme-text">••••••••••••••••••</div>
        <button type="button" data-action="gen-refresh" title="重新生成" class="p-1.5 rounded-lg theme-subtle-hover theme-text-secondary">${iconHtml('refresh-cw')}</button>
        <button type="button" data-action="gen-copy" id="genCopyBtn" title="复制密码 (30秒后自动擦除剪贴板)" data-copied-text="✓ 已复制"
          class="px-2.5 py-1 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">复制</button>
      </div>
      <div class="mt-2 pt-2 border-t theme-border flex justify-between gap-2 text-[11px]">
        <span id="genEntropyBadge" class="px-2 py-0.5 rounded-md">信息熵: -- bits</span>
        <span id="genCrackTimeBadge" class="px-2 py-0.5 rounded-md">预计破解: --</span>
      </div>
      <div class="mt-1.5 text-[11px] theme-text-muted">模式识别评估：<span id="genStrengthVerdict"></span></div>
    </div>
    <div id="genPanel-random" class="space-y-2.5">
      ${slider('genLengthSlider', 'genLenVal', '密码长度', 8, 64, DEFAULTS.length)}
      <div class="grid grid-cols-2 gap-2">
        ${checkbox('genOptUpper', '大写字母 (A-Z)')}${checkbox('genOptLower', '小写字母 (a-z)')}
        ${checkbox('genOptNumbers', '数字 (0-9)')}${checkbox('genOptSymbols', '特殊符号 (!@#$%^&*)')}
      </div>
      ${checkbox('genOptNoAmbiguous', '排除易混淆字符 (i, l, 1, L, o, 0, O)')}
    </div>
    <div id="genPanel-phrase" class="space-y-2.5 hidden">
      ${slider('genPhraseCount', 'genPhraseCountVal', '词组单词数 (3~8词)', 3, 8, DEFAULTS.phraseCount)}
      <label class="flex items-center gap-2 text-xs theme-text-secondary">分隔符
        <select id="genPhraseSep" class="theme-input rounded-md px-2 py-1 text-xs">${seps}</select></label>
      <div class="grid grid-cols-2 gap-2">${checkbox('genPhraseCap', '首字母大写 (TitleCase)')}${checkbox('genPhraseNum', '末尾附加随机数字')}</div>
    </div>
    <div id="genPanel-pin" class="space-y-2.5 hidden">
      ${slider('genPinLengthSlider', 'genPinLenVal', 'PIN 码位数 (4~12位)', 4, 12, DEFAULTS.pinLength)}
    </div>
    <div class="mt-4">
      <div class="flex items-center justify-between mb-1.5">
        <span class="text-xs font-semibold theme-text-secondary">最近生成记录 (本次会话)</span>
        <button type="button" data-action="gen-history-clear" class="text-[11px] theme-text-muted hover:text-rose-500">清空</button>
      </div>
      <div id="genHistoryList" class="space-y-1 max-h-40 overflow-y-auto"></div>
    </div>
  </div>
</div>`;
}

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, () => modalMarkup(), { click: onModalClick, input: onModalInput, change: onModalChange });
}

function onModalClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'gen-backdrop':
      if (target === el) closeGeneratorModal();
      break;
    case 'gen-close': closeGeneratorModal(); break;
    case 'gen-mode': switchGenMode(el.dataset.mode as GenMode); break;
    case 'gen-preset': applyDesktopGenPreset(el.dataset.preset as GenPreset); break;
    case 'gen-refresh': regenerateQuickPassword(); break;
    case 'gen-copy': void copyGeneratedPassword(); break;
    case 'gen-history-clear':
      genHistoryList = [];
      renderGenHistory();
      break;
    case 'gen-history-copy': {
      const entry = genHistoryList[Number(el.dataset.index)];
      if (entry) void copyToClipboard(entry.pwd, true, el);
      break;
    }
  }
}

function onModalInput(ev: Event): void {
  const id = (ev.target as HTMLElement).id;
  if (id === 'genLengthSlider') onGenLengthChange((ev.target as HTMLInputElement).value);
  else if (id === 'genPhraseCount') {
    setText('genPhraseCountVal', (ev.target as HTMLInputElement).value);
    regenerateQuickPassword();
  } else if (id === 'genPinLengthSlider') {
    setText('genPinLenVal', (ev.target as HTMLInputElement).value);
    regenerateQuickPassword();
  }
}

function onModalChange(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.type === 'checkbox' || el.id === 'genPhraseSep') regenerateQuickPassword();
}

function setText(id: string, text: string): void {
  const el = byId(id);
  if (el) el.textContent = text;
}

function numberOf(id: string, fallback: number): number {
  const v = parseInt(byId<HTMLInputElement>(id)?.value ?? '', 10);
  return Number.isFinite(v) ? v : fallback;
}

/** A missing box counts as ticked. */
function ticked(id: string): boolean {
  const el = byId<HTMLInputElement>(id);
  return el ? el.checked : true;
}

function setTicked(id: string, on: boolean): void {
  const el = byId<HTMLInputElement>(id);
  if (el) el.checked = on;
}

function setSlider(id: string, valId: string, value: number): void {
  const el = byId<HTMLInputElement>(id);
  if (el) el.value = String(value);
  setText(valId, String(value));
}

export function openGeneratorModal(): void {
  const modal = ensureModal();
  showModal(modal, closeGeneratorModal);
  markModeTabs();
  regenerateQuickPassword();
  focusSoon('genCopyBtn');
}

export function closeGeneratorModal(): void {
  hideModal(byId(MODAL_ID));
}

export function isGeneratorModalOpen(): boolean {
  return isModalOpen(byId(MODAL_ID));
}

function markModeTabs(): void {
  for (const m of GEN_MODES) {
    const tab = byId(`genTab-${m.id}`);
    const active = m.id === currentGenMode;
    tab?.classList.toggle('theme-card', active);
    tab?.classList.toggle('theme-accent', active);
    tab?.classList.toggle('theme-text-muted', !active);
    byId(`genPanel-${m.id}`)?.classList.toggle('hidden', !active);
  }
}

export function switchGenMode(mode: GenMode): void {
  currentGenMode = GEN_MODES.some((m) => m.id === mode) ? mode : 'random';
  markModeTabs();
  regenerateQuickPassword();
}

export function applyDesktopGenPreset(preset: GenPreset): void {
  ensureModal();
  if (preset === 'strong' || preset === 'alnum') {
    setSlider('genLengthSlider', 'genLenVal', preset === 'strong' ? 18 : 16);
    setTicked('genOptUpper', true);
    setTicked('genOptLower', true);
    setTicked('genOptNumbers', true);
    setTicked('genOptSymbols', preset === 'strong');
    switchGenMode('random');
  } else if (preset === 'phrase') {
    switchGenMode('phrase');
  } else if (preset === 'pin6') {
    setSlider('genPinLengthSlider', 'genPinLenVal', 6);
    switchGenMode('pin');
  }
}

export function onGenLengthChange(value: string | number): void {
  setText('genLenVal', String(value));
  regenerateQuickPassword();
}

export function regenerateQuickPassword(): void {
  let value = '';
  let bits = 0;
  if (currentGenMode === 'phrase') {
    const count = numberOf('genPhraseCount', DEFAULTS.phraseCount);
    const appendNumber = ticked('genPhraseNum');
    value = generatePassphrase({
      count, appendNumber, capitalize: ticked('genPhraseCap'),
      separator: byId<HTMLSelectElement>('genPhraseSep')?.value ?? DEFAULTS.separator,
    });
    bits = phraseModeBits(count, appendNumber);
  } else if (currentGenMode === 'pin') {
    const length = numberOf('genPinLengthSlider', DEFAULTS.pinLength);
    value = generatePin(length);
    bits = pinModeBits(length);
  } else {
    const length = numberOf('genLengthSlider', DEFAULTS.length);
    const c = { upper: ticked('genOptUpper'), lower: ticked('genOptLower'), digits: ticked('genOptNumbers'), symbols: ticked('genOptSymbols') };
    value = generateStrongPassword(length, c.upper, c.lower, c.digits, c.symbols, ticked('genOptNoAmbiguous'));
    bits = randomModeBits(length, c);
  }
  bits = roundBits(bits);
  setText('genResultText', value);
  setText('genEntropyBadge', entropyBadgeText(bits));
  setText('genCrackTimeBadge', crackTimeLabel(bits));
  showStrengthVerdict(byId('genStrengthVerdict'), value);
  for (const id of ['genEntropyBadge', 'genCrackTimeBadge']) {
    const badge = byId(id);
    if (badge) {
      badge.className = `px-2 py-0.5 rounded-md ${TONE_CLASSES[entropyTone(bits)]}`;
      badge.dataset.tone = entropyTone(bits);
    }
  }
  if (value) {
    genHistoryList = pushGenHistory(genHistoryList, value, formatClockTime(new Date()));
    renderGenHistory();
  }
}

export function renderGenHistory(): void {
  const list = byId('genHistoryList');
  if (!list) return;
  list.innerHTML = genHistoryList.map((e, i) => `<div class="flex items-center gap-2 px-2 py-1 rounded-md theme-subtle text-xs">
      <span class="flex-1 min-w-0 truncate font-mono theme-text">${escapeHtml(e.pwd)}</span>
      <span class="theme-text-muted">${escapeHtml(e.time)}</span>
      <button type="button" data-action="gen-history-copy" data-index="${i}" data-copied-text="✓" class="text-blue-600 dark:text-blue-400 hover:underline">复制</button>
    </div>`).join('');
}

export function copyGeneratedPassword(): Promise<boolean> {
  const value = (byId('genResultText')?.textContent ?? '').trim();
  return copyToClipboard(value, true, byId('genCopyBtn'));
}
