// The login dialog (sign-in, registration, remembered accounts, the account card)
// and the profile dialog with the account-password change.
import { OFFICIAL_WEBSITE } from '../update/update-rules';
import { setAppMode } from '../app/app-mode';
import { invoke, hasHost } from '../app/host';
import { runTitlebarAction } from '../app/titlebar';
import { appState } from '../vault/model';
import { isVaultUnlocked, persistState } from '../vault/persistence';
import { showDesktopGate } from '../vault/unlock-gate';
import { generateByUnifiedRule, UNIFIED_RULES, type UnifiedRule } from '../tools/generator';
import { showAppConfirm, showAppPrompt } from '../util/dialogs';
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import { errorCode, errorMessage } from '../sync/api';
import { cloudSyncState, desktopCloudSync } from '../sync/cloud-sync';
import {
  currentLoginBase,
  desktopClientPrefs,
  isDesktopCloudLoggedIn,
  isSavedAccountUsable,
  rememberCurrentAccount,
  saveDesktopCloudSession,
  syncState,
} from '../sync/session';
import { desktopCloudDisplayName, getRememberedSelfHostBase, saveRememberedSelfHostBase } from '../sync/mode-actions';
import { baseWithoutScheme, isOfficialSyncBase, normalizeDesktopSyncBase, officialSyncBase, officialSyncHost } from '../sync/modes';
import { accountCardSyncLine } from '../sync/status';
import {
  PROFILE_LIMITS,
  changeDesktopSyncPassword,
  currentAccountKey,
  addRegistrationIdentities,
  desktopCloudAuth,
  desktopCloudLogout,
  fetchDesktopRemoteProfile,
  randomAccountPassword,
  registrationStrength,
  removeSavedAccount,
  saveDesktopUserProfile,
  setRememberMe,
  takeOverSavedAccount,
} from './account';

const AUTH_ID = 'authModal';
const PROFILE_ID = 'profileModal';
const RULE_LABELS: Record<UnifiedRule, string> = { strong: '强密(含符号)', alnum: '字母+数字', phrase: '易记词组', pin6: '6位数字' };
const AVATAR_LABELS: Array<[string, string, string]> = [
  ['emerald', '翡翠绿', 'bg-emerald-500'], ['blue', '宝石蓝', 'bg-blue-500'], ['indigo', '紫罗兰', 'bg-indigo-500'],
  ['amber', '琥珀金', 'bg-amber-500'], ['rose', '珊瑚红', 'bg-rose-500'],
];

const view = { tab: 'login' as 'login' | 'register', switching: false, rule: 'strong' as UnifiedRule, profileColor: 'emerald', busy: false };

const input = (id: string) => byId<HTMLInputElement>(id)!;
const value = (id: string) => input(id).value.trim();
const btn = (action: string, label: string, cls: string, extra = '') =>
  `<button type="button" data-action="${action}" ${extra} class="${cls}">${label}</button>`;
const FIELD = 'theme-input w-full rounded-lg px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-emerald-500/40';
const PRIMARY = 'w-full py-2.5 rounded-xl text-sm font-semibold text-white bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60';
const SECONDARY = 'px-3 py-1.5 rounded-lg text-xs border theme-border-strong theme-text-secondary theme-subtle-hover';

// ---- markup ----------------------------------------------------------------------

function authMarkup(): string {
  const ruleButtons = UNIFIED_RULES.map((r) => btn('auth-rule', RULE_LABELS[r], 'auth-rule px-2 py-1 rounded-md text-[11px] border theme-border', `data-rule="${r}"`)).join('');
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center" style="z-index:400">
  <div class="theme-modal theme-text w-[460px] max-w-[94vw] max-h-[92vh] overflow-y-auto rounded-2xl border theme-border shadow-2xl p-6 space-y-4" role="dialog" aria-modal="true">
    <div class="flex items-center gap-2">${iconHtml('shield-check', 'w-5 h-5 text-emerald-600')}<h3 id="auth-title" class="flex-1 font-bold text-base"></h3>
      ${btn('auth-close', iconHtml('x'), 'p-1 theme-text-muted', 'title="关闭"')}</div>
    <div id="auth-card" class="hidden space-y-3"></div>
    <div id="auth-forms" class="space-y-3">
      <div id="auth-current" class="hidden"></div>
      <div class="flex items-center gap-2 text-xs theme-text-secondary"><span id="auth-server" class="flex-1 truncate"></span>${btn('auth-change-server', '更换服务器', 'theme-accent hover:underline shrink-0')}</div>
      <div class="flex gap-1 p-1 rounded-xl theme-subtle">${btn('auth-tab', '账号登录', 'auth-tab flex-1 py-1.5 rounded-lg text-sm font-medium', 'data-tab="login"')}${btn('auth-tab', '创建新账号', 'auth-tab flex-1 py-1.5 rounded-lg text-sm font-medium', 'data-tab="register"')}</div>
      <div id="auth-login" class="space-y-2.5">
        <input id="auth-account" class="${FIELD}" autocomplete="username" placeholder="账号 / 电子邮箱 / 手机号">
        <input id="auth-password" type="password" class="${FIELD}" autocomplete="current-password" placeholder="账号密码（非本地主口令）">
        <label class="flex items-center gap-2 text-xs theme-text-secondary"><input id="auth-remember" type="checkbox" checked>记住设备 (30天本地安全会话)</label>
        ${btn('auth-login', '登录并开启加密同步', PRIMARY, 'id="auth-login-btn"')}
        <div class="flex justify-between text-xs">${btn('auth-forgot', '忘记账号密码?', 'theme-text-muted hover:underline')}${btn('auth-guest', '使用本地完全离线模式 (无需账号)', 'theme-accent hover:underline')}</div>
      </div>
      <div id="auth-register" class="hidden space-y-2.5">
        <input id="reg-email" class="${FIELD}" autocomplete="email" placeholder="注册邮箱 *">
        <input id="reg-phone" class="${FIELD}" autocomplete="tel" placeholder="手机号（可选）">
        <input id="reg-username" class="${FIELD}" autocomplete="username" placeholder="用户名或显示名（可选，默认使用邮箱）">
        <input id="reg-password" type="password" class="${FIELD}" autocomplete="new-password" placeholder="账号密码 *">
        <input id="reg-confirm" type="password" class="${FIELD}" autocomplete="new-password" placeholder="再次输入账号密码 *">
        <div class="flex flex-wrap items-center gap-1">${ruleButtons}${btn('auth-generate', '⚡ 生成/换一个密码 (同步确认框)', 'px-2 py-1 rounded-md text-[11px] theme-accent')}</div>
        <div class="h-1.5 rounded-full theme-subtle overflow-hidden"><div id="reg-strength-bar" class="h-full w-0 bg-rose-500 transition-all"></div></div>
        <p id="reg-strength" class="text-[11px] theme-text-muted">密码强度: 一般</p>
        ${btn('auth-register', '创建账号并登录', PRIMARY, 'id="auth-register-btn"')}
      </div>
      <div id="auth-saved" class="hidden space-y-1.5"></div>
    </div>
  </div></div>`;
}

function profileMarkup(): string {
  const colors = AVATAR_LABELS.map(([id, label, bg]) => btn('profile-color', '', `profile-color w-7 h-7 rounded-full ${bg}`, `data-color="${id}" title="${label}"`)).join('');
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center" style="z-index:410">
  <div class="theme-modal theme-text w-[440px] max-w-[94vw] rounded-2xl border theme-border shadow-2xl p-6 space-y-3" role="dialog" aria-modal="true">
    <div class="flex items-center gap-2"><h3 class="flex-1 font-bold text-base">个人信息</h3>${btn('profile-close', iconHtml('x'), 'p-1 theme-text-muted', 'title="关闭"')}</div>
    <div class="flex gap-1 p-1 rounded-xl theme-subtle">${btn('profile-tab', '基本资料', 'profile-tab flex-1 py-1.5 rounded-lg text-sm', 'data-tab="basic"')}${btn('profile-tab', '修改登录密码', 'profile-tab flex-1 py-1.5 rounded-lg text-sm', 'data-tab="password"')}</div>
    <div id="profile-basic" class="space-y-2.5 text-xs">
      <p id="profile-summary" class="theme-text-muted"></p>
      <label class="block"><span class="theme-text-secondary">昵称</span><input id="profile-nickname" maxlength="${PROFILE_LIMITS.nickname}" class="${FIELD}"></label>
      <label class="block"><span class="theme-text-secondary">电子邮箱</span><input id="profile-email" maxlength="${PROFILE_LIMITS.email}" class="${FIELD}"></label>
      <label class="block"><span class="theme-text-secondary">手机号</span><input id="profile-phone" maxlength="${PROFILE_LIMITS.phone}" class="${FIELD}"></label>
      <label class="block"><span class="theme-text-secondary">备注</span><textarea id="profile-bio" maxlength="${PROFILE_LIMITS.bio}" rows="2" class="${FIELD}"></textarea></label>
      <div class="flex items-center gap-2"><span class="theme-text-secondary">头像颜色</span>${colors}</div>
      ${btn('profile-save', '保存个人信息', PRIMARY)}
    </div>
    <div id="profile-password" class="hidden space-y-2.5 text-xs">
      <p class="theme-text-muted">账号密码仅用于登录同步服务，与本地主口令无关，修改后不会重新加密任何数据。</p>
      <input id="pwd-old" type="password" class="${FIELD}" placeholder="当前登录密码">
      <input id="pwd-new" type="password" class="${FIELD}" placeholder="新登录密码（至少 6 位）">
      <input id="pwd-confirm" type="password" class="${FIELD}" placeholder="再次输入新登录密码">
      ${btn('pwd-random', '⚡ 随机生成强密码', SECONDARY)}
      ${btn('pwd-save', '确认修改登录密码', PRIMARY)}
    </div>
  </div></div>`;
}

function ensureAuthModal(): HTMLElement {
  return ensureModalRoot(AUTH_ID, authMarkup, { click: onAuthClick, keydown: onAuthKey, input: onAuthInput });
}

function ensureProfileModal(): HTMLElement {
  return ensureModalRoot(PROFILE_ID, profileMarkup, { click: onProfileClick });
}

// ---- drawing ---------------------------------------------------------------------

function loginTarget(): string {
  return normalizeDesktopSyncBase(syncState.pendingTargetBase) || currentLoginBase();
}

function serverLabel(base: string): string {
  return isOfficialSyncBase(base) ? `砚舟官方服务器 (${officialSyncHost()})` : `自建服务器 ${baseWithoutScheme(base)}`;
}

/** The first letter of the display name, else "U". */
function avatarLetter(): string {
  const name = isDesktopCloudLoggedIn() ? desktopCloudDisplayName() : '';
  return name ? [...name][0].toUpperCase() : 'U';
}

function avatarClass(color: string): string {
  return (AVATAR_LABELS.find(([id]) => id === color) ?? AVATAR_LABELS[0])[2];
}

function drawCard(): void {
  const c = syncState.desktopCloud;
  const name = desktopCloudDisplayName();
  const items = appState.vaultItems.filter((i) => !i.isDeleted).length;
  const row = (label: string, text: string) => `<div class="flex gap-2"><span class="w-24 shrink-0 theme-text-muted">${label}</span><span class="flex-1 break-all">${escapeHtml(text)}</span></div>`;
  byId('auth-card')!.innerHTML = `
    <div class="flex items-center gap-3"><div class="w-12 h-12 rounded-2xl flex items-center justify-center text-lg font-bold text-white ${avatarClass(c.avatarColor)}">${escapeHtml(avatarLetter())}</div>
      <div class="min-w-0"><div id="auth-card-name" class="font-semibold truncate">${escapeHtml(name)}</div><div class="text-xs theme-text-muted truncate">${escapeHtml(c.account || c.username)}${c.bio ? ` · ${escapeHtml(c.bio)}` : ''}</div></div></div>
    <div class="rounded-xl theme-subtle border theme-border p-3 text-xs space-y-1.5">
      ${row('同步服务器', currentLoginBase())}
      ${row('当前生效同步模式', accountCardSyncLine())}
      ${row('联系方式', [c.email, c.phone].filter(Boolean).join(' · ') || '未填写')}
      ${row('本机保险库', isVaultUnlocked() ? `已解锁（共 ${items} 条加密凭据）` : '已锁定（受本地主口令保护）')}
      ${row('最近同步', c.lastSyncAt || '支持双向合并 / 本地→远程 / 远程→本地')}
    </div>
    <div class="grid grid-cols-2 gap-2">
      ${btn('auth-profile', '个人信息', SECONDARY)}${btn('auth-sync-now', syncState.remoteSyncRunning ? '同步中...' : '立即同步', SECONDARY)}
      ${btn('auth-sync-settings', '同步设置', SECONDARY)}${btn('auth-switch', '切换其他账号', SECONDARY)}
    </div>
    ${btn('auth-logout', '退出当前账号 (保留本机数据)', 'w-full py-2 rounded-xl text-sm border border-rose-500/40 text-rose-600 dark:text-rose-400 hover:bg-rose-500/10')}`;
  renderPageIcons(byId('auth-card')!);
}

function drawSaved(): void {
  const holder = byId('auth-saved')!;
  const currentKey = currentAccountKey();
  const entries = desktopClientPrefs.savedAccounts.map((e, i) => ({ e, i })).filter(({ e }) => e.key !== currentKey);
  let html = '';
  if (view.switching && isDesktopCloudLoggedIn()) {
    html += `<div class="rounded-xl border border-emerald-500/40 p-2.5 text-xs flex items-center gap-2"><span class="flex-1 truncate">当前在线：${escapeHtml(desktopCloudDisplayName())} · ${escapeHtml(baseWithoutScheme(currentLoginBase()))}</span>${btn('auth-logout', '退出登录', 'text-rose-600 hover:underline')}</div>`;
  }
  if (entries.length) {
    html += `<p class="text-[11px] theme-text-muted">${view.switching ? '本机已记录的其他账号（点击秒切或填入）：' : '本机最近登录过的账号（点击快速选用）：'}</p>`;
    html += entries.map(({ e, i }) => {
      const usable = isSavedAccountUsable(e);
      return `<div class="flex items-center gap-2 rounded-xl border theme-border p-2 text-xs">
        <div class="flex-1 min-w-0"><div class="font-medium truncate">${escapeHtml(e.nickname || e.username || e.account)}</div>
          <div class="theme-text-muted truncate">${escapeHtml(baseWithoutScheme(e.base))} · ${usable ? '已记住设备会话' : '需输入登录密码'}</div></div>
        ${btn('auth-saved-use', usable ? '一键切换' : '选此账号', 'px-2 py-1 rounded-md theme-accent-soft theme-accent', `data-index="${i}"`)}
        ${btn('auth-saved-remove', '✕', 'px-1.5 theme-text-muted hover:text-rose-600', `data-index="${i}" title="移除此账号记录"`)}</div>`;
    }).join('');
  }
  holder.innerHTML = html;
  holder.classList.toggle('hidden', !html);
}

function drawTabs(): void {
  document.querySelectorAll<HTMLElement>(`#${AUTH_ID} .auth-tab`).forEach((el) => {
    const on = el.dataset.tab === view.tab;
    el.classList.toggle('theme-modal', on);
    el.classList.toggle('shadow', on);
  });
  byId('auth-login')!.classList.toggle('hidden', view.tab !== 'login');
  byId('auth-register')!.classList.toggle('hidden', view.tab !== 'register');
  document.querySelectorAll<HTMLElement>(`#${AUTH_ID} .auth-rule`).forEach((el) => el.classList.toggle('border-emerald-500', el.dataset.rule === view.rule));
}

/** Redraws the dialog when it is open. */
export function refreshAuthModal(): void {
  const modal = byId(AUTH_ID);
  if (!modal || modal.classList.contains('hidden')) return;
  const showCard = isDesktopCloudLoggedIn() && !view.switching;
  byId('auth-title')!.textContent = showCard ? '账号与云同步' : view.switching ? '切换通行证账号' : '砚舟身份认证中心';
  byId('auth-card')!.classList.toggle('hidden', !showCard);
  byId('auth-forms')!.classList.toggle('hidden', showCard);
  if (showCard) drawCard();
  else {
    byId('auth-server')!.textContent = `同步服务器：${serverLabel(loginTarget())}`;
    drawTabs();
    drawSaved();
  }
}

export function openAuthModal(opts: 'login' | 'register' | { forceSwitchAccount?: boolean } = 'login'): void {
  const modal = ensureAuthModal();
  view.switching = typeof opts === 'object' && !!opts.forceSwitchAccount;
  view.tab = opts === 'register' ? 'register' : 'login';
  modal.classList.remove('hidden');
  refreshAuthModal();
  if (!isDesktopCloudLoggedIn() || view.switching) focusSoon(view.tab === 'login' ? 'auth-account' : 'reg-email');
}

export function closeAuthModal(): void {
  byId(AUTH_ID)?.classList.add('hidden');
  view.switching = false;
  for (const id of ['auth-password', 'reg-password', 'reg-confirm']) {
    const el = byId<HTMLInputElement>(id);
    if (el) el.value = '';
  }
}

// ---- sign-in and registration ------------------------------------------------------

async function withBusy(action: () => Promise<void>): Promise<void> {
  if (view.busy) return;
  view.busy = true;
  for (const id of ['auth-login-btn', 'auth-register-btn']) byId<HTMLButtonElement>(id)!.disabled = true;
  try {
    await action();
  } finally {
    view.busy = false;
    for (const id of ['auth-login-btn', 'auth-register-btn']) {
      const el = byId<HTMLButtonElement>(id);
      if (el) el.disabled = false;
    }
  }
}

export function handleLoginSubmit(): Promise<void> {
  return withBusy(async () => {
    const account = value('auth-account');
    const password = input('auth-password').value;
    if (!account) return showToast('⚠️ 请输入账号、电子邮箱或手机号'), input('auth-account').focus();
    if (!password) return showToast('⚠️ 请输入账号密码'), input('auth-password').focus();
    const before = currentAccountKey();
    rememberCurrentAccount();
    setRememberMe(input('auth-remember').checked);
    try {
      await desktopCloudAuth('login', account, password);
    } catch (err) {
      showToast(`❌ ${errorMessage(err)}`);
      return;
    }
    input('auth-password').value = '';
    closeAuthModal();
    await handlePostAccountAuthOrSwitch(!!before && before !== currentAccountKey(), false);
  });
}

export function handleRegisterSubmit(): Promise<void> {
  return withBusy(async () => {
    const email = value('reg-email');
    const phone = value('reg-phone');
    const userName = value('reg-username');
    const password = input('reg-password').value;
    if (!email || !password) return showToast('⚠️ 请填写注册邮箱与账号密码');
    if (password !== input('reg-confirm').value) return showToast('⚠️ 两次输入的账号密码不一致');
    rememberCurrentAccount();
    setRememberMe(true);
    try {
      await desktopCloudAuth('register', userName || email, password, email, { nickname: userName, phone });
    } catch (err) {
      showToast(`❌ ${errorMessage(err)}`);
      return;
    }
    await addRegistrationIdentities(email, phone, userName);
    input('reg-password').value = '';
    input('reg-confirm').value = '';
    closeAuthModal();
    await handlePostAccountAuthOrSwitch(false, true);
  });
}

/** After a login, registration or switch: unlocked, sync (asking first after a switch); locked, unlock first. */
export async function handlePostAccountAuthOrSwitch(switched: boolean, newRegistration: boolean): Promise<void> {
  const name = desktopCloudDisplayName();
  if (!isVaultUnlocked()) {
    cloudSyncState.requested = true;
    setAppMode('vault', { skipGate: true });
    showDesktopGate({ afterCloudAuth: true });
    if (switched) showToast(`✅ 已切换至账号：${name}！请输入主口令解锁后同步云端数据`);
    else if (!persistState.desktopPendingEnvelope && !syncState.desktopCloud.remoteHasBackup) showToast('✅ 登录成功！首次使用已为您生成 64 位高强度口令，可直接确认或编辑修改');
    else showToast('✅ 登录成功！请输入主口令解锁后自动同步云端数据');
    return;
  }
  setAppMode('vault', { skipGate: true });
  const items = appState.vaultItems.filter((i) => !i.isDeleted).length;
  if (switched && items > 0) {
    const yes = await showAppConfirm({
      title: `已切换至账号：${name}`,
      subtitle: `本机当前已解锁 ${items} 条凭据，请确认云端同步方式`,
      mainText: `为防止误将上一个账号的本机凭据混入当前切换的新账号，请确认是否立即与 ${escapeHtml(name)} 执行双向智能合并同步？<br><span class="text-xs theme-text-muted">提示：若您希望用新账号的云端备份直接替换本机数据，请点击「暂不合并」并前往顶部「同步设置 → 远程同步到本地」。</span>`,
      confirmText: '立即双向合并同步',
      cancelText: '暂不合并',
    });
    if (yes) void desktopCloudSync({ mode: 'merge' });
    else showToast(`✅ 已切换至账号：${name}（可在「同步设置」中手动选择同步方向）`);
    return;
  }
  showToast(switched ? `✅ 已切换至账号：${name}，正在加密同步...` : newRegistration ? '✅ 账号已创建并登录，正在同步...' : '✅ 登录成功，正在加密同步...');
  void desktopCloudSync({ mode: 'merge', silent: false });
}

export function loginAsGuest(): void {
  desktopClientPrefs.syncMode = 'pure_local';
  void saveDesktopCloudSession();
  closeAuthModal();
  setAppMode('vault');
  showToast('🛡️ 当前生效模式：纯本地离线存储（仅加密保存在本机）');
}

export async function switchOrPrefillSavedAccountByIndex(index: number): Promise<void> {
  const entry = desktopClientPrefs.savedAccounts[index];
  if (!entry) return;
  if (!isSavedAccountUsable(entry)) {
    syncState.pendingTargetBase = entry.base;
    view.tab = 'login';
    refreshAuthModal();
    input('auth-account').value = entry.account || entry.username || entry.email;
    input('auth-password').value = '';
    input('auth-password').focus();
    showToast(`👤 已填入账号 ${entry.username || entry.account}，请输入密码按回车登录`);
    return;
  }
  await takeOverSavedAccount(entry);
  closeAuthModal();
  await handlePostAccountAuthOrSwitch(true, false);
}

export function removeSavedDesktopAccountByIndex(index: number): void {
  const removed = removeSavedAccount(index);
  if (!removed) return;
  refreshAuthModal();
  showToast(`🗑️ 已移除账号记录：${removed.nickname || removed.username || removed.account}`);
}

/** Picks the server the next login goes to: empty = official, else a self-hosted address. */
async function changeLoginServer(): Promise<void> {
  const answer = await showAppPrompt({
    title: '选择同步服务器',
    subtitle: '留空使用砚舟官方服务器；自建服务器请填写完整地址',
    label: '服务器地址（例如 https://vault.example.com:8080）：',
    placeholder: officialSyncBase(),
    defaultValue: getRememberedSelfHostBase(),
  });
  if (answer == null) return;
  const text = answer.trim();
  const base = text ? normalizeDesktopSyncBase(text) : officialSyncBase();
  if (!base) return showToast('⚠️ 请输入以 http:// 或 https:// 开头的服务器地址');
  if (!isOfficialSyncBase(base)) saveRememberedSelfHostBase(base);
  syncState.pendingTargetBase = isOfficialSyncBase(base) ? officialSyncBase() : base;
  refreshAuthModal();
}

async function confirmForgotPassword(): Promise<void> {
  const yes = await showAppConfirm({
    title: '重置同步服务账号密码',
    subtitle: '区分说明：同步账号密码 ≠ 本地主口令',
    mainText: '账号密码仅用于登录云端同步服务，您可前往 ORVANE 统一通行证官网通过注册邮箱验证码重置。<br><span class="text-xs theme-text-muted">（注：本地保险库主口令采用零知识端到端加密，不上传服务器。）</span>',
    confirmText: '前往官网重置密码',
  });
  if (yes && hasHost()) void invoke('open_external_url', { url: OFFICIAL_WEBSITE }).catch(() => undefined);
  else if (yes) window.open(OFFICIAL_WEBSITE, '_blank', 'noopener');
}

export async function confirmDesktopCloudLogout(): Promise<void> {
  if (!isDesktopCloudLoggedIn()) return showToast('当前尚未登录云端账号');
  const c = syncState.desktopCloud;
  const name = desktopCloudDisplayName();
  const unlocked = isVaultUnlocked();
  const yes = await showAppConfirm({
    title: '确认退出当前账号',
    subtitle: `当前账号：${name}${c.account && c.account !== name ? ` (${c.account})` : ''}`,
    mainText: `退出登录后将断开云端同步连接并自动切回「纯本地」模式。<br><strong>本机已加密保存的密码库数据（data\\vault_items.json）将完好保留，不会丢失。</strong>${unlocked ? '<label class="mt-3 flex items-center gap-2 text-xs"><input id="logout-lock" type="checkbox" checked>退出登录时同时锁定本机密码保险库（推荐）</label>' : ''}`,
    confirmText: '确认退出登录',
    isDanger: true,
  });
  if (!yes) return;
  const alsoLock = unlocked && !!byId<HTMLInputElement>('logout-lock')?.checked;
  closeAuthModal();
  closeProfileModal();
  await desktopCloudLogout({ alsoLockVault: alsoLock });
  showToast(alsoLock ? '🚪 已退出登录并锁定本机密码保险库（本机加密数据完好保留）' : '🚪 已退出当前账号，已切换为纯本地离线模式（本机数据完好保留）');
}

// ---- registration password helpers -----------------------------------------------------

function drawStrength(): void {
  const { score, label } = registrationStrength(input('reg-password').value);
  const bar = byId('reg-strength-bar')!;
  bar.style.width = `${(score / 5) * 100}%`;
  bar.className = `h-full transition-all ${score <= 2 ? 'bg-rose-500' : score <= 4 ? 'bg-amber-500' : 'bg-emerald-500'}`;
  byId('reg-strength')!.textContent = label;
}

function generateRegistrationPassword(): void {
  const pwd = generateByUnifiedRule(view.rule);
  for (const id of ['reg-password', 'reg-confirm']) {
    input(id).value = pwd;
    input(id).type = 'text';
  }
  drawStrength();
  showToast('⚡ 已生成密码并同步填入二次确认框');
}

// ---- events ----------------------------------------------------------------------------

function onAuthClick(ev: MouseEvent): void {
  const el = (ev.target as Element).closest<HTMLElement>('[data-action]');
  switch (el?.dataset.action) {
    case 'auth-close': return closeAuthModal();
    case 'auth-tab': view.tab = el.dataset.tab === 'register' ? 'register' : 'login'; return refreshAuthModal();
    case 'auth-login': return void handleLoginSubmit();
    case 'auth-register': return void handleRegisterSubmit();
    case 'auth-guest': return loginAsGuest();
    case 'auth-forgot': return void confirmForgotPassword();
    case 'auth-change-server': return void changeLoginServer();
    case 'auth-rule': view.rule = (el.dataset.rule as UnifiedRule) ?? 'strong'; return drawTabs();
    case 'auth-generate': return generateRegistrationPassword();
    case 'auth-saved-use': return void switchOrPrefillSavedAccountByIndex(Number(el.dataset.index));
    case 'auth-saved-remove': return removeSavedDesktopAccountByIndex(Number(el.dataset.index));
    case 'auth-logout': return void confirmDesktopCloudLogout();
    case 'auth-switch': return openAuthModal({ forceSwitchAccount: true });
    case 'auth-profile': closeAuthModal(); return openProfileModal();
    case 'auth-sync-now': closeAuthModal(); return void desktopCloudSync({ mode: 'merge' });
    case 'auth-sync-settings': closeAuthModal(); return runTitlebarAction('open-sync-settings');
  }
}

function onAuthKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Enter' || ev.isComposing) return;
  const id = (ev.target as HTMLElement).id;
  if (id === 'auth-account') {
    ev.preventDefault();
    if (!input('auth-password').value) input('auth-password').focus();
    else void handleLoginSubmit();
  } else if (id === 'auth-password') {
    ev.preventDefault();
    void handleLoginSubmit();
  } else if (id.startsWith('reg-')) {
    ev.preventDefault();
    void handleRegisterSubmit();
  }
}

function onAuthInput(ev: Event): void {
  if ((ev.target as HTMLElement).id === 'reg-password') drawStrength();
}

// ---- profile ----------------------------------------------------------------------------

function drawProfileColors(): void {
  document.querySelectorAll<HTMLElement>(`#${PROFILE_ID} .profile-color`).forEach((el) => {
    el.classList.toggle('ring-2', el.dataset.color === view.profileColor);
    el.classList.toggle('ring-offset-2', el.dataset.color === view.profileColor);
  });
}

function showProfileTab(tab: 'basic' | 'password'): void {
  byId('profile-basic')!.classList.toggle('hidden', tab !== 'basic');
  byId('profile-password')!.classList.toggle('hidden', tab !== 'password');
  document.querySelectorAll<HTMLElement>(`#${PROFILE_ID} .profile-tab`).forEach((el) => el.classList.toggle('theme-modal', el.dataset.tab === tab));
}

function fillProfileForm(): void {
  const c = syncState.desktopCloud;
  input('profile-nickname').value = c.nickname;
  input('profile-email').value = c.email;
  input('profile-phone').value = c.phone;
  byId<HTMLTextAreaElement>('profile-bio')!.value = c.bio;
  view.profileColor = c.avatarColor || 'emerald';
  drawProfileColors();
  byId('profile-summary')!.textContent = c.remoteHasBackup ? `☁️ 云端密文：${c.remoteItemCount} 条凭据` : '☁️ 云端暂无备份（可执行双向同步上传）';
}

export function openProfileModal(): void {
  if (!isDesktopCloudLoggedIn()) return showToast('⚠️ 登录会话已失效，请重新登录');
  const modal = ensureProfileModal();
  fillProfileForm();
  showProfileTab('basic');
  modal.classList.remove('hidden');
  renderPageIcons(modal);
  void fetchDesktopRemoteProfile().then((summary) => {
    if (!summary || byId(PROFILE_ID)?.classList.contains('hidden')) return;
    fillProfileForm();
    byId('profile-summary')!.textContent = summary.hasBackup
      ? `☁️ 云端密文：${summary.itemCount} 条凭据 · ${summary.identityCount} 项身份`
      : '☁️ 云端暂无备份（可执行双向同步上传）';
  }).catch((err) => {
    if (errorCode(err) !== 'AUTH_EXPIRED') return;
    closeProfileModal();
    showToast('⚠️ 登录会话已过期，请重新登录');
    openAuthModal('login');
  });
}

export function closeProfileModal(): void {
  byId(PROFILE_ID)?.classList.add('hidden');
  for (const id of ['pwd-old', 'pwd-new', 'pwd-confirm']) {
    const el = byId<HTMLInputElement>(id);
    if (el) el.value = '';
  }
}

async function saveProfileFromForm(): Promise<void> {
  try {
    const remote = await saveDesktopUserProfile({
      nickname: value('profile-nickname'), email: value('profile-email'), phone: value('profile-phone'),
      bio: byId<HTMLTextAreaElement>('profile-bio')!.value.trim(), avatarColor: view.profileColor,
    });
    closeProfileModal();
    showToast(remote ? '✅ 个人信息已保存并同步更新' : '✅ 个人信息已保存至本机与加密档案');
  } catch (err) {
    showToast(errorMessage(err));
  }
}

async function changePasswordFromForm(): Promise<void> {
  try {
    await changeDesktopSyncPassword(input('pwd-old').value, input('pwd-new').value, input('pwd-confirm').value);
  } catch (err) {
    showToast(errorMessage(err));
    return;
  }
  for (const id of ['pwd-old', 'pwd-new', 'pwd-confirm']) input(id).value = '';
  showProfileTab('basic');
  showToast('✅ 同步服务登录密码已修改成功');
}

function onProfileClick(ev: MouseEvent): void {
  const el = (ev.target as Element).closest<HTMLElement>('[data-action]');
  switch (el?.dataset.action) {
    case 'profile-close': return closeProfileModal();
    case 'profile-tab': return showProfileTab(el.dataset.tab === 'password' ? 'password' : 'basic');
    case 'profile-color': view.profileColor = el.dataset.color ?? 'emerald'; return drawProfileColors();
    case 'profile-save': return void saveProfileFromForm();
    case 'pwd-save': return void changePasswordFromForm();
    case 'pwd-random': {
      const pwd = randomAccountPassword();
      input('pwd-new').value = pwd;
      input('pwd-confirm').value = pwd;
      input('pwd-new').type = 'text';
      return showToast('⚡ 已生成 16 位高强度登录密码并自动填入确认框');
    }
  }
}
