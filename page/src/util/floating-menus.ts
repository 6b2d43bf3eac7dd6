// Floating menus (the item context menu, the category pop-over, the shortcut
// guide): one open at a time, placed inside the window, closed by a click
// outside, Escape, the window losing focus or being resized.

export const FLOATING_MENU_MARGIN = 10;

interface OpenMenu {
  el: HTMLElement;
  returnFocus: Element | null;
  /** The control that opened the menu: pressing it again toggles instead of reopening. */
  anchor: HTMLElement | null;
}

let open: OpenMenu | null = null;
const closers: Array<() => void> = [];
let listening = false;

/** Other floating parts (drop-downs of their own) close along with the menus. */
export function onCloseFloatingMenus(fn: () => void): void {
  closers.push(fn);
}

export function isFloatingMenuOpen(): boolean {
  return !!open && open.el.isConnected;
}

export function openFloatingMenuElement(): HTMLElement | null {
  return isFloatingMenuOpen() ? open!.el : null;
}

/** Removes the open menu; the focus returns to where it was when `restoreFocus` is set. */
export function closeAllVaultFloatingMenus(restoreFocus = false): void {
  const closing = open;
  open = null;
  if (closing) {
    const hadFocus = closing.el.contains(document.activeElement);
    closing.el.remove();
    if ((restoreFocus || hadFocus) && closing.returnFocus instanceof HTMLElement && closing.returnFocus.isConnected) {
      closing.returnFocus.focus({ preventScroll: true });
    }
  }
  closers.forEach((fn) => fn());
}

/** Places `menu` at (x, y), moved inside the window with a margin on every side. */
export function positionFloatingMenuInViewport(menu: HTMLElement, x: number, y: number): void {
  menu.style.left = '0px';
  menu.style.top = '0px';
  const { width, height } = menu.getBoundingClientRect();
  const maxX = window.innerWidth - width - FLOATING_MENU_MARGIN;
  const maxY = window.innerHeight - height - FLOATING_MENU_MARGIN;
  menu.style.left = `${Math.max(FLOATING_MENU_MARGIN, Math.min(x, maxX))}px`;
  menu.style.top = `${Math.max(FLOATING_MENU_MARGIN, Math.min(y, maxY))}px`;
}

function listenOnce(): void {
  if (listening) return;
  listening = true;
  document.addEventListener('mousedown', (ev) => {
    const target = ev.target as Node;
    if (open && !open.el.contains(target) && !open.anchor?.contains(target)) closeAllVaultFloatingMenus();
  }, true);
  window.addEventListener('blur', () => closeAllVaultFloatingMenus());
  window.addEventListener('resize', () => closeAllVaultFloatingMenus());
}

/**
 * Shows `menu` as the one floating menu (closing any other) at (x, y). Its first
 * entry takes the focus when asked (a menu opened from the keyboard); ↑ and ↓
 * move between entries.
 */
export function showFloatingMenu(menu: HTMLElement, x: number, y: number, { focusFirst = true, anchor = null as HTMLElement | null } = {}): void {
  const returnFocus = document.activeElement;
  closeAllVaultFloatingMenus();
  listenOnce();
  menu.classList.add('fixed');
  menu.style.zIndex = '400';
  menu.setAttribute('role', menu.getAttribute('role') ?? 'menu');
  document.body.appendChild(menu);
  positionFloatingMenuInViewport(menu, x, y);
  open = { el: menu, returnFocus, anchor };
  menu.addEventListener('keydown', onMenuKey);
  if (focusFirst) menu.querySelector<HTMLElement>('button:not([disabled]), [tabindex="0"]')?.focus({ preventScroll: true });
}

function onMenuKey(ev: KeyboardEvent): void {
  if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
  const menu = ev.currentTarget as HTMLElement;
  const entries = [...menu.querySelectorAll<HTMLElement>('button:not([disabled])')];
  if (!entries.length) return;
  ev.preventDefault();
  ev.stopPropagation();
  const at = entries.indexOf(document.activeElement as HTMLElement);
  const next = ev.key === 'ArrowDown' ? (at + 1) % entries.length : (at - 1 + entries.length) % entries.length;
  entries[next].focus();
}
