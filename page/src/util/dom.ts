// Small DOM helpers shared by the views.
import { renderPageIcons } from './icons';

export const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

type ModalListeners = { [K in keyof HTMLElementEventMap]?: (event: HTMLElementEventMap[K]) => void };

/** The hidden modal root with this id, built once from its markup with delegated listeners. */
export function ensureModalRoot(id: string, markup: () => string, listeners: ModalListeners): HTMLElement {
  const existing = byId(id);
  if (existing) return existing;
  const modal = document.createElement('div');
  modal.id = id;
  modal.className = 'hidden';
  modal.innerHTML = markup();
  document.body.appendChild(modal);
  for (const [type, listener] of Object.entries(listeners)) modal.addEventListener(type, listener as EventListener);
  renderPageIcons(modal);
  return modal;
}

/**
 * Focuses `id` shortly after (a dialog just shown takes focus only then), unless focus
 * has moved on meanwhile: a field the user already went to keeps it and its typing.
 */
export function focusSoon(id: string, delayMs = 30, afterFocus?: (el: HTMLElement) => void): void {
  const from = document.activeElement;
  setTimeout(() => {
    if (document.activeElement !== from) return;
    const el = byId(id);
    if (!el) return;
    el.focus();
    afterFocus?.(el);
  }, delayMs);
}
