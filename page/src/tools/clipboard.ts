// The copy service: every copy of the page goes through copyToClipboard.
// Sensitive values are wiped from the clipboard 30 s after the last such
// copy, with a countdown bar in the bottom-right status stack. Inside the host the
// system clipboard is the host's: the engine may refuse a write without a user
// gesture (the timed clearing has none), and only the host can mark a secret for
// clipboard managers and leave a later copy of the user's alone.
import { hasHost, invoke } from '../app/host';
import { showToast } from '../util/toast';
import { iconHtml, renderPageIcons } from '../util/icons';

export const SENSITIVE_CLEAR_MS = 30000;
const COUNTDOWN_TICK_MS = 250;
const BUTTON_FEEDBACK_MS = 1400;

export const CLIPBOARD_TEXTS = {
  copied: '✓ 已复制到剪贴板！',
  sensitiveCopied: '🔐 敏感机密已复制！30 秒后将自动安全清零剪贴板',
  sensitiveExpired: '🛡️ 敏感剪贴板已到期自动安全清零',
  sensitiveClearedNow: '🛡️ 已立即安全擦除系统剪贴板中的敏感机密',
  barTitle: '敏感剪贴板保护中 · ',
  barSuffix: ' 后自动清零',
  clearNow: '立即擦除',
};

/** Countdown bar figures for `remainingMs` left. */
export function clipboardCountdown(remainingMs: number): { seconds: number; percent: number } {
  const rem = Math.max(0, remainingMs);
  const percent = Math.min(100, Math.max(3, Math.round((rem / SENSITIVE_CLEAR_MS) * 100)));
  return { seconds: Math.ceil(rem / 1000), percent };
}

let clearTimer: ReturnType<typeof setTimeout> | null = null;
let tickTimer: ReturnType<typeof setInterval> | null = null;
let sensitiveExpiresAt = 0;
// Which route put the last secret on the clipboard: it is also the one that clears it.
let sensitiveRoute: 'host' | 'page' = 'page';
const buttonRestore = new WeakMap<HTMLElement, { html: string; timer: ReturnType<typeof setTimeout> }>();

async function writePageClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    /* fall back to the selection route below */
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  } catch {
    return false;
  }
}

/** Writes through the host where there is one, else through the page; answers the route taken. */
async function writeClipboardText(text: string, sensitive: boolean): Promise<'host' | 'page' | null> {
  if (hasHost()) {
    try {
      await invoke('clipboard_write_text', { text, sensitive });
      return 'host';
    } catch {
      /* a host without the command, or no clipboard: the page's own route */
    }
  }
  return (await writePageClipboard(text)) ? 'page' : null;
}

/** Empties the clipboard of the last secret; through the host only while it still holds it. */
async function clearSensitiveClipboard(): Promise<void> {
  if (sensitiveRoute === 'host') {
    await invoke('clipboard_clear_sensitive').catch(() => undefined);
    return;
  }
  await writePageClipboard('');
}

function flashButton(btn: HTMLElement): void {
  const prior = buttonRestore.get(btn);
  if (prior) clearTimeout(prior.timer);
  const html = prior ? prior.html : btn.innerHTML;
  const copiedText = btn.dataset.copiedText;
  if (copiedText) btn.textContent = copiedText;
  else {
    btn.innerHTML = iconHtml('check', 'w-4 h-4 text-emerald-500');
    renderPageIcons(btn);
  }
  const timer = setTimeout(() => {
    btn.innerHTML = html;
    buttonRestore.delete(btn);
  }, BUTTON_FEEDBACK_MS);
  buttonRestore.set(btn, { html, timer });
}

/** The bottom-right stack of status bars (relay copy, clipboard countdown). */
export function statusStack(): HTMLElement {
  let stack = document.getElementById('appStatusStack');
  if (!stack) {
    stack = document.createElement('div');
    stack.id = 'appStatusStack';
    stack.className = 'fixed right-4 bottom-4 flex flex-col gap-2 items-end pointer-events-none';
    stack.style.zIndex = '2550';
    document.body.appendChild(stack);
  }
  return stack;
}

function countdownBar(): HTMLElement {
  let bar = document.getElementById('clipboardCountdownBar');
  if (!bar) {
    bar = document.createElement('div');
    bar.id = 'clipboardCountdownBar';
    bar.className = 'hidden pointer-events-auto w-72 rounded-xl border theme-border theme-modal shadow-xl px-3 py-2 text-xs theme-text';
    bar.innerHTML = `<div class="flex items-center gap-2">
      <span>🔐</span>
      <span class="flex-1">${CLIPBOARD_TEXTS.barTitle}<b id="clipboardCountdownSec" class="text-rose-500">30s</b>${CLIPBOARD_TEXTS.barSuffix}</span>
      <button type="button" data-action="clipboard-clear-now" class="px-2 py-0.5 rounded-md bg-rose-500/15 text-rose-600 dark:text-rose-400 hover:bg-rose-500/25 font-semibold">${CLIPBOARD_TEXTS.clearNow}</button>
    </div>
    <div class="mt-1.5 h-1 rounded-full theme-subtle overflow-hidden"><div id="clipboardCountdownProgress" class="h-full bg-rose-500 transition-all" style="width:100%"></div></div>`;
    bar.addEventListener('click', (ev) => {
      if ((ev.target as HTMLElement).closest('[data-action="clipboard-clear-now"]')) void clearSensitiveClipboardNow(false);
    });
    statusStack().appendChild(bar);
  }
  return bar;
}

function refreshCountdown(): void {
  const bar = countdownBar();
  const remaining = sensitiveExpiresAt - Date.now();
  if (remaining <= 0) {
    bar.classList.add('hidden');
    return;
  }
  const { seconds, percent } = clipboardCountdown(remaining);
  bar.classList.remove('hidden');
  const sec = document.getElementById('clipboardCountdownSec');
  if (sec) sec.textContent = `${seconds}s`;
  const progress = document.getElementById('clipboardCountdownProgress');
  if (progress) progress.style.width = `${percent}%`;
}

function stopSensitiveTimers(): void {
  if (clearTimer) clearTimeout(clearTimer);
  if (tickTimer) clearInterval(tickTimer);
  clearTimer = null;
  tickTimer = null;
  sensitiveExpiresAt = 0;
  document.getElementById('clipboardCountdownBar')?.classList.add('hidden');
}

/**
 * Copies `text`. A sensitive copy (re)starts the 30-second clearing, so two
 * secrets copied 20 s apart are cleared 30 s after the second one.
 */
export async function copyToClipboard(text: unknown, isSensitive = false, btnEl?: HTMLElement | null, silent = false): Promise<boolean> {
  const value = text == null ? '' : String(text);
  const route = await writeClipboardText(value, isSensitive);
  if (btnEl) flashButton(btnEl);
  if (isSensitive) {
    if (route) sensitiveRoute = route;
    if (clearTimer) clearTimeout(clearTimer);
    if (tickTimer) clearInterval(tickTimer);
    sensitiveExpiresAt = Date.now() + SENSITIVE_CLEAR_MS;
    clearTimer = setTimeout(() => {
      stopSensitiveTimers();
      void clearSensitiveClipboard();
      if (!silent) showToast(CLIPBOARD_TEXTS.sensitiveExpired);
    }, SENSITIVE_CLEAR_MS);
    tickTimer = setInterval(refreshCountdown, COUNTDOWN_TICK_MS);
    refreshCountdown();
    if (!silent) showToast(CLIPBOARD_TEXTS.sensitiveCopied);
  } else if (!silent) {
    showToast(CLIPBOARD_TEXTS.copied);
  }
  return route !== null;
}

export async function clearSensitiveClipboardNow(silent = false): Promise<void> {
  stopSensitiveTimers();
  await clearSensitiveClipboard();
  if (!silent) showToast(CLIPBOARD_TEXTS.sensitiveClearedNow);
}

/** Copies the value a button carries in data-copy-value. */
export function copyFromDataset(btn: HTMLElement, isSensitive = false): Promise<boolean> {
  return copyToClipboard(btn.dataset.copyValue ?? '', isSensitive, btn);
}

/** Seconds left before the sensitive clipboard is wiped, 0 when none is pending. */
export function sensitiveClipboardRemainingMs(): number {
  return sensitiveExpiresAt ? Math.max(0, sensitiveExpiresAt - Date.now()) : 0;
}
