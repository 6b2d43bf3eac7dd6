// The unlock overlay: first-time setup (with a generated 64-character
// passphrase and its toolbar) and unlock. It covers the page below the title
// bar so the window can still be moved, resized and closed while locked.
import { tessaryCore } from '../app/core';
import { appState } from './model';
import { autoAbsorbDesktopIdentities } from '../presets/absorb';
import {
  MASTER_PASSPHRASE_LENGTH,
  persistState,
  persistVaultItemsToExeDir,
  setupDesktopVault,
  unlockDesktopVault,
  validateDesktopMasterPassword,
} from './persistence';
import { setAppMode } from '../app/app-mode';
import { iconHtml, renderPageIcons } from '../util/icons';
import { STORAGE_KEYS, storageGet, storageSet } from '../util/storage';
import { runTitlebarAction } from '../app/titlebar';
import { showToast } from '../util/toast';
import { focusSoon } from '../util/dom';

const GATE_TEXTS = {
  setup: {
    title: '首次使用 · 设置加密主口令',
    hint: '首次使用已为您自动生成 64 位高复杂度加密主口令，您可直接复制保存并启用，也可在输入框中自由修改编辑为自己的口令。',
    submit: '确认主口令并加密保险库',
    placeholder: '64 位高复杂度主口令（支持自由编辑修改，至少 10 位含字母数字）',
  },
  unlock: {
    title: '保险库已锁定',
    hint: '输入主口令解锁。所有数据仅在本机内存中解密。',
    submit: '解锁保险库',
    placeholder: '输入主口令（按 Enter 解锁）',
  },
  busy: '正在处理…',
  confirmLabel: '再次输入主口令确认',
  confirmPlaceholder: '与上方主口令保持一致',
  empty: '请输入或生成主口令',
  legacyHint: (n: number) => ` 检测到 ${n} 条旧版未加密数据，确认后将自动加密保护。`,
  unrecognizedHint: ' 现有数据文件无法识别，确认前会先备份到 exports 目录。',
  statusEmpty: '✏️ 请输入自定义主口令（至少 10 位含字母数字），或点击下方生成 64 位口令',
  statusError: (n: number, msg: string) => `⚠️ 当前 ${n} 位：${msg}`,
  statusStrong: (n: number) => `✨ 当前 ${n} 位高强度口令 · 极高安全（支持自由修改）`,
  statusOk: (n: number) => `✅ 当前 ${n} 位自定义口令 · 强度合规`,
  copied: '📋 主口令已复制到剪贴板！请妥善保存后按 Enter 确认',
  copyEmpty: '⚠️ 当前口令为空，请先生成或输入主口令',
  regenerated: '🎲 已重新生成 64 位高复杂度主口令，可复制或直接编辑',
  // Signed in to a sync server.
  setupAfterLoginTitle: (account: string) => `🎉 已登录 ${account} · 确认主口令`,
  unlockAfterLoginTitle: (account: string) => `🎉 已登录 ${account} · 输入主口令同步`,
  unlockAfterLoginHint: '请输入本地主口令解锁保险库，解锁后将自动与云端加密同步。',
  setupSignedInSubmit: '确认主口令并开启云同步',
  unlockAfterLoginSubmit: '解锁并立即同步云端',
  cloud: {
    title: (account: string) => `🎉 已登录 ${account || '云端通行证'} · 输入主口令同步`,
    hint: (count: number) => `检测到云端已有${count > 0 ? ` ${count} 条` : ''}加密备份，请输入您之前设置的主口令直接解密同步到本机。`,
    submit: '解锁并立即同步云端',
    placeholder: '输入加密云端备份时的主口令（按 Enter 确认）',
    reset: '🌱 忘记云端旧口令或首次重新初始化？点此生成 64 位新主口令',
  },
};

/**
 * What the overlay needs from the account and sync side, filled in by it: whether
 * a login is held, and the unlock from the server's backup.
 */
export const cloudGate = {
  signedIn: () => false,
  /** The signed-in e-mail, else user name, else "已登录账号". */
  accountLabel: () => '',
  hasRemoteBackup: () => false,
  remoteItemCount: () => 0,
  /** Unlocks from the backup; resolves with the completion message, or null when there is no backup after all. */
  unlockFromCloud: async (_password: string): Promise<string | null> => null,
};

const gateState = { afterCloudAuth: false };
const STRONG_LENGTH = 48;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

function gateMarkup(): string {
  const toolBtn = (action: string, label: string) =>
    `<button type="button" data-action="${action}" class="px-2.5 py-1.5 rounded-lg text-xs font-medium border theme-border-strong theme-text-secondary theme-subtle-hover">${label}</button>`;
  return `
  <div id="desktop-gate" class="fixed inset-x-0 bottom-0 top-[44px] hidden items-center justify-center modal-backdrop p-6" style="z-index:90">
    <div class="w-full max-w-lg rounded-2xl theme-modal border theme-border shadow-2xl p-7">
      <div class="flex flex-col items-center text-center gap-2">
        <div class="w-14 h-14 rounded-2xl bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 flex items-center justify-center">${iconHtml('shield-check', 'w-7 h-7')}</div>
        <h2 id="gate-title" class="text-lg font-semibold theme-text"></h2>
        <p id="gate-hint" class="text-xs leading-relaxed theme-text-secondary"></p>
      </div>
      <div class="mt-5 space-y-3">
        <div class="relative">
          <input id="gate-pass" autocomplete="off" spellcheck="false" aria-label="主口令" class="w-full rounded-xl px-3 py-2.5 pr-11 text-sm font-mono theme-input">
          <button type="button" id="gate-eye" data-action="gate-eye" title="显示 / 隐藏主口令" class="absolute right-1.5 top-1/2 -translate-y-1/2 w-8 h-8 rounded-lg theme-subtle-hover text-base"></button>
        </div>
        <div id="gate-toolbar" class="hidden space-y-2">
          <p id="gate-status" class="text-xs min-h-[1rem]"></p>
          <div class="flex flex-wrap gap-2">${toolBtn('gate-copy', '📋 复制口令')}${toolBtn('gate-regenerate', '🎲 换一个 64 位')}${toolBtn('gate-clear', '✏️ 清空自己输入')}</div>
        </div>
        <div id="gate-confirm-row" class="hidden">
          <label for="gate-confirm" class="block mb-1 text-xs theme-text-secondary">${GATE_TEXTS.confirmLabel}</label>
          <input id="gate-confirm" type="password" autocomplete="off" spellcheck="false" placeholder="${GATE_TEXTS.confirmPlaceholder}" class="w-full rounded-xl px-3 py-2.5 text-sm font-mono theme-input">
        </div>
        <p id="gate-error" role="alert" class="invisible min-h-[1rem] text-xs text-rose-600 dark:text-rose-400"></p>
        <button type="button" id="gate-cloud-reset" data-action="gate-cloud-reset" class="hidden w-full text-xs theme-accent hover:underline">${GATE_TEXTS.cloud.reset}</button>
        <button type="button" id="gate-submit" data-action="gate-submit" class="w-full py-2.5 rounded-xl text-sm font-semibold text-white bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60"></button>
      </div>
      <div class="mt-5 flex items-center justify-between text-[11px] theme-text-muted">
        <span>Ctrl+L 随时锁定 · Enter 确认</span>
        <button type="button" data-action="gate-plugins" class="theme-accent hover:underline">🧩 插件市场 ▸</button>
      </div>
    </div>
  </div>`;
}

// ---- drawing ---------------------------------------------------------------------

function isMasked(): boolean {
  return $<HTMLInputElement>('gate-pass')?.type === 'password';
}

/** The confirmation is asked only while the main input is masked; its place stays reserved in setup. */
function showConfirmRow(mode: 'none' | 'reserved' | 'shown'): void {
  const row = $('gate-confirm-row');
  if (!row) return;
  row.classList.toggle('hidden', mode === 'none');
  row.classList.toggle('invisible', mode === 'reserved');
}

function isConfirmShown(): boolean {
  const row = $('gate-confirm-row');
  return !!row && !row.classList.contains('hidden') && !row.classList.contains('invisible');
}

function setMasked(masked: boolean): void {
  const input = $<HTMLInputElement>('gate-pass');
  const confirm = $<HTMLInputElement>('gate-confirm');
  const eye = $('gate-eye');
  if (!input || !confirm || !eye) return;
  input.type = masked ? 'password' : 'text';
  eye.textContent = masked ? '👁️' : '🙈';
  if (persistState.desktopGateMode === 'setup') {
    confirm.value = input.value;
    showConfirmRow(masked ? 'shown' : 'reserved');
  } else {
    showConfirmRow('none');
  }
}

function gateTexts(): { title: string; hint: string; submit: string; placeholder: string } {
  const mode = persistState.desktopGateMode;
  const signedIn = cloudGate.signedIn();
  const afterLogin = gateState.afterCloudAuth && signedIn;
  const account = signedIn ? cloudGate.accountLabel() : '';
  if (mode === 'cloud_unlock') {
    const c = GATE_TEXTS.cloud;
    return { title: c.title(account), hint: c.hint(cloudGate.remoteItemCount()), submit: c.submit, placeholder: c.placeholder };
  }
  if (mode === 'setup') {
    const t = GATE_TEXTS.setup;
    let hint = t.hint;
    const n = persistState.desktopLegacyPlain?.items.length ?? 0;
    if (n > 0) hint += GATE_TEXTS.legacyHint(n);
    if (persistState.desktopUnrecognizedRaw) hint += GATE_TEXTS.unrecognizedHint;
    return {
      title: afterLogin ? GATE_TEXTS.setupAfterLoginTitle(account) : t.title,
      hint,
      submit: signedIn ? GATE_TEXTS.setupSignedInSubmit : t.submit,
      placeholder: t.placeholder,
    };
  }
  const t = GATE_TEXTS.unlock;
  return {
    title: afterLogin ? GATE_TEXTS.unlockAfterLoginTitle(account) : t.title,
    hint: gateState.afterCloudAuth ? GATE_TEXTS.unlockAfterLoginHint : t.hint,
    submit: afterLogin ? GATE_TEXTS.unlockAfterLoginSubmit : t.submit,
    placeholder: t.placeholder,
  };
}

/** Redraws the overlay's texts for the current mode. */
export function refreshGateTexts(): void {
  const mode = persistState.desktopGateMode;
  const texts = gateTexts();
  const title = $('gate-title');
  if (!title) return;
  title.textContent = texts.title;
  $('gate-hint')!.textContent = texts.hint;
  $<HTMLInputElement>('gate-pass')!.placeholder = texts.placeholder;
  $('gate-toolbar')!.classList.toggle('hidden', mode !== 'setup');
  $('gate-cloud-reset')!.classList.toggle('hidden', mode !== 'cloud_unlock');
  if (mode !== 'setup') showConfirmRow('none');
  else if (isMasked()) showConfirmRow('shown');
  else showConfirmRow('reserved');
  const submit = $<HTMLButtonElement>('gate-submit')!;
  submit.textContent = persistState.desktopGateBusy ? GATE_TEXTS.busy : texts.submit;
  submit.disabled = persistState.desktopGateBusy;
  renderGateStatus();
}

function renderGateStatus(): void {
  const status = $('gate-status');
  const input = $<HTMLInputElement>('gate-pass');
  if (!status || !input) return;
  const v = input.value.trim();
  const n = v.length;
  const rule = validateDesktopMasterPassword(v);
  let cls = 'text-xs text-emerald-600 dark:text-emerald-400';
  if (!n) {
    status.textContent = GATE_TEXTS.statusEmpty;
    cls = 'text-xs text-amber-600 dark:text-amber-400';
  } else if (rule) {
    status.textContent = GATE_TEXTS.statusError(n, rule);
    cls = 'text-xs text-rose-600 dark:text-rose-400';
  } else {
    status.textContent = n >= STRONG_LENGTH ? GATE_TEXTS.statusStrong(n) : GATE_TEXTS.statusOk(n);
  }
  status.className = cls;
}

// The error line keeps its place while empty, so the card does not jump.
function showError(message: string): void {
  const el = $('gate-error');
  if (!el) return;
  el.textContent = `⚠️ ${message}`;
  el.classList.remove('invisible');
}

function hideError(): void {
  const el = $('gate-error');
  if (!el) return;
  el.textContent = '';
  el.classList.add('invisible');
}

function fillGeneratedPassphrase(): void {
  const input = $<HTMLInputElement>('gate-pass')!;
  input.value = tessaryCore().generateMasterPassphrase(MASTER_PASSPHRASE_LENGTH);
  setMasked(false);
  input.setSelectionRange(input.value.length, input.value.length);
  hideError();
  renderGateStatus();
}

export interface GateOptions {
  /** Opened right after signing in to a sync server. */
  afterCloudAuth?: boolean;
  /** Setup even though a signed-in account has a backup (starting over). */
  forceSetup?: boolean;
}

export function showDesktopGate(opts: GateOptions = {}): void {
  const gate = $('desktop-gate');
  if (!gate) return;
  gateState.afterCloudAuth = !!opts.afterCloudAuth;
  if (persistState.desktopPendingEnvelope) persistState.desktopGateMode = 'unlock';
  else if (!opts.forceSetup && cloudGate.signedIn() && cloudGate.hasRemoteBackup()) persistState.desktopGateMode = 'cloud_unlock';
  else persistState.desktopGateMode = 'setup';
  const input = $<HTMLInputElement>('gate-pass')!;
  if (persistState.desktopGateMode === 'setup') {
    fillGeneratedPassphrase();
  } else {
    input.value = '';
    $<HTMLInputElement>('gate-confirm')!.value = '';
    setMasked(true);
  }
  hideError();
  refreshGateTexts();
  gate.classList.remove('hidden');
  gate.classList.add('flex');
  renderPageIcons(gate);
  // A field the user already went to keeps its caret and selection: moving the caret to
  // the end of the generated passphrase would make what they type next append to it.
  focusSoon('gate-pass', 80, () => input.setSelectionRange(input.value.length, input.value.length));
}

export function hideDesktopGate(): void {
  const gate = $('desktop-gate');
  if (!gate) return;
  gate.classList.add('hidden');
  gate.classList.remove('flex');
  const input = $<HTMLInputElement>('gate-pass');
  const confirm = $<HTMLInputElement>('gate-confirm');
  if (input) input.value = '';
  if (confirm) confirm.value = '';
}

export function isDesktopGateVisible(): boolean {
  return !!$('desktop-gate') && !$('desktop-gate')!.classList.contains('hidden');
}

// ---- actions ---------------------------------------------------------------------

export async function unlockDesktopVaultSubmit(): Promise<void> {
  if (persistState.desktopGateBusy) return;
  hideError();
  const input = $<HTMLInputElement>('gate-pass')!;
  const confirm = $<HTMLInputElement>('gate-confirm')!;
  if (!input.value.trim()) {
    showError(GATE_TEXTS.empty);
    return;
  }
  persistState.desktopGateBusy = true;
  refreshGateTexts();
  try {
    if (persistState.desktopGateMode === 'cloud_unlock') {
      const message = await cloudGate.unlockFromCloud(input.value);
      if (message == null) {
        // The account had no backup after all: start over with a new master password.
        persistState.desktopGateBusy = false;
        showDesktopGate({ forceSetup: true, afterCloudAuth: gateState.afterCloudAuth });
        return;
      }
      await onDesktopVaultUnlocked(message);
      return;
    }
    const message =
      persistState.desktopGateMode === 'setup'
        ? await setupDesktopVault(input.value, isConfirmShown() ? confirm.value : null)
        : await unlockDesktopVault(input.value);
    await onDesktopVaultUnlocked(message);
  } catch (err) {
    showError(err instanceof Error ? err.message : String(err));
  } finally {
    persistState.desktopGateBusy = false;
    refreshGateTexts();
  }
}

/** Common completion of every successful unlock or setup. */
export async function onDesktopVaultUnlocked(message: string): Promise<void> {
  hideDesktopGate();
  // One-time harvest of identities from items saved before presets existed.
  if (!storageGet(STORAGE_KEYS.identityHarvested) && appState.vaultItems.length) {
    const { added } = autoAbsorbDesktopIdentities(appState.vaultItems, { silent: true });
    storageSet(STORAGE_KEYS.identityHarvested, '1');
    if (added > 0) await persistVaultItemsToExeDir();
  }
  setAppMode('vault', { skipGate: true });
  unlockListeners.forEach((fn) => {
    try {
      fn();
    } catch (err) {
      console.error(err);
    }
  });
  showToast(message);
}

const unlockListeners: Array<() => void> = [];
/** Run after every unlock (e.g. the idle timer restarts here). */
export function onVaultUnlocked(fn: () => void): void {
  unlockListeners.push(fn);
}

async function copyPassphrase(): Promise<void> {
  const value = $<HTMLInputElement>('gate-pass')!.value.trim();
  if (!value) return showToast(GATE_TEXTS.copyEmpty);
  try {
    await navigator.clipboard.writeText(value);
  } catch {
    /* clipboard unavailable: the toast still guides the user */
  }
  showToast(GATE_TEXTS.copied);
}

function onGateClick(ev: MouseEvent): void {
  const action = (ev.target as Element).closest<HTMLElement>('[data-action]')?.dataset.action;
  const input = $<HTMLInputElement>('gate-pass')!;
  switch (action) {
    case 'gate-submit':
      return void unlockDesktopVaultSubmit();
    case 'gate-eye':
      setMasked(!isMasked());
      return;
    case 'gate-copy':
      return void copyPassphrase();
    case 'gate-regenerate':
      fillGeneratedPassphrase();
      showToast(GATE_TEXTS.regenerated);
      input.focus();
      return;
    case 'gate-clear':
      input.value = '';
      $<HTMLInputElement>('gate-confirm')!.value = '';
      setMasked(false);
      hideError();
      renderGateStatus();
      input.focus();
      return;
    case 'gate-plugins':
      return runTitlebarAction('open-plugin-market');
    case 'gate-cloud-reset':
      input.value = '';
      return showDesktopGate({ forceSetup: true, afterCloudAuth: gateState.afterCloudAuth });
  }
}

function onGateKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Enter' || ev.isComposing) return;
  const target = ev.target as HTMLElement;
  if (target.id !== 'gate-pass' && target.id !== 'gate-confirm') return;
  ev.preventDefault();
  void unlockDesktopVaultSubmit();
}

function onGateInput(ev: Event): void {
  const id = (ev.target as HTMLElement).id;
  if (id !== 'gate-pass' && id !== 'gate-confirm') return;
  // A message about the earlier text no longer applies.
  hideError();
  if (id === 'gate-confirm') return;
  const input = ev.target as HTMLInputElement;
  const confirm = $<HTMLInputElement>('gate-confirm')!;
  if (!isMasked() || !input.value) confirm.value = input.value;
  renderGateStatus();
}

export function mountDesktopGate(): void {
  if ($('desktop-gate')) return;
  const holder = document.createElement('div');
  holder.innerHTML = gateMarkup();
  const gate = holder.firstElementChild as HTMLElement;
  document.body.appendChild(gate);
  gate.addEventListener('click', onGateClick);
  gate.addEventListener('keydown', onGateKey);
  gate.addEventListener('input', onGateInput);
  setMasked(true);
  refreshGateTexts();
}
