// The three colour themes. The head script in index.html applies the stored
// theme before the first paint with the same rule as normalizeTheme.
import { hostWindow } from './host';
import { STORAGE_KEYS, storageGet, storageSet } from '../util/storage';

export type ThemeName = 'light' | 'dark' | 'slate';

export const THEMES: ReadonlyArray<{ id: ThemeName; label: string; icon: string; tooltip: string; windowBg: string }> = [
  { id: 'light', label: '明亮', icon: 'sun', tooltip: '明亮模式', windowBg: '#f1f5f9' },
  { id: 'dark', label: '暗黑', icon: 'moon', tooltip: '暗黑模式', windowBg: '#16181d' },
  { id: 'slate', label: '护眼', icon: 'eye', tooltip: '石板豆沙绿护眼模式', windowBg: '#dce8e1' },
];

export function normalizeTheme(value: unknown): ThemeName {
  return THEMES.some((t) => t.id === value) ? (value as ThemeName) : 'light';
}

function applyThemeToRoot(theme: ThemeName): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  // Only "dark" turns on the utility framework's dark variants.
  root.classList.toggle('dark', theme === 'dark');
}

/** Marks the pressed theme button active and the other two idle. */
export function renderThemeButtons(theme: ThemeName = currentTheme()): void {
  document.querySelectorAll<HTMLElement>('[data-action="set-theme"]').forEach((btn) => {
    const active = btn.dataset.theme === theme;
    btn.classList.toggle('theme-btn-active', active);
    btn.classList.toggle('theme-btn-idle', !active);
    btn.setAttribute('aria-pressed', String(active));
  });
}

export function currentTheme(): ThemeName {
  return normalizeTheme(document.documentElement.getAttribute('data-theme'));
}

export function setTheme(theme: unknown): void {
  const name = normalizeTheme(theme);
  applyThemeToRoot(name);
  storageSet(STORAGE_KEYS.theme, name);
  const bg = THEMES.find((t) => t.id === name)!.windowBg;
  hostWindow()?.setBackgroundColor(bg).catch(() => undefined);
  renderThemeButtons(name);
}

/** Start-up: the stored theme, else the root's current attribute, else light. */
export function applyStartupTheme(): void {
  const stored = storageGet(STORAGE_KEYS.theme);
  const fromRoot = document.documentElement.getAttribute('data-theme');
  const name = normalizeTheme(stored ?? fromRoot ?? 'light');
  applyThemeToRoot(name);
  renderThemeButtons(name);
  const bg = THEMES.find((t) => t.id === name)!.windowBg;
  try {
    hostWindow()?.setBackgroundColor(bg).catch(() => undefined);
  } catch {
    /* shell without the function */
  }
}
