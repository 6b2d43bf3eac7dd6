// The in-app notice, confirm and prompt dialogs that replace the browser's
// alert, confirm and prompt. One element of each kind, mounted once; opening a
// kind that is already open replaces its content, and the replaced caller's
// pending answer resolves as a cancel (false / null).
import { escapeHtml } from './escape';
import { iconHtml, renderPageIcons } from './icons';
import { hideModal, showModal } from './modals';
import { focusSoon } from './dom';

export const APP_DIALOG_BRAND = '砚舟密码本';
export const APP_DIALOG_DEFAULT_TITLE = '砚舟密码本提示';

/** A title naming the product stays as it is; any other gets the brand prefix. */
export function appDialogTitle(title?: unknown): string {
  const text = title == null ? '' : String(title);
  if (!text) return APP_DIALOG_DEFAULT_TITLE;
  if (text.includes(APP_DIALOG_BRAND)) return text;
  return `${APP_DIALOG_DEFAULT_TITLE} · ${text}`;
}

export interface NoticeOptions {
  title?: string;
  subtitle?: string;
  /** Markup. */
  mainText?: string;
  iconBadgeClass?: string;
  iconHtml?: string;
  details?: Array<{ label: string; value: unknown }> | null;
  securityTip?: string;
  actionBtnText?: string;
  onAction?: () => unknown;
}

export interface ConfirmOptions {
  title?: string;
  subtitle?: string;
  /** Markup; wins over mainText. */
  message?: string;
  mainText?: string;
  iconBadgeClass?: string;
  iconHtml?: string;
  /** Markup shown in a monospaced box. */
  details?: string;
  cancelText?: string;
  confirmText?: string;
  isDanger?: boolean;
  onConfirm?: () => unknown;
}

export interface PromptOptions {
  title?: string;
  subtitle?: string;
  label?: string;
  isPassword?: boolean;
  placeholder?: string;
  defaultValue?: string;
}

const NOTICE_DEFAULTS = {
  subtitle: '砚舟密码本 · 安全提示',
  mainText: '数据处理已完成。',
  iconBadgeClass: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400',
  iconName: 'check-circle-2',
  securityTip: '零知识端对端本地加密，数据仅存放在您的设备上。',
};
const CONFIRM_DEFAULTS = {
  subtitle: '砚舟密码本 · 请确认是否执行此项操作',
  mainText: '确定要继续此操作吗？',
  iconBadgeClass: 'bg-amber-500/15 text-amber-600 dark:text-amber-400',
  iconName: 'alert-triangle',
  cancelText: '取消',
  confirmText: '确定',
};
const PROMPT_DEFAULTS = {
  subtitle: '砚舟密码本 · 零知识端对端密钥验证',
  label: '请输入口令：',
  placeholder: '请输入...',
};
export const ALERT_NOTICE = {
  title: '系统通知',
  subtitle: 'Tessary 安全操作提示',
  iconBadgeClass: 'bg-blue-500/15 text-blue-600 dark:text-blue-400',
  iconName: 'info',
  securityTip: '砚舟离线安全守护，本地零知识加密。',
};

const CONFIRM_BTN_DANGER = 'bg-rose-600 hover:bg-rose-700';
const CONFIRM_BTN_NORMAL = 'bg-blue-600 hover:bg-blue-700';

function header(prefix: string): string {
  return `
    <div class="flex items-start gap-3 px-5 pt-5">
      <div id="${prefix}-icon" class="w-10 h-10 rounded-xl flex items-center justify-center shrink-0"></div>
      <div class="min-w-0 flex-1">
        <h3 id="${prefix}-title" class="text-base font-semibold theme-text break-words"></h3>
        <p id="${prefix}-subtitle" class="text-xs theme-text-muted mt-0.5"></p>
      </div>
      <button type="button" data-action="dismiss" title="关闭" class="p-1.5 rounded-lg theme-text-muted theme-subtle-hover">${iconHtml('x', 'w-4 h-4')}</button>
    </div>`;
}

function shell(id: string, inner: string): string {
  return `
  <div id="${id}" class="fixed inset-0 hidden items-center justify-center modal-backdrop p-4" style="z-index:460" role="dialog" aria-modal="true">
    <div class="w-full max-w-md rounded-2xl theme-modal border theme-border shadow-2xl overflow-hidden">${inner}</div>
  </div>`;
}

function dialogsMarkup(): string {
  const notice = shell('app-notice', `${header('app-notice')}
    <div class="px-5 pt-3 pb-1 space-y-3">
      <div id="app-notice-main" class="text-sm theme-text-secondary leading-relaxed break-words"></div>
      <div id="app-notice-details" class="hidden rounded-xl theme-subtle border theme-border p-3 font-mono text-xs theme-text-secondary space-y-1 break-all"></div>
      <p id="app-notice-tip" class="text-xs text-emerald-600 dark:text-emerald-400 flex items-center gap-1.5">${iconHtml('shield-check', 'w-3.5 h-3.5 shrink-0')}<span></span></p>
    </div>
    <div class="flex justify-end gap-2 px-5 py-4">
      <button type="button" id="app-notice-action" data-action="notice-action" class="hidden px-4 py-2 rounded-xl text-sm border theme-border-strong theme-text theme-subtle-hover"></button>
      <button type="button" data-action="dismiss" class="app-notice-ok px-5 py-2 rounded-xl text-sm font-medium text-white bg-emerald-600 hover:bg-emerald-700">知道了</button>
    </div>`);
  const confirm = shell('app-confirm', `${header('app-confirm')}
    <div class="px-5 pt-3 pb-1 space-y-3">
      <div id="app-confirm-main" class="text-sm theme-text-secondary leading-relaxed break-words"></div>
      <div id="app-confirm-details" class="hidden rounded-xl theme-subtle border theme-border p-3 font-mono text-xs theme-text-secondary break-all"></div>
    </div>
    <div class="flex justify-end gap-2 px-5 py-4">
      <button type="button" id="app-confirm-cancel" data-action="dismiss" class="px-4 py-2 rounded-xl text-sm border theme-border-strong theme-text theme-subtle-hover"></button>
      <button type="button" id="app-confirm-ok" data-action="confirm-ok" class="px-5 py-2 rounded-xl text-sm font-medium text-white"></button>
    </div>`);
  const prompt = shell('app-prompt', `${header('app-prompt')}
    <div class="px-5 pt-3 pb-1 space-y-2">
      <label id="app-prompt-label" for="app-prompt-input" class="block text-sm theme-text-secondary"></label>
      <div class="relative">
        <input id="app-prompt-input" autocomplete="off" spellcheck="false" class="w-full rounded-xl px-3 py-2 pr-10 text-sm theme-input outline-none focus:ring-2 focus:ring-blue-500/40">
        <button type="button" data-action="prompt-eye" title="显示 / 隐藏" class="absolute right-1.5 top-1/2 -translate-y-1/2 p-1.5 rounded-lg theme-text-muted theme-subtle-hover">${iconHtml('eye', 'w-4 h-4')}</button>
      </div>
    </div>
    <div class="flex justify-end gap-2 px-5 py-4">
      <button type="button" data-action="dismiss" class="px-4 py-2 rounded-xl text-sm border theme-border-strong theme-text theme-subtle-hover">取消</button>
      <button type="button" data-action="prompt-ok" class="px-5 py-2 rounded-xl text-sm font-medium text-white bg-blue-600 hover:bg-blue-700">确认</button>
    </div>`);
  return notice + confirm + prompt;
}

let noticeAction: (() => unknown) | null = null;
let confirmPending: { resolve: (v: boolean) => void; onConfirm?: () => unknown } | null = null;
let promptPending: ((v: string | null) => void) | null = null;

const byId = (id: string) => document.getElementById(id);

/** Shows a dialog above the others; Escape does what `dismiss` does, and `focus` takes the focus. */
function open(el: HTMLElement, dismiss: () => void, focus: HTMLElement | null): void {
  showModal(el, dismiss, 'flex');
  setTimeout(() => focus?.focus(), 0);
}
function close(el: HTMLElement | null): void {
  hideModal(el, 'flex');
}

function setBadge(prefix: string, cls: string | undefined, html: string | undefined, defCls: string, defIcon: string): void {
  const badge = byId(`${prefix}-icon`)!;
  badge.className = `w-10 h-10 rounded-xl flex items-center justify-center shrink-0 ${cls || defCls}`;
  badge.innerHTML = html || iconHtml(defIcon, 'w-5 h-5');
}

function settleConfirm(answer: boolean): void {
  const pending = confirmPending;
  confirmPending = null;
  close(byId('app-confirm'));
  if (!pending) return;
  if (answer && pending.onConfirm) {
    try {
      const r = pending.onConfirm();
      if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => undefined);
    } catch {
      /* the answer is delivered regardless */
    }
  }
  pending.resolve(answer);
}

function settlePrompt(answer: string | null): void {
  const pending = promptPending;
  promptPending = null;
  close(byId('app-prompt'));
  const input = byId('app-prompt-input') as HTMLInputElement | null;
  if (input) input.value = '';
  pending?.(answer);
}

function onNoticeClick(ev: Event): void {
  const action = (ev.target as Element).closest<HTMLElement>('[data-action]')?.dataset.action;
  if (action === 'dismiss') close(byId('app-notice'));
  else if (action === 'notice-action' && noticeAction) {
    try {
      const r = noticeAction();
      if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => undefined);
    } catch {
      /* the dialog stays open either way */
    }
  }
}

function onConfirmClick(ev: Event): void {
  const action = (ev.target as Element).closest<HTMLElement>('[data-action]')?.dataset.action;
  if (action === 'dismiss') settleConfirm(false);
  else if (action === 'confirm-ok') settleConfirm(true);
}

function onPromptClick(ev: Event): void {
  const action = (ev.target as Element).closest<HTMLElement>('[data-action]')?.dataset.action;
  const input = byId('app-prompt-input') as HTMLInputElement;
  if (action === 'dismiss') settlePrompt(null);
  else if (action === 'prompt-ok') settlePrompt(input.value);
  else if (action === 'prompt-eye') input.type = input.type === 'password' ? 'text' : 'password';
}

function onPromptKey(ev: KeyboardEvent): void {
  if (ev.isComposing) return;
  if (ev.key === 'Enter') {
    ev.preventDefault();
    settlePrompt((ev.target as HTMLInputElement).value);
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    ev.stopPropagation();
    settlePrompt(null);
  }
}

/** Adds the three dialog elements to the page (once) and replaces the browser's alert. */
export function mountDialogs(): void {
  if (byId('app-notice')) return;
  const holder = document.createElement('div');
  holder.id = 'app-dialogs';
  holder.innerHTML = dialogsMarkup();
  document.body.appendChild(holder);
  byId('app-notice')!.addEventListener('click', onNoticeClick);
  byId('app-confirm')!.addEventListener('click', onConfirmClick);
  byId('app-prompt')!.addEventListener('click', onPromptClick);
  byId('app-prompt-input')!.addEventListener('keydown', onPromptKey as EventListener);
  installAlertReplacement(window);
}

export function showAppNotice(options: NoticeOptions = {}): void {
  const el = byId('app-notice');
  if (!el) return;
  byId('app-notice-title')!.textContent = appDialogTitle(options.title);
  byId('app-notice-subtitle')!.textContent = options.subtitle ?? NOTICE_DEFAULTS.subtitle;
  setBadge('app-notice', options.iconBadgeClass, options.iconHtml, NOTICE_DEFAULTS.iconBadgeClass, NOTICE_DEFAULTS.iconName);
  byId('app-notice-main')!.innerHTML = options.mainText ?? NOTICE_DEFAULTS.mainText;
  const details = byId('app-notice-details')!;
  const rows = Array.isArray(options.details) ? options.details : [];
  details.innerHTML = rows
    .map((row) => `<div><span class="theme-text-muted">${escapeHtml(row.label)}</span>：<span class="theme-text">${escapeHtml(row.value)}</span></div>`)
    .join('');
  details.classList.toggle('hidden', rows.length === 0);
  byId('app-notice-tip')!.querySelector('span')!.textContent = options.securityTip ?? NOTICE_DEFAULTS.securityTip;
  const action = byId('app-notice-action')!;
  noticeAction = options.actionBtnText && options.onAction ? options.onAction : null;
  action.textContent = options.actionBtnText ?? '';
  action.classList.toggle('hidden', !noticeAction);
  open(el, () => close(el), el.querySelector<HTMLElement>('.app-notice-ok'));
  renderPageIcons(el);
}

export function showAppConfirm(options: ConfirmOptions = {}): Promise<boolean> {
  const el = byId('app-confirm');
  if (!el) return Promise.resolve(false);
  // A confirm opened over another answers the first caller as cancelled.
  if (confirmPending) {
    const prev = confirmPending;
    confirmPending = null;
    prev.resolve(false);
  }
  byId('app-confirm-title')!.textContent = appDialogTitle(options.title);
  byId('app-confirm-subtitle')!.textContent = options.subtitle ?? CONFIRM_DEFAULTS.subtitle;
  setBadge('app-confirm', options.iconBadgeClass, options.iconHtml, CONFIRM_DEFAULTS.iconBadgeClass, CONFIRM_DEFAULTS.iconName);
  byId('app-confirm-main')!.innerHTML = options.message ?? options.mainText ?? CONFIRM_DEFAULTS.mainText;
  const details = byId('app-confirm-details')!;
  details.innerHTML = options.details ?? '';
  details.classList.toggle('hidden', !options.details);
  byId('app-confirm-cancel')!.textContent = options.cancelText ?? CONFIRM_DEFAULTS.cancelText;
  const ok = byId('app-confirm-ok')!;
  ok.textContent = options.confirmText ?? CONFIRM_DEFAULTS.confirmText;
  const danger = !!options.isDanger || typeof options.onConfirm === 'function';
  ok.className = `px-5 py-2 rounded-xl text-sm font-medium text-white ${danger ? CONFIRM_BTN_DANGER : CONFIRM_BTN_NORMAL}`;
  ok.dataset.danger = String(danger);
  // A dangerous confirmation starts on "cancel": Enter alone must not destroy anything.
  open(el, () => settleConfirm(false), danger ? byId('app-confirm-cancel') : ok);
  renderPageIcons(el);
  return new Promise<boolean>((resolve) => {
    confirmPending = { resolve, onConfirm: options.onConfirm };
  });
}

export function showAppPrompt(options: PromptOptions = {}): Promise<string | null> {
  const el = byId('app-prompt');
  if (!el) return Promise.resolve(null);
  if (promptPending) {
    const prev = promptPending;
    promptPending = null;
    prev(null);
  }
  byId('app-prompt-title')!.textContent = appDialogTitle(options.title);
  byId('app-prompt-subtitle')!.textContent = options.subtitle ?? PROMPT_DEFAULTS.subtitle;
  setBadge('app-prompt', undefined, undefined, 'bg-blue-500/15 text-blue-600 dark:text-blue-400', 'key-round');
  byId('app-prompt-label')!.textContent = options.label ?? PROMPT_DEFAULTS.label;
  const input = byId('app-prompt-input') as HTMLInputElement;
  input.type = options.isPassword === false ? 'text' : 'password';
  input.placeholder = options.placeholder ?? PROMPT_DEFAULTS.placeholder;
  input.value = options.defaultValue ?? '';
  open(el, () => settlePrompt(null), null);
  renderPageIcons(el);
  // Not over typing that already began in the field: selecting it would let the next key replace it.
  focusSoon('app-prompt-input', 60, () => input.select());
  return new Promise<string | null>((resolve) => {
    promptPending = resolve;
  });
}

/** Shows a message the way the browser's alert used to: plain text, line breaks kept. */
export function showAlertNotice(message: unknown): void {
  showAppNotice({
    title: ALERT_NOTICE.title,
    subtitle: ALERT_NOTICE.subtitle,
    iconBadgeClass: ALERT_NOTICE.iconBadgeClass,
    iconHtml: iconHtml(ALERT_NOTICE.iconName, 'w-5 h-5'),
    mainText: escapeHtml(message == null ? '' : String(message)).replace(/\r?\n/g, '<br>'),
    securityTip: ALERT_NOTICE.securityTip,
  });
}

/** Plug-in tools run in their own windows and get the same replacement. */
export function installAlertReplacement(target: Window): void {
  try {
    target.alert = (message?: unknown) => showAlertNotice(message);
  } catch {
    /* a frozen window keeps its alert */
  }
}
