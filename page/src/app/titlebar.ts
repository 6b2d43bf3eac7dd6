// The 44 px title bar: drag region of the frameless window, mode buttons,
// theme switch, feature buttons and the three window buttons.
//
// Feature buttons whose features arrive later answer with a toast until a
// module claims them: registerTitlebarAction('open-generator', fn).
import { hostWindow, invoke } from './host';
import { appState } from '../vault/model';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import { THEMES, setTheme, renderThemeButtons } from './theme';
import { readAutoLockSettings } from '../settings/auto-lock-settings';
import { TQ_CURRENT_VERSION } from '../update/update-rules';

export const APP_VERSION = `v${TQ_CURRENT_VERSION}`;
export const QUICK_SEARCH_HINTS = { vault: '搜索密码凭据...', tools: '搜索已装插件或密码...' } as const;

const actions = new Map<string, () => void>();

/** Lets a feature module take over one title-bar button (by its data-action). */
export function registerTitlebarAction(action: string, handler: () => void): void {
  actions.set(action, handler);
}

/** Runs a title-bar action as if its button were pressed (also used by other regions). */
export function runTitlebarAction(action: string): void {
  actions.get(action)?.();
}

/** Runs the action when a module has claimed it; answers whether one had. */
export function runTitlebarActionIfPresent(action: string): boolean {
  const handler = actions.get(action);
  handler?.();
  return !!handler;
}

/** Hooks provided by the persistence layer, kept here as functions to avoid an import cycle. */
let lockHooks: { isUnlocked: () => boolean; lockSilently: () => void } | null = null;
export function setTitlebarLockHooks(hooks: { isUnlocked: () => boolean; lockSilently: () => void }): void {
  lockHooks = hooks;
}

const NOT_DRAGGABLE = 'button, input, select, textarea, a, [data-no-drag]';

function featureButton(action: string, icon: string, label: string, title: string, extra = ''): string {
  return `<button type="button" data-action="${action}" title="${escapeHtml(title)}" class="h-8 px-2 rounded-lg flex items-center gap-1.5 text-xs font-medium theme-text-secondary theme-subtle-hover shrink-0">${iconHtml(icon, 'w-4 h-4')}${label}${extra}</button>`;
}

function titlebarMarkup(): string {
  const themeButtons = THEMES.map(
    (t) => `<button type="button" data-action="set-theme" data-theme="${t.id}" title="${t.tooltip}" class="h-7 px-2 rounded-md flex items-center gap-1 text-xs font-medium theme-btn-idle">${iconHtml(t.icon, 'w-3.5 h-3.5')}<span class="tb-compact-hide">${t.label}</span></button>`,
  ).join('');
  return `
  <div class="flex items-center gap-2 pl-3 shrink-0">
    <img src="app-icon.svg" alt="" data-action="about" data-no-drag title="关于砚舟密码本" class="w-6 h-6 shrink-0 cursor-pointer" draggable="false">
    <button type="button" data-action="about" class="flex items-baseline gap-1.5 shrink-0" title="关于砚舟密码本">
      <span class="text-sm font-bold theme-text">砚舟密码本</span><span class="text-[11px] theme-text-muted tb-compact-hide">Tessary</span>
    </button>
    <button type="button" data-action="about" class="flex items-center gap-1 px-1.5 py-0.5 rounded-md text-[10px] font-semibold theme-accent-soft theme-accent shrink-0">
      <span class="w-1.5 h-1.5 rounded-full bg-emerald-500 status-pulse"></span>${APP_VERSION}
    </button>
    <button type="button" id="tb-vault-mode" data-action="mode-vault" class="ml-1 h-8 px-2.5 rounded-lg flex items-center gap-1.5 text-xs font-medium shrink-0">${iconHtml('shield-check', 'w-4 h-4')}<span id="tb-vault-mode-label" class="tb-tight-hide">密码保险库</span></button>
    <button type="button" id="tb-identities" data-action="mode-identities" title="常用身份" class="h-8 px-2.5 rounded-lg flex items-center gap-1.5 text-xs font-medium shrink-0">${iconHtml('id-card', 'w-4 h-4')}<span class="tb-tight-hide">常用身份</span><span id="tb-identity-count" class="min-w-[18px] px-1 rounded-full text-[10px] leading-4 text-center bg-emerald-500/15 text-emerald-700 dark:text-emerald-400">0</span></button>
  </div>
  <div class="tb-drag-area flex-1 min-w-[72px] flex justify-center px-3 overflow-hidden">
    <button type="button" data-action="quick-search" class="hidden md:flex items-center gap-2 h-8 px-3 rounded-lg border theme-border theme-subtle theme-text-muted text-xs w-full min-w-[80px] max-w-[220px] overflow-hidden">${iconHtml('search', 'w-3.5 h-3.5 shrink-0')}<span id="tb-search-hint" class="truncate flex-1 text-left">${QUICK_SEARCH_HINTS.vault}</span><kbd class="tb-compact-hide text-[10px] px-1 rounded border theme-border">Ctrl+K</kbd></button>
  </div>
  <div class="flex items-center gap-0.5 min-w-0 overflow-hidden">
    <div class="flex items-center gap-0.5 p-0.5 rounded-lg theme-subtle shrink-0">${themeButtons}</div>
    ${featureButton('open-sync-settings', 'refresh-cw', '<span id="tb-sync-label" class="tb-compact-hide">同步设置</span><span id="tb-sync-badge" class="hidden"></span>', '同步设置')}
    ${featureButton('open-account', 'user', '<span class="tb-account-text tb-tight-hide truncate">未登录</span>', '账号与云同步')}
    ${featureButton('open-help', 'circle-help', '<span class="tb-tight-hide">帮助<span class="tb-compact-hide">与安全</span></span>', '帮助与安全')}
    ${featureButton('open-generator', 'wand-sparkles', '', '密码生成器')}
    ${featureButton('change-master-password', 'key-round', '', '修改主口令')}
    ${featureButton('lock-vault', 'lock', '', '立即锁定保险库 (Ctrl+L)')}
    ${featureButton('open-plugin-market', 'puzzle', '<span class="tb-tight-hide">插件市场</span>', '插件市场', '<span id="tb-plugin-count" class="min-w-[18px] px-1 rounded-full text-[10px] leading-4 text-center bg-blue-500/15 text-blue-700 dark:text-blue-400">0</span>')}
    <button type="button" id="tb-tools" data-action="mode-tools" title="打开离线辅助工具箱" class="hidden h-8 px-2.5 rounded-lg items-center gap-1.5 text-xs font-medium theme-text-secondary theme-subtle-hover shrink-0">${iconHtml('layout-grid', 'w-4 h-4')}<span class="tb-compact-hide">已装插件</span></button>
  </div>
  <div class="flex items-center shrink-0">
    <div class="w-px h-5 mx-1 bg-slate-400/30 shrink-0"></div>
    <div class="flex items-center shrink-0">
      <button type="button" data-action="win-minimize" title="最小化" class="win-btn">${iconHtml('minus', 'w-4 h-4')}</button>
      <button type="button" id="tb-maximize" data-action="win-maximize" title="最大化" class="win-btn"></button>
      <button type="button" data-action="win-close" title="关闭窗口" class="win-btn win-btn-close">${iconHtml('x', 'w-4 h-4')}</button>
    </div>
  </div>`;
}

// ---- window buttons ----------------------------------------------------------

function renderMaximizeGlyph(maximized: boolean): void {
  const btn = document.getElementById('tb-maximize');
  if (!btn) return;
  btn.title = maximized ? '向下还原' : '最大化';
  btn.dataset.maximized = String(maximized);
  btn.innerHTML = iconHtml(maximized ? 'copy' : 'square', 'w-3.5 h-3.5');
  renderPageIcons(btn);
}

export async function refreshMaximizeGlyph(): Promise<void> {
  try {
    renderMaximizeGlyph(!!(await invoke<boolean>('window_is_maximized')));
  } catch {
    /* leave the glyph */
  }
}

export async function minimizeWindow(): Promise<void> {
  if (readAutoLockSettings().lockOnMinimize && lockHooks?.isUnlocked()) {
    lockHooks.lockSilently();
    showToast('🔒 窗口已最小化，密码保险库已自动锁定');
  }
  await invoke('window_minimize').catch(() => undefined);
}

export async function toggleMaximizeWindow(): Promise<void> {
  try {
    renderMaximizeGlyph(!!(await invoke<boolean>('window_toggle_maximize')));
  } catch {
    const shell = hostWindow();
    if (!shell) return;
    try {
      await shell.toggleMaximize();
    } catch {
      return;
    }
    setTimeout(() => {
      shell.isMaximized().then((m) => renderMaximizeGlyph(!!m), () => undefined);
    }, 60);
  }
}

export async function closeWindow(): Promise<void> {
  await invoke('window_close').catch(() => undefined);
}

// ---- mode / count rendering ----------------------------------------------------

const BTN_ACTIVE = ['bg-blue-600', 'text-white'];
const BTN_IDLE = ['theme-text-secondary', 'theme-subtle-hover'];
const BTN_RETURN = ['bg-amber-500/15', 'text-amber-700', 'dark:text-amber-400'];

function setClasses(el: HTMLElement, on: string[]): void {
  el.classList.remove(...BTN_ACTIVE, ...BTN_IDLE, ...BTN_RETURN);
  el.classList.add(...on);
}

/** Redraws the mode buttons and the quick-search hint for the current mode. */
export function renderTitlebarMode(): void {
  const mode = appState.currentAppMode;
  const vaultBtn = document.getElementById('tb-vault-mode');
  const label = document.getElementById('tb-vault-mode-label');
  const idBtn = document.getElementById('tb-identities');
  const toolsBtn = document.getElementById('tb-tools');
  const hint = document.getElementById('tb-search-hint');
  if (vaultBtn && label) {
    if (mode === 'tools') {
      setClasses(vaultBtn, BTN_RETURN);
      label.textContent = '返回密码保险库';
      vaultBtn.title = '返回核心主视图：密码保险库';
    } else if (mode === 'identities') {
      setClasses(vaultBtn, BTN_IDLE);
      label.textContent = '密码保险库';
      vaultBtn.title = '切换回密码保险库';
    } else {
      setClasses(vaultBtn, BTN_ACTIVE);
      label.textContent = '密码保险库';
      vaultBtn.title = '当前主视图：零知识加密密码保险库';
    }
  }
  if (idBtn) setClasses(idBtn, mode === 'identities' ? BTN_ACTIVE : BTN_IDLE);
  if (toolsBtn) {
    toolsBtn.title = mode === 'tools' ? '当前处于离线辅助工具箱，再次点击返回密码保险库' : '打开离线辅助工具箱';
    toolsBtn.classList.toggle('bg-blue-600', mode === 'tools');
    toolsBtn.classList.toggle('text-white', mode === 'tools');
  }
  if (hint) hint.textContent = mode === 'tools' ? QUICK_SEARCH_HINTS.tools : QUICK_SEARCH_HINTS.vault;
}

export function renderIdentityCount(): void {
  const el = document.getElementById('tb-identity-count');
  if (!el) return;
  const p = appState.identityPresets;
  el.textContent = String(p.emails.length + p.phones.length + p.usernames.length);
}

// ---- events -------------------------------------------------------------------

type ModeSwitcher = (mode: string) => void;
let switchMode: ModeSwitcher = () => undefined;

function onClick(ev: MouseEvent): void {
  const btn = (ev.target as Element).closest<HTMLElement>('[data-action]');
  if (!btn) return;
  const action = btn.dataset.action!;
  switch (action) {
    case 'set-theme': return setTheme(btn.dataset.theme);
    case 'mode-vault': return switchMode('vault');
    case 'mode-identities': return switchMode('identities');
    case 'mode-tools': return switchMode(appState.currentAppMode === 'tools' ? 'vault' : 'tools');
    case 'win-minimize': return void minimizeWindow();
    case 'win-maximize': return void toggleMaximizeWindow();
    case 'win-close': return void closeWindow();
    default:
      return runTitlebarAction(action);
  }
}

function onMouseDown(ev: MouseEvent): void {
  if (ev.button !== 0 || ev.detail > 1) return;
  if ((ev.target as Element).closest(NOT_DRAGGABLE)) return;
  hostWindow()?.startDragging().catch(() => undefined);
}

function onDoubleClick(ev: MouseEvent): void {
  if ((ev.target as Element).closest(NOT_DRAGGABLE)) return;
  void toggleMaximizeWindow();
}

/** Draws the title bar into `el` and wires its one listener set. */
export function mountTitlebar(el: HTMLElement, modeSwitcher: ModeSwitcher): void {
  switchMode = modeSwitcher;
  el.innerHTML = titlebarMarkup();
  el.addEventListener('click', onClick);
  el.addEventListener('mousedown', onMouseDown);
  el.addEventListener('dblclick', onDoubleClick);
  renderMaximizeGlyph(false);
  renderThemeButtons();
  renderTitlebarMode();
  renderIdentityCount();
  renderPageIcons(el);
  setTimeout(() => void refreshMaximizeGlyph(), 150);
  window.addEventListener('resize', () => void refreshMaximizeGlyph());
}
