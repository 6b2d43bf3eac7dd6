// Icons come as ready-drawn SVG markup once the icon library is loaded, each name
// and class list drawn once; before that as <i data-lucide="name"> placeholders that
// renderPageIcons draws, one rendered part at a time.

import { escapeHtml } from './escape';

interface LucideGlobal {
  createIcons(opts: { icons: Record<string, unknown>; root?: Element | Document }): void;
  icons: Record<string, unknown>;
}

function lucideGlobal(): LucideGlobal | null {
  return (globalThis as unknown as { lucide?: LucideGlobal }).lucide ?? null;
}

function placeholderHtml(name: string, cls: string): string {
  return `<i data-lucide="${escapeHtml(name)}" class="${escapeHtml(cls)}"></i>`;
}

// Drawn markup by name and classes. The marker attribute is dropped so that later
// passes over a rendered part skip these icons.
const drawnIcons = new Map<string, string>();

/** Markup for one icon; `cls` carries the size and colour utilities. */
export function iconHtml(name: string, cls = 'w-4 h-4'): string {
  const key = `${name}|${cls}`;
  const drawn = drawnIcons.get(key);
  if (drawn !== undefined) return drawn;
  const placeholder = placeholderHtml(name, cls);
  if (!lucideGlobal() || typeof document === 'undefined') return placeholder;
  const box = document.createElement('div');
  box.innerHTML = placeholder;
  renderPageIcons(box);
  const svg = box.querySelector('svg');
  if (!svg) return placeholder;
  svg.removeAttribute('data-lucide');
  drawnIcons.set(key, box.innerHTML);
  return box.innerHTML;
}

export function renderPageIcons(root?: Element | Document | null): void {
  const lucide = lucideGlobal();
  if (!lucide) return;
  try {
    lucide.createIcons({ icons: lucide.icons, root: root ?? document });
  } catch {
    try {
      lucide.createIcons({ icons: lucide.icons });
    } catch {
      /* icons stay as placeholders */
    }
  }
}
