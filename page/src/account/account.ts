// Account rules: signing in and registering, switching remembered accounts,
// signing out, the profile and the account password. Views live in account-view.ts.
import { tessaryCore } from '../app/core';
import { appState } from '../vault/model';
import { persistDesktopVaultStrict, persistState, lockDesktopVaultNow } from '../vault/persistence';
import { normalizeDesktopIdentityPresets } from '../presets/presets';
import { PATHS, cloudError, desktopCloudRequest, errorCode, isOkStatus, replyMessage } from '../sync/api';
import { cancelScheduledCloudSync, refreshDesktopRemoteMeta } from '../sync/cloud-sync';
import {
  AVATAR_COLORS,
  REMEMBER_DAYS_MS,
  currentLoginBase,
  desktopClientPrefs,
  emptyDesktopCloud,
  findSavedAccount,
  isDesktopCloudLoggedIn,
  rememberCurrentAccount,
  saveDesktopCloudSession,
  savedAccountKey,
  switchDesktopCloudTargetBase,
  syncState,
  type DesktopCloud,
  type SavedAccount,
} from '../sync/session';
import { saveRememberedSelfHostBase } from '../sync/mode-actions';
import { normalizeDesktopSyncBase, isOfficialSyncBase, isServerMode, officialSyncBase, serverModeOfBase } from '../sync/modes';

export const ACCOUNT_MSG = {
  loginFailed: '登录失败',
  registerFailed: '注册失败',
  profileExpired: '⚠️ 登录会话已过期，请重新登录',
  profileLoggedOut: '⚠️ 登录会话已失效，请重新登录',
  badEmail: '⚠️ 请输入格式正确的电子邮箱',
  oldPasswordMissing: '⚠️ 请输入当前同步账号登录密码',
  newPasswordShort: '⚠️ 新登录密码至少需要 6 位字符',
  newPasswordMismatch: '⚠️ 两次输入的新登录密码不一致',
  passwordChanged: '✅ 同步服务登录密码已修改成功',
} as const;
export const PROFILE_LIMITS = { nickname: 64, email: 128, phone: 32, bio: 240 } as const;
export const ACCOUNT_PASSWORD_MIN = 6;
const RANDOM_PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#$%&*';
const RANDOM_PASSWORD_LENGTH = 16;

const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** A valid e-mail here: an "@", a "." after the last "@", no white space. */
export function isProfileEmail(email: string): boolean {
  const at = email.lastIndexOf('@');
  return at >= 0 && email.indexOf('.', at) > at && !/\s/.test(email);
}

/** 16 characters, one random byte modulo 64 each (the alphabet has 64 characters). */
export function randomAccountPassword(): string {
  const bytes = new Uint8Array(RANDOM_PASSWORD_LENGTH);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => RANDOM_PASSWORD_ALPHABET[b % 64]).join('');
}

/** Registration strength: a point each for ≥ 8, ≥ 14, both cases, a digit, another character. */
export function registrationStrength(password: string): { score: number; label: string } {
  if (!password) return { score: 0, label: '密码强度: 一般' };
  const score = [password.length >= 8, password.length >= 14, /[a-z]/.test(password) && /[A-Z]/.test(password), /\d/.test(password), /[^A-Za-z0-9]/.test(password)].filter(Boolean).length;
  return { score, label: score <= 2 ? '密码强度: 较弱' : score <= 4 ? '密码强度: 良好' : '密码强度: 极高安全' };
}

/** The signed-in e-mail, else user name, else "已登录账号" (the overlay's account label). */
export function accountLabel(): string {
  const c = syncState.desktopCloud;
  return c.email || c.username || '已登录账号';
}

function absorbIntoPresets(values: Array<[string, string]>): number {
  let added = 0;
  for (const [value, label] of values) {
    if (!value) continue;
    const result = tessaryCore().absorbAuthIdentity(appState.identityPresets as never, value, label);
    if (result.addedCount > 0) {
      appState.identityPresets = normalizeDesktopIdentityPresets(result.presets);
      added += result.addedCount;
    }
  }
  return added;
}

export interface ExtraProfile {
  nickname?: string;
  phone?: string;
}

/** Signs in or registers against the pending target (else the login's server). Fails with the message to show. */
export async function desktopCloudAuth(kind: 'login' | 'register', account: string, password: string, email = '', extra: ExtraProfile = {}): Promise<void> {
  const base = normalizeDesktopSyncBase(syncState.pendingTargetBase || currentLoginBase()) || officialSyncBase();
  syncState.pendingTargetBase = '';
  const resolvedEmail = email || (account.includes('@') ? account : '');
  const body =
    kind === 'register'
      ? { username: account, email: resolvedEmail, password, nickname: extra.nickname || account, phone: extra.phone || '' }
      : { username: account, password };
  const reply = await desktopCloudRequest(kind === 'register' ? PATHS.register : PATHS.login, { method: 'POST', body, auth: false, base });
  const data = reply.body?.data ?? {};
  const token = str(data.token);
  if (!isOkStatus(reply.status) || !token) {
    throw cloudError(replyMessage(reply, kind === 'register' ? ACCOUNT_MSG.registerFailed : ACCOUNT_MSG.loginFailed));
  }
  const username = str(data.username) || account;
  const remembered = findSavedAccount(base, username);
  const color = str(data.avatarColor) || remembered?.avatarColor || 'emerald';
  const login: DesktopCloud = {
    ...emptyDesktopCloud(base),
    token,
    account,
    username,
    nickname: str(data.nickname) || str(data.realName) || extra.nickname || remembered?.nickname || username,
    email: str(data.email) || resolvedEmail || remembered?.email || '',
    phone: str(data.phone) || str(data.mobile) || extra.phone || remembered?.phone || '',
    bio: str(data.bio) || remembered?.bio || '',
    avatarColor: (AVATAR_COLORS as readonly string[]).includes(color) ? color : 'emerald',
    authMode: str(data.authMode),
  };
  // Any earlier login to this server is replaced; other servers keep theirs.
  switchDesktopCloudTargetBase(base);
  syncState.desktopCloud = login;
  desktopClientPrefs.syncMode = serverModeOfBase(base);
  if (!isOfficialSyncBase(base)) saveRememberedSelfHostBase(base);
  await refreshDesktopRemoteMeta(false);
  void fetchDesktopRemoteProfile();
  await saveDesktopCloudSession();
  if (persistState.desktopVaultUnlocked) {
    const added = absorbIntoPresets([[login.email, '通行证邮箱'], [login.phone, '通行证手机'], [login.username, '通行证账号']]);
    if (added > 0) await persistDesktopVaultStrict({ suppressCloudSync: true }).catch(() => undefined);
  }
}

/** Sets remember-me and the login's expiry as the login form chose. */
export function setRememberMe(remember: boolean, now = Date.now()): void {
  syncState.rememberMe = remember;
  syncState.expiresAt = remember ? now + REMEMBER_DAYS_MS : 0;
}

export function currentAccountKey(): string {
  const c = syncState.desktopCloud;
  return c.token ? savedAccountKey(c.base, c.username, c.account) : '';
}

/** After a registration: the e-mail, phone and user name become identity presets when new. */
export async function addRegistrationIdentities(email: string, phone: string, userName: string): Promise<void> {
  const added = absorbIntoPresets([[email, '注册邮箱'], [phone, '注册手机'], [userName, '常用账号']]);
  if (added > 0 && persistState.desktopVaultUnlocked) await persistDesktopVaultStrict().catch(() => undefined);
}

/** A remembered entry with a usable token: takes it over without asking the server. */
export async function takeOverSavedAccount(entry: SavedAccount, now = Date.now()): Promise<void> {
  rememberCurrentAccount();
  const base = normalizeDesktopSyncBase(entry.base) || officialSyncBase();
  syncState.desktopCloud = {
    ...emptyDesktopCloud(base),
    token: entry.token,
    username: entry.username,
    account: entry.account,
    nickname: entry.nickname || entry.username || entry.account,
    email: entry.email,
    phone: entry.phone,
    bio: entry.bio,
    avatarColor: entry.avatarColor || 'emerald',
  };
  syncState.rememberMe = true;
  syncState.expiresAt = entry.expiresAt || now + REMEMBER_DAYS_MS;
  desktopClientPrefs.syncMode = serverModeOfBase(base);
  await saveDesktopCloudSession();
  void fetchDesktopRemoteProfile();
}

export function removeSavedAccount(index: number): SavedAccount | undefined {
  const list = desktopClientPrefs.savedAccounts;
  if (index < 0 || index >= list.length) return undefined;
  const [removed] = list.splice(index, 1);
  void saveDesktopCloudSession();
  return removed;
}

/** Forgets the token here (there is no logout request); server modes fall back to local only. */
export async function desktopCloudLogout(opts: { alsoLockVault?: boolean } = {}): Promise<void> {
  const c = syncState.desktopCloud;
  const key = savedAccountKey(c.base, c.username, c.account);
  const entry = desktopClientPrefs.savedAccounts.find((e) => e.key === key);
  if (entry) {
    entry.token = '';
    entry.expiresAt = 0;
  }
  const base = currentLoginBase();
  delete desktopClientPrefs.sessionsMap[base];
  syncState.desktopCloud = { ...emptyDesktopCloud(base), avatarColor: c.avatarColor };
  cancelScheduledCloudSync();
  if (isServerMode(desktopClientPrefs.syncMode)) desktopClientPrefs.syncMode = 'pure_local';
  if (opts.alsoLockVault && persistState.desktopVaultUnlocked) lockDesktopVaultNow({ silent: true });
  await saveDesktopCloudSession();
}

/** Reads the server's profile into the login state. An ended login fails with AUTH_EXPIRED; others are ignored. */
export async function fetchDesktopRemoteProfile(): Promise<{ itemCount: number; identityCount: number; hasBackup: boolean } | null> {
  if (!isDesktopCloudLoggedIn()) return null;
  try {
    const reply = await desktopCloudRequest(PATHS.profile);
    if (!isOkStatus(reply.status) || !reply.body?.data) return null;
    const d = reply.body.data;
    const c = syncState.desktopCloud;
    if (str(d.username)) c.username = str(d.username);
    for (const k of ['nickname', 'phone', 'bio'] as const) if (str(d[k])) c[k] = str(d[k]);
    if ('email' in d) c.email = str(d.email);
    if (str(d.avatarColor)) c.avatarColor = str(d.avatarColor);
    const summary = d.backupSummary && typeof d.backupSummary === 'object' ? (d.backupSummary as Record<string, unknown>) : null;
    if (summary) {
      c.remoteHasBackup = summary.hasBackup === true;
      c.remoteItemCount = Number(summary.itemCount) || 0;
    }
    await saveDesktopCloudSession();
    return summary ? { hasBackup: summary.hasBackup === true, itemCount: Number(summary.itemCount) || 0, identityCount: Number(summary.identityCount) || 0 } : null;
  } catch (err) {
    if (errorCode(err) === 'AUTH_EXPIRED') throw err;
    return null;
  }
}

export interface ProfileFields {
  nickname: string;
  email: string;
  phone: string;
  bio: string;
  avatarColor: string;
}

/**
 * Saves the profile: on the server when it keeps profiles (a 404/405 or no answer
 * keeps it here only). Resolves true when saved remotely; fails with the message to show.
 */
export async function saveDesktopUserProfile(fields: ProfileFields): Promise<boolean> {
  if (!isDesktopCloudLoggedIn()) throw cloudError(ACCOUNT_MSG.profileLoggedOut);
  const email = fields.email.trim();
  if (email && !isProfileEmail(email)) throw cloudError(ACCOUNT_MSG.badEmail);
  const body = { ...fields, email };
  let remote = false;
  const c = syncState.desktopCloud;
  try {
    const reply = await desktopCloudRequest(PATHS.profile, { method: 'POST', body });
    if (isOkStatus(reply.status) && reply.body?.data) {
      const d = reply.body.data;
      remote = true;
      if (str(d.token)) c.token = str(d.token);
      Object.assign(body, {
        nickname: str(d.nickname ?? body.nickname), email: str(d.email ?? body.email), phone: str(d.phone ?? body.phone),
        bio: str(d.bio ?? body.bio), avatarColor: str(d.avatarColor) || body.avatarColor,
      });
    } else if (reply.status !== 404 && reply.status !== 405) {
      throw cloudError(`❌ ${replyMessage(reply, `保存失败 (${reply.status})`)}`);
    }
  } catch (err) {
    if (errorCode(err) === 'AUTH_EXPIRED') throw cloudError(`❌ ${(err as Error).message}`, 'AUTH_EXPIRED');
    if (errorCode(err) !== 'NETWORK') throw err;
  }
  Object.assign(c, { nickname: body.nickname, email: body.email, phone: body.phone, bio: body.bio, avatarColor: body.avatarColor });
  await saveDesktopCloudSession();
  absorbIntoPresets([[body.email, '个人资料邮箱'], [body.phone, '个人资料手机'], [body.nickname, '个人昵称']]);
  // The vault document carries the profile in its extras: save it too.
  if (persistState.desktopVaultUnlocked) await persistDesktopVaultStrict().catch(() => undefined);
  return remote;
}

/** Changes the account password (not the master password: nothing is re-encrypted). Fails with the message to show. */
export async function changeDesktopSyncPassword(oldPassword: string, newPassword: string, confirm: string): Promise<void> {
  if (!oldPassword) throw cloudError(ACCOUNT_MSG.oldPasswordMissing);
  if (newPassword.length < ACCOUNT_PASSWORD_MIN) throw cloudError(ACCOUNT_MSG.newPasswordShort);
  if (newPassword !== confirm) throw cloudError(ACCOUNT_MSG.newPasswordMismatch);
  let reply;
  try {
    reply = await desktopCloudRequest(PATHS.password, { method: 'POST', body: { oldPassword, newPassword } });
  } catch (err) {
    throw cloudError(`❌ ${(err as Error).message}`, errorCode(err) as never);
  }
  if (!isOkStatus(reply.status) || !reply.body || reply.body.success === false) {
    throw cloudError(`❌ ${replyMessage(reply, `修改密码失败 (${reply.status})`)}`);
  }
  const token = str(reply.body.data?.token);
  if (token) syncState.desktopCloud.token = token;
  await saveDesktopCloudSession();
}
