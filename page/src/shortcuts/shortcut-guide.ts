// The shortcut guide pop-over ("砚舟全键盘极客快捷键指南"), opened from the list
// toolbar and the detail pane; a second press on the same button closes it.
import { escapeHtml } from '../util/escape';
import { closeAllVaultFloatingMenus, openFloatingMenuElement, showFloatingMenu } from '../util/floating-menus';
import { SHORTCUT_GUIDE_ROWS } from './shortcut-routing';

const GUIDE_ID = 'shortcutGuidePopover';

export function toggleShortcutGuidePopover(ev: Event | null, anchorEl: HTMLElement): void {
  const open = openFloatingMenuElement();
  if (open?.id === GUIDE_ID && open.dataset.anchor === anchorEl.dataset.action) return closeAllVaultFloatingMenus(true);
  const guide = document.createElement('div');
  guide.id = GUIDE_ID;
  guide.dataset.anchor = anchorEl.dataset.action ?? '';
  guide.setAttribute('role', 'dialog');
  guide.setAttribute('aria-label', '砚舟全键盘极客快捷键指南');
  guide.tabIndex = -1;
  guide.className = 'w-80 p-3 rounded-xl theme-modal border theme-border shadow-2xl text-xs theme-text';
  guide.innerHTML = `<div class="mb-2 font-semibold">⌨️ 砚舟全键盘极客快捷键指南</div>
    <div class="space-y-1">${SHORTCUT_GUIDE_ROWS.map(([keys, meaning]) => `<div class="flex items-center gap-2">
      <kbd class="shrink-0 min-w-[112px] px-1.5 py-0.5 rounded border theme-border theme-subtle font-mono text-[10px] text-center">${escapeHtml(keys)}</kbd>
      <span class="theme-text-secondary">${escapeHtml(meaning)}</span></div>`).join('')}</div>`;
  const r = anchorEl.getBoundingClientRect();
  showFloatingMenu(guide, r.left, r.bottom + 6, { focusFirst: false, anchor: anchorEl });
  // Opened from the keyboard, the guide takes the focus so Escape and Tab work from it.
  if ((ev as UIEvent | null)?.detail === 0) guide.focus();
}
