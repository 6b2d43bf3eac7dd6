// The one-line toast: each call replaces the text and restarts the timer.
export const TOAST_DURATION_MS = 2400;

let toastEl: HTMLElement | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;

export function showToast(msg?: unknown): void {
  if (!toastEl || !toastEl.isConnected) {
    toastEl = document.createElement('div');
    toastEl.id = 'app-toast';
    toastEl.setAttribute('role', 'status');
    toastEl.className = 'app-toast px-4 py-2.5 rounded-xl text-sm font-medium shadow-2xl';
    document.body.appendChild(toastEl);
  }
  toastEl.textContent = msg == null ? '' : String(msg);
  // Force a style flush so a hidden toast slides in rather than appearing.
  void toastEl.offsetWidth;
  toastEl.classList.add('is-visible');
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    toastEl?.classList.remove('is-visible');
    hideTimer = null;
  }, TOAST_DURATION_MS);
}
