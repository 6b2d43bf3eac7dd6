// Relay copy, for remote desktops and terminals where nothing can fill a form:
// the account is copied first, and the password on a second step (the bar's
// button or Ctrl+Shift+V) once the account has been pasted. The secret waits in
// memory for at most three minutes; locking drops it at once.
import { accountDisplayText, findVaultItem, getItemQuickCopyMeta } from '../vault/model';
import { copyItemQuickPart } from '../vault/detail-view';
import { registerVaultFeature } from '../vault/list-actions';
import { onVaultLocked } from '../vault/persistence';
import { copyToClipboard, statusStack } from '../tools/clipboard';
import { escapeHtml } from '../util/escape';
import { showToast } from '../util/toast';

export const RELAY_EXPIRY_MS = 180000;
export const RELAY_DONE_HIDE_MS = 2200;

export const RELAY_TEXTS = {
  nothing: '⚠️ 该凭据暂无可接力复制的账号或密码',
  step1Tag: '第 1/2 步',
  title: (title: string) => `⚡ 接力复制 · ${title}`,
  step1Hint: (account: string) => `✓ 账号已复制（${account}），在远程桌面 / 终端 / 客户端粘贴后，点下方按钮或按 Ctrl+Shift+V 秒拷密码：`,
  cancel: '取消',
  step2Button: '🔑 复制密码 (第 2/2 步)',
  step1Toast: '⚡ 第 1/2 步：账号已复制！粘贴后点右下角浮条或按 Ctrl+Shift+V 复制密码',
  step2Toast: (title: string) => `🔑 第 2/2 步完成：「${title}」密码已复制（30s 后自动擦除）`,
  doneTag: '✓ 2/2 完成',
  doneHint: '密码已复制，可直接粘贴完成登录！',
  closedToast: '已关闭接力复制引导',
};

interface RelaySession {
  itemId: string;
  title: string;
  accountVal: string;
  accountShown: string;
  secretVal: string;
  step: 1;
}

let relayCopySession: RelaySession | null = null;
let expiryTimer: ReturnType<typeof setTimeout> | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;

export function hasRelayCopy(): boolean {
  return relayCopySession !== null;
}

function stopTimers(): void {
  if (expiryTimer) clearTimeout(expiryTimer);
  if (hideTimer) clearTimeout(hideTimer);
  expiryTimer = null;
  hideTimer = null;
}

function bar(): HTMLElement {
  let el = document.getElementById('relayCopyBar');
  if (!el) {
    el = document.createElement('div');
    el.id = 'relayCopyBar';
    el.setAttribute('role', 'status');
    el.className = 'hidden pointer-events-auto w-80 rounded-xl border theme-border theme-modal shadow-xl px-3 py-2.5 text-xs theme-text';
    el.addEventListener('click', (ev) => {
      const action = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]')?.dataset.action;
      if (action === 'relay-step2') void completeRelayCopyStep2();
      else if (action === 'relay-cancel' || action === 'relay-close') cancelRelayCopy(false);
    });
    // Above the clipboard countdown, which the second step starts.
    statusStack().prepend(el);
  }
  return el;
}

function drawStep1(session: RelaySession): void {
  const el = bar();
  el.innerHTML = `<div class="flex items-center gap-2">
      <span class="shrink-0 px-1.5 rounded bg-violet-500/15 text-violet-600 dark:text-violet-400 font-semibold">${RELAY_TEXTS.step1Tag}</span>
      <b class="flex-1 min-w-0 truncate">${escapeHtml(RELAY_TEXTS.title(session.title))}</b>
      <button type="button" data-action="relay-close" aria-label="关闭接力复制" class="shrink-0 px-1 theme-text-muted hover:text-rose-500">✕</button></div>
    <p class="mt-1.5 theme-text-secondary break-words">${escapeHtml(RELAY_TEXTS.step1Hint(session.accountShown))}</p>
    <div class="mt-2 flex justify-end gap-2">
      <button type="button" data-action="relay-cancel" class="px-2.5 py-1 rounded-lg theme-subtle theme-subtle-hover">${RELAY_TEXTS.cancel}</button>
      <button type="button" data-action="relay-step2" class="px-2.5 py-1 rounded-lg bg-violet-600 hover:bg-violet-700 text-white font-semibold">${RELAY_TEXTS.step2Button}</button></div>`;
  el.classList.remove('hidden');
}

function drawDone(): void {
  const el = bar();
  el.innerHTML = `<div class="flex items-center gap-2">
      <span class="shrink-0 px-1.5 rounded bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 font-semibold">${RELAY_TEXTS.doneTag}</span>
      <span class="flex-1">${RELAY_TEXTS.doneHint}</span></div>`;
  el.classList.remove('hidden');
}

function hideBar(): void {
  const el = document.getElementById('relayCopyBar');
  if (!el) return;
  el.classList.add('hidden');
  el.innerHTML = '';
}

/** Step 1, or a plain copy when the item has only one of account and secret. */
export async function startRelayCopy(itemId: string): Promise<void> {
  const item = findVaultItem(itemId);
  if (!item) return;
  const meta = getItemQuickCopyMeta(item);
  if (!meta.accountVal && !meta.secretVal) return showToast(RELAY_TEXTS.nothing);
  if (!meta.accountVal) return copyItemQuickPart(itemId, 'password');
  if (!meta.secretVal) return copyItemQuickPart(itemId, 'account');
  stopTimers();
  const title = String(item.title ?? '');
  const session: RelaySession = {
    itemId, title, accountVal: meta.accountVal, accountShown: accountDisplayText(meta), secretVal: meta.secretVal, step: 1,
  };
  relayCopySession = session;
  drawStep1(session);
  expiryTimer = setTimeout(() => cancelRelayCopy(true), RELAY_EXPIRY_MS);
  await copyToClipboard(meta.accountVal, meta.accountKey === 'card_number', null, true);
  showToast(RELAY_TEXTS.step1Toast);
}

/** Step 2: the secret, cleared from the clipboard 30 s later. Nothing when no relay waits. */
export async function completeRelayCopyStep2(): Promise<void> {
  const session = relayCopySession;
  if (!session) return;
  stopTimers();
  relayCopySession = null;
  await copyToClipboard(session.secretVal, true, null, true);
  showToast(RELAY_TEXTS.step2Toast(session.title));
  drawDone();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    if (!relayCopySession) hideBar();
  }, RELAY_DONE_HIDE_MS);
}

export function cancelRelayCopy(silent = false): void {
  const had = relayCopySession !== null || !!document.getElementById('relayCopyBar')?.childElementCount;
  stopTimers();
  relayCopySession = null;
  hideBar();
  if (!silent && had) showToast(RELAY_TEXTS.closedToast);
}

/** The detail pane's relay button; locking drops a waiting secret silently. */
export function mountRelayCopy(): void {
  registerVaultFeature('relayCopy', (id) => void startRelayCopy(id));
  onVaultLocked(() => cancelRelayCopy(true));
}
