// Icons are written as <i data-lucide="name"> placeholders and drawn on demand,
// one rendered part at a time: the page holds many hidden placeholders.

interface LucideGlobal {
  createIcons(opts: { icons: Record<string, unknown>; root?: Element | Document }): void;
  icons: Record<string, unknown>;
}

function lucideGlobal(): LucideGlobal | null {
  return (globalThis as unknown as { lucide?: LucideGlobal }).lucide ?? null;
}

/** Placeholder markup for one icon; `cls` carries the size and colour utilities. */
export function iconHtml(name: string, cls = 'w-4 h-4'): string {
  return `<i data-lucide="${name}" class="${cls}"></i>`;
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
