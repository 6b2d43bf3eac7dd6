// Login state (`desktopCloud`), the client preferences it is stored with, the
// per-server logins, remembered accounts, and the client session file.
//
// The whole file is read and written here; preferences owned by other features
// (mirror folder, auto-lock, audit) are kept as read and written back unchanged.
import { hasHost, invoke } from '../app/host';
import { STORAGE_KEYS, storageGet, storageGetJson, storageSet } from '../util/storage';
import { normalizeDesktopSyncBase, isOfficialSyncBase, officialSyncBase } from './servers';
import { effectiveSyncMode, isSyncMode, serverModeOfBase, type SyncMode } from './sync-mode';

export const SESSION_SCHEMA = 1;
export const MAX_SAVED_ACCOUNTS = 8;
export const REMEMBER_DAYS_MS = 30 * 24 * 3600 * 1000;
export const AVATAR_COLORS = ['emerald', 'blue', 'indigo', 'amber', 'rose'] as const;
const DEFAULT_AVATAR = 'emerald';
const DEFAULT_AUTO_LOCK_MINUTES = 5;

export interface CloudLogin {
  base: string;
  token: string;
  username: string;
  account: string;
  nickname: string;
  email: string;
  phone: string;
  bio: string;
  avatarColor: string;
  authMode: string;
  lastSyncAt: string;
  remoteHasBackup: boolean;
  remoteItemCount: number;
}

export interface SavedAccount {
  key: string;
  base: string;
  username: string;
  account: string;
  nickname: string;
  email: string;
  phone: string;
  bio: string;
  avatarColor: string;
  token: string;
  expiresAt: number;
  lastUsedAt: string;
}

export interface ClientPrefs {
  syncMode: string;
  mirrorPath: string;
  selfHostBase: string;
  autoCloudSync: boolean;
  autoMirrorSync: boolean;
  autoLockMinutes: number;
  lockOnMinimize: boolean;
  enable2faAudit: boolean;
  sessionsMap: Record<string, CloudLogin>;
  savedAccounts: SavedAccount[];
}

export function emptyCloudLogin(base: string = officialSyncBase()): CloudLogin {
  return {
    base, token: '', username: '', account: '', nickname: '', email: '', phone: '', bio: '',
    avatarColor: DEFAULT_AVATAR, authMode: '', lastSyncAt: '', remoteHasBackup: false, remoteItemCount: 0,
  };
}

function defaultPrefs(): ClientPrefs {
  return {
    syncMode: 'pure_local', mirrorPath: '', selfHostBase: '', autoCloudSync: true, autoMirrorSync: true,
    autoLockMinutes: DEFAULT_AUTO_LOCK_MINUTES, lockOnMinimize: false, enable2faAudit: false, sessionsMap: {}, savedAccounts: [],
  };
}

export const cloudState = {
  desktopCloud: emptyCloudLogin(),
  desktopClientPrefs: defaultPrefs(),
  desktopSessionRememberMe: true,
  desktopSessionExpiresAt: 0,
  /** Base chosen for the next login (a remembered account without a token, or a changed server). */
  pendingTargetBase: '',
  exeInstanceId: '',
};

/** Redraws whatever shows the login state; set by the views. */
export const sessionHooks = { refresh: () => {} };

export const isSignedIn = (): boolean => !!cloudState.desktopCloud.token;

export function currentLoginBase(): string {
  return normalizeDesktopSyncBase(cloudState.desktopCloud.base) || officialSyncBase();
}

export function getEffectiveSyncMode(): SyncMode {
  return effectiveSyncMode({
    syncMode: cloudState.desktopClientPrefs.syncMode,
    token: cloudState.desktopCloud.token,
    loginBase: currentLoginBase(),
    mirrorPath: cloudState.desktopClientPrefs.mirrorPath,
  });
}

export function setSyncMode(mode: SyncMode): void {
  cloudState.desktopClientPrefs.syncMode = mode;
}

export function isDesktopAutoCloudSyncEnabled(): boolean {
  return cloudState.desktopClientPrefs.autoCloudSync !== false;
}

/** First non-empty of nickname, user name and account; "已登录账号" signed in, "未登录" signed out. */
export function desktopDisplayName(cloud: CloudLogin = cloudState.desktopCloud): string {
  if (!cloud.token) return '未登录';
  return [cloud.nickname, cloud.username, cloud.account].map((s) => String(s ?? '').trim()).find(Boolean) ?? '已登录账号';
}

export function avatarLetter(cloud: CloudLogin = cloudState.desktopCloud): string {
  const name = cloud.token ? desktopDisplayName(cloud) : '';
  return name ? [...name][0].toUpperCase() : 'U';
}

// ---- remembered accounts ---------------------------------------------------------

export function savedAccountKey(base: string, username: string, account: string): string {
  const id = String(username || account || '').trim().toLowerCase();
  if (!id) return '';
  return `${normalizeDesktopSyncBase(base) || officialSyncBase()}|${id}`;
}

export function isSavedAccountUsable(entry: SavedAccount, now = Date.now()): boolean {
  return !!entry.token && (!entry.expiresAt || entry.expiresAt > now);
}

/** Puts the login first in the remembered list (replacing its older entry), at most eight. */
export function upsertDesktopSavedAccount(cloud: CloudLogin, rememberToken: boolean, now = Date.now()): void {
  const key = savedAccountKey(cloud.base, cloud.username, cloud.account);
  if (!key) return;
  const list = cloudState.desktopClientPrefs.savedAccounts;
  const old = list.find((e) => e.key === key);
  const keep = (value: string, previous?: string) => value || previous || '';
  const token = rememberToken ? cloud.token : '';
  const entry: SavedAccount = {
    key,
    base: normalizeDesktopSyncBase(cloud.base) || officialSyncBase(),
    username: keep(cloud.username || cloud.account, old?.username),
    account: keep(cloud.account || cloud.username, old?.account),
    nickname: keep(cloud.nickname, old?.nickname),
    email: keep(cloud.email, old?.email),
    phone: keep(cloud.phone, old?.phone),
    bio: keep(cloud.bio, old?.bio),
    avatarColor: keep(cloud.avatarColor, old?.avatarColor) || DEFAULT_AVATAR,
    token,
    expiresAt: token ? cloudState.desktopSessionExpiresAt || old?.expiresAt || now + REMEMBER_DAYS_MS : 0,
    lastUsedAt: new Date(now).toISOString(),
  };
  cloudState.desktopClientPrefs.savedAccounts = [entry, ...list.filter((e) => e.key !== key)].slice(0, MAX_SAVED_ACCOUNTS);
}

export function rememberCurrentAccount(): void {
  if (isSignedIn()) upsertDesktopSavedAccount(cloudState.desktopCloud, cloudState.desktopSessionRememberMe);
}

export function findSavedAccount(base: string, username: string): SavedAccount | undefined {
  const key = savedAccountKey(base, username, '');
  return key ? cloudState.desktopClientPrefs.savedAccounts.find((e) => e.key === key) : undefined;
}

// ---- per-server logins -------------------------------------------------------------

function snapshotCurrentLogin(): void {
  const base = currentLoginBase();
  cloudState.desktopClientPrefs.sessionsMap[base] = { ...cloudState.desktopCloud, base };
}

/** Makes `target` the login's server, keeping every server's login in the map (so none is dropped). */
export function switchDesktopCloudTargetBase(target: string): void {
  const base = normalizeDesktopSyncBase(target) || officialSyncBase();
  snapshotCurrentLogin();
  if (base === currentLoginBase()) {
    cloudState.desktopCloud.base = base;
    return;
  }
  const stored = cloudState.desktopClientPrefs.sessionsMap[base];
  cloudState.desktopCloud = stored
    ? { ...emptyCloudLogin(base), ...stored, base }
    : { ...emptyCloudLogin(base), avatarColor: cloudState.desktopCloud.avatarColor };
}

/** The remembered self-hosted address, else the login's when that is not official. */
export function getRememberedSelfHostBase(): string {
  const remembered = normalizeDesktopSyncBase(cloudState.desktopClientPrefs.selfHostBase);
  if (remembered && !isOfficialSyncBase(remembered)) return remembered;
  const login = currentLoginBase();
  return isOfficialSyncBase(login) ? '' : login;
}

export function saveRememberedSelfHostBase(url: string): void {
  const base = normalizeDesktopSyncBase(url);
  if (!base || isOfficialSyncBase(base)) return;
  cloudState.desktopClientPrefs.selfHostBase = base;
  void persistDesktopClientSessionToExeDir();
}

/** Remembers the account, snapshots the login for its server, writes the file and redraws. */
export function saveDesktopCloudSession(): Promise<void> {
  rememberCurrentAccount();
  snapshotCurrentLogin();
  const done = persistDesktopClientSessionToExeDir();
  sessionHooks.refresh();
  return done;
}

// ---- the session file ----------------------------------------------------------------

const text = (v: unknown): string => (v == null ? '' : typeof v === 'string' ? v : String(v));
const flagOn = (v: unknown): boolean => v !== false;

function readLogin(raw: unknown): CloudLogin {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const base = normalizeDesktopSyncBase(r.base) || officialSyncBase();
  const color = text(r.avatarColor);
  return {
    base, token: text(r.token), username: text(r.username), account: text(r.account), nickname: text(r.nickname),
    email: text(r.email), phone: text(r.phone), bio: text(r.bio),
    avatarColor: (AVATAR_COLORS as readonly string[]).includes(color) ? color : DEFAULT_AVATAR,
    authMode: text(r.authMode), lastSyncAt: text(r.lastSyncAt), remoteHasBackup: r.remoteHasBackup === true,
    remoteItemCount: Number.isFinite(Number(r.remoteItemCount)) ? Number(r.remoteItemCount) : 0,
  };
}

function readSavedAccounts(raw: unknown): SavedAccount[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((e) => e && typeof e === 'object').slice(0, MAX_SAVED_ACCOUNTS).map((e) => {
    const r = e as Record<string, unknown>;
    const base = normalizeDesktopSyncBase(r.base) || officialSyncBase();
    return {
      key: text(r.key) || savedAccountKey(base, text(r.username), text(r.account)), base,
      username: text(r.username), account: text(r.account), nickname: text(r.nickname), email: text(r.email),
      phone: text(r.phone), bio: text(r.bio), avatarColor: text(r.avatarColor) || DEFAULT_AVATAR, token: text(r.token),
      expiresAt: Number(r.expiresAt) || 0, lastUsedAt: text(r.lastUsedAt),
    };
  });
}

function normalizedAutoLock(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : DEFAULT_AUTO_LOCK_MINUTES;
}

/** The session file text: fixed key order, two-space indentation; no token leaves when remember-me is off. */
export function buildClientSessionText(): string {
  const p = cloudState.desktopClientPrefs;
  const remember = cloudState.desktopSessionRememberMe;
  const mode = isSyncMode(p.syncMode) ? p.syncMode : 'pure_local';
  const file = {
    schema: SESSION_SCHEMA,
    exeInstanceId: cloudState.exeInstanceId,
    rememberMe: remember,
    expiresAt: remember ? cloudState.desktopSessionExpiresAt : 0,
    syncMode: remember || mode === 'cloud_drive' ? mode : 'pure_local',
    mirrorPath: p.mirrorPath,
    selfHostBase: p.selfHostBase,
    autoCloudSync: p.autoCloudSync,
    autoMirrorSync: p.autoMirrorSync,
    autoLockMinutes: normalizedAutoLock(p.autoLockMinutes),
    lockOnMinimize: p.lockOnMinimize,
    enable2faAudit: p.enable2faAudit,
    cloud: remember ? cloudState.desktopCloud : { ...cloudState.desktopCloud, token: '' },
    sessionsMap: remember ? p.sessionsMap : {},
    savedAccounts: p.savedAccounts.slice(0, MAX_SAVED_ACCOUNTS),
  };
  return JSON.stringify(file, null, 2);
}

function mirrorSharedSettings(): void {
  const p = cloudState.desktopClientPrefs;
  storageSet(STORAGE_KEYS.autoLockMinutes, String(normalizedAutoLock(p.autoLockMinutes)));
  storageSet(STORAGE_KEYS.lockOnMinimize, p.lockOnMinimize ? '1' : '0');
  storageSet(STORAGE_KEYS.enable2faAudit, p.enable2faAudit ? '1' : '0');
}

let writeChain: Promise<unknown> = Promise.resolve();

/** Writes the file (inside the host) or the web-storage keys (without it). Best effort; writes keep their order. */
export function persistDesktopClientSessionToExeDir(): Promise<void> {
  mirrorSharedSettings();
  if (!hasHost()) {
    const p = cloudState.desktopClientPrefs;
    storageSet(STORAGE_KEYS.syncMode, p.syncMode);
    storageSet(STORAGE_KEYS.selfHostBase, p.selfHostBase);
    storageSet(STORAGE_KEYS.mirrorPath, p.mirrorPath);
    storageSet(STORAGE_KEYS.autoCloudSync, p.autoCloudSync ? '1' : '0');
    storageSet(STORAGE_KEYS.autoMirrorSync, p.autoMirrorSync ? '1' : '0');
    storageSet(STORAGE_KEYS.cloudSession, JSON.stringify(cloudState.desktopCloud));
    storageSet(STORAGE_KEYS.cloudSessionsMap, JSON.stringify(p.sessionsMap));
    return Promise.resolve();
  }
  const sessionJson = buildClientSessionText();
  const job = writeChain.then(() => invoke('save_client_session_json', { sessionJson, session_json: sessionJson })).catch(() => undefined);
  writeChain = job;
  return job.then(() => undefined);
}

function readStoredFlag(key: string): boolean | null {
  const v = storageGet(key);
  return v == null ? null : v === '1' || v === 'true';
}

function applyStartSettingsFromStorage(p: ClientPrefs): void {
  const minutes = storageGet(STORAGE_KEYS.autoLockMinutes);
  if (minutes != null) p.autoLockMinutes = normalizedAutoLock(minutes);
  const lock = readStoredFlag(STORAGE_KEYS.lockOnMinimize);
  if (lock != null) p.lockOnMinimize = lock;
  const audit = readStoredFlag(STORAGE_KEYS.enable2faAudit);
  if (audit != null) p.enable2faAudit = audit;
}

/** Applies a parsed session file (or none) as the start-up state. */
export function applyClientSession(file: unknown, instanceId: string, now = Date.now()): void {
  const f = file && typeof file === 'object' && !Array.isArray(file) ? (file as Record<string, unknown>) : null;
  const p = defaultPrefs();
  applyStartSettingsFromStorage(p);
  if (f && 'autoLockMinutes' in f) p.autoLockMinutes = normalizedAutoLock(f.autoLockMinutes);
  if (f && typeof f.lockOnMinimize === 'boolean') p.lockOnMinimize = f.lockOnMinimize;
  if (f && typeof f.enable2faAudit === 'boolean') p.enable2faAudit = f.enable2faAudit;
  cloudState.exeInstanceId = instanceId;
  cloudState.pendingTargetBase = '';
  cloudState.desktopClientPrefs = p;
  cloudState.desktopSessionRememberMe = true;
  cloudState.desktopSessionExpiresAt = 0;
  cloudState.desktopCloud = emptyCloudLogin();

  // A file copied from another installation does not apply.
  const ownFile = !!f && typeof f.exeInstanceId === 'string' && !!f.exeInstanceId && !!instanceId && f.exeInstanceId === instanceId;
  if (!f || !ownFile) {
    mirrorSharedSettings();
    return;
  }
  p.mirrorPath = text(f.mirrorPath);
  p.selfHostBase = normalizeDesktopSyncBase(f.selfHostBase);
  p.autoCloudSync = flagOn(f.autoCloudSync);
  p.autoMirrorSync = flagOn(f.autoMirrorSync);
  if (f.sessionsMap && typeof f.sessionsMap === 'object' && !Array.isArray(f.sessionsMap)) {
    for (const [base, login] of Object.entries(f.sessionsMap as Record<string, unknown>)) {
      const key = normalizeDesktopSyncBase(base);
      if (key) p.sessionsMap[key] = readLogin({ ...(login as object), base: key });
    }
  }
  p.savedAccounts = readSavedAccounts(f.savedAccounts);
  cloudState.desktopSessionRememberMe = f.rememberMe !== false;
  cloudState.desktopSessionExpiresAt = Number(f.expiresAt) || 0;
  mirrorSharedSettings();

  const expiry = cloudState.desktopSessionExpiresAt;
  const cloud = f.cloud && typeof f.cloud === 'object' ? readLogin(f.cloud) : null;
  if (cloudState.desktopSessionRememberMe && (expiry === 0 || expiry > now) && cloud && cloud.token) {
    cloudState.desktopCloud = cloud;
    p.syncMode = isSyncMode(f.syncMode) ? f.syncMode : serverModeOfBase(cloud.base);
  } else {
    cloudState.desktopCloud = emptyCloudLogin();
    p.sessionsMap = {};
    p.syncMode = f.syncMode === 'cloud_drive' && p.mirrorPath ? 'cloud_drive' : 'pure_local';
  }
}

function readSessionFromStorage(): Record<string, unknown> {
  const mode = storageGet(STORAGE_KEYS.syncMode);
  const cloud = storageGetJson<Record<string, unknown>>(STORAGE_KEYS.cloudSession);
  return {
    exeInstanceId: 'web',
    rememberMe: true,
    expiresAt: 0,
    syncMode: isSyncMode(mode) ? mode : undefined,
    mirrorPath: storageGet(STORAGE_KEYS.mirrorPath) ?? '',
    selfHostBase: storageGet(STORAGE_KEYS.selfHostBase) ?? '',
    autoCloudSync: storageGet(STORAGE_KEYS.autoCloudSync) !== '0',
    autoMirrorSync: storageGet(STORAGE_KEYS.autoMirrorSync) !== '0',
    cloud: cloud && typeof cloud.token === 'string' && cloud.token ? cloud : null,
    sessionsMap: storageGetJson<Record<string, unknown>>(STORAGE_KEYS.cloudSessionsMap) ?? {},
  };
}

/** Restores the preferences and the login at start-up (from the file, or web storage without the host). */
export async function loadDesktopClientSessionFromExeDir(instanceId: string): Promise<void> {
  if (!hasHost()) {
    applyClientSession(readSessionFromStorage(), 'web');
    sessionHooks.refresh();
    return;
  }
  let parsed: unknown = null;
  try {
    const text = await invoke<string | null>('load_client_session_json');
    parsed = typeof text === 'string' && text.trim() ? JSON.parse(text) : null;
  } catch {
    parsed = null;
  }
  applyClientSession(parsed, instanceId);
  sessionHooks.refresh();
}
