// The stack of open dialogs. A dialog shown through showModal closes with
// Escape (its own close runs, so it discards or cancels as it would by its
// button), keeps Tab inside itself, and hands the focus back to where it was
// when it closes. Shortcuts treat any open dialog as blocking.

interface OpenModal {
  el: HTMLElement;
  close: () => void;
  returnFocus: Element | null;
}

const stack: OpenModal[] = [];

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])',
].join(',');

function isShown(el: HTMLElement): boolean {
  return el.isConnected && !el.classList.contains('hidden') && el.getClientRects().length > 0;
}

/**
 * Shows `el` (removes "hidden", adds `display` when given) as the topmost dialog;
 * `close` is what Escape does. Showing an open dialog again keeps its place and focus.
 */
export function showModal(el: HTMLElement, close: () => void, display?: string): void {
  el.classList.remove('hidden');
  if (display) el.classList.add(display);
  const open = stack.find((m) => m.el === el);
  if (open) {
    open.close = close;
    return;
  }
  const active = document.activeElement;
  stack.push({ el, close, returnFocus: active && active !== document.body ? active : null });
}

/** Hides `el`; the focus goes back to where it was before the dialog opened. */
export function hideModal(el: HTMLElement | null, display?: string): void {
  if (!el) return;
  el.classList.add('hidden');
  if (display) el.classList.remove(display);
  const index = stack.findIndex((m) => m.el === el);
  if (index < 0) return;
  const [closed] = stack.splice(index, 1);
  // Only when the focus was inside the dialog: a dialog closing under another keeps that one's focus.
  const focus = document.activeElement;
  const focusInside = !focus || focus === document.body || el.contains(focus);
  if (focusInside && closed.returnFocus instanceof HTMLElement && closed.returnFocus.isConnected) {
    closed.returnFocus.focus({ preventScroll: true });
  }
}

/** `el` is open as a dialog (false for a dialog never built). */
export function isModalOpen(el: HTMLElement | null): boolean {
  return !!el && stack.some((m) => m.el === el && isShown(m.el));
}

export function isAnyModalOpen(): boolean {
  return stack.some((m) => isShown(m.el));
}

/** Closes the topmost dialog as its own close would; false when none is open. */
export function closeTopModal(): boolean {
  for (let i = stack.length - 1; i >= 0; i--) {
    const top = stack[i];
    if (!isShown(top.el)) {
      stack.splice(i, 1);
      continue;
    }
    top.close();
    // A close that did not hide its dialog (a busy one, say) still leaves the stack consistent.
    if (!isShown(top.el)) hideModal(top.el);
    return true;
  }
  return false;
}

/** Closes every open dialog, topmost first, each as its own close would. */
export function closeAllModals(): void {
  for (let guard = stack.length + 1; guard > 0 && closeTopModal(); guard--);
}

/** Keeps Tab and Shift+Tab inside the topmost dialog. */
export function trapTabInTopModal(ev: KeyboardEvent): void {
  const top = [...stack].reverse().find((m) => isShown(m.el));
  if (!top || ev.key !== 'Tab') return;
  const focusable = [...top.el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => e.getClientRects().length > 0);
  if (!focusable.length) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = document.activeElement;
  if (!top.el.contains(active)) {
    ev.preventDefault();
    first.focus();
  } else if (ev.shiftKey && active === first) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && active === last) {
    ev.preventDefault();
    first.focus();
  }
}
