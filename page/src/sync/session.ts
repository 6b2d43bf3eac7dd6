// Client preferences (`desktopClientPrefs`), the login state record they travel
// with, and the client session file "client_session.json" that keeps both for
// this installation. Without the host the same settings live in web storage.
// DOM-free: views register a redraw with onSyncUiRefresh.
import { hasHost, invoke } from '../app/host';
import { STORAGE_KEYS, storageGet, storageGetJson, storageRemove, storageSet } from '../util/storage';
import {
  DESKTOP_DEFAULT_SYNC_BASE,
  isOfficialSyncBase,
  isValidSyncMode,
  normalizeDesktopSyncBase,
  resolveEffectiveSyncMode,
  type SyncMode,
} from './modes';

export const MAX_SAVED_ACCOUNTS = 8;
export const DEFAULT_AUTO_LOCK_MINUTES = 5;
export const SESSION_SCHEMA = 1;

export interface DesktopClientPrefs {
  syncMode: SyncMode;
  mirrorPath: string;
  selfHostBase: string;
  autoCloudSync: boolean;
  autoMirrorSync: boolean;
  autoLockMinutes: number;
  lockOnMinimize: boolean;
  enable2faAudit: boolean;
  sessionsMap: Record<string, DesktopCloud>;
  savedAccounts: Array<Record<string, unknown>>;
}

/** The login state: an empty token means logged out. */
export interface DesktopCloud {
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

export function emptyDesktopCloud(base = DESKTOP_DEFAULT_SYNC_BASE, avatarColor = 'emerald'): DesktopCloud {
  return {
    base, token: '', username: '', account: '', nickname: '', email: '', phone: '', bio: '',
    avatarColor, authMode: '', lastSyncAt: '', remoteHasBackup: false, remoteItemCount: 0,
  };
}

export function defaultClientPrefs(): DesktopClientPrefs {
  return {
    syncMode: 'pure_local', mirrorPath: '', selfHostBase: '', autoCloudSync: true, autoMirrorSync: true,
    autoLockMinutes: DEFAULT_AUTO_LOCK_MINUTES, lockOnMinimize: false, enable2faAudit: false, sessionsMap: {}, savedAccounts: [],
  };
}

/** Module state; changed in place so every importer sees the same objects. */
export const desktopClientPrefs: DesktopClientPrefs = defaultClientPrefs();
export const syncState = {
  desktopCloud: emptyDesktopCloud(),
  rememberMe: true,
  expiresAt: 0,
  /** The mode whose panel the settings dialog shows. */
  inspectedMode: 'pure_local' as SyncMode,
  /** A server sync is running (drawn as "同步中..."). */
  remoteSyncRunning: false,
};

// ---- rules -------------------------------------------------------------------

export function normalizeAutoLockMinutes(value: unknown): number {
  if (value === 0 || value === '0') return 0;
  if (value === undefined || value === null || value === '') return DEFAULT_AUTO_LOCK_MINUTES;
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value.trim()) : NaN;
  return Number.isFinite(n) && n >= 0 ? n : DEFAULT_AUTO_LOCK_MINUTES;
}

const onUnlessFalse = (v: unknown): boolean => v !== false;
const storedFlag = (v: string | null): boolean => v === '1' || v === 'true';
const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** A remembered self-hosted address: normalised, never the official one. */
export function normalizeSelfHostBase(url: unknown): string {
  const base = normalizeDesktopSyncBase(url);
  return base && !isOfficialSyncBase(base) ? base : '';
}

/** A stored login record: every field as text (numbers and flags converted), the base normalised. */
export function normalizeDesktopCloud(raw: unknown): DesktopCloud {
  const src = isRecord(raw) ? raw : {};
  const out = emptyDesktopCloud();
  for (const key of Object.keys(out) as Array<keyof DesktopCloud>) {
    const v = src[key];
    if (v === undefined || v === null) continue;
    if (key === 'remoteHasBackup') out.remoteHasBackup = v === true || v === 'true' || v === 1;
    else if (key === 'remoteItemCount') out.remoteItemCount = Number.isFinite(Number(v)) ? Number(v) : 0;
    else (out[key] as string) = String(v);
  }
  out.base = normalizeDesktopSyncBase(out.base) || DESKTOP_DEFAULT_SYNC_BASE;
  if (!out.avatarColor) out.avatarColor = 'emerald';
  return out;
}

export function isDesktopCloudLoggedIn(): boolean {
  return !!syncState.desktopCloud.token;
}

export function getEffectiveSyncMode(): SyncMode {
  return resolveEffectiveSyncMode({
    storedMode: desktopClientPrefs.syncMode,
    loggedIn: isDesktopCloudLoggedIn(),
    loginBase: syncState.desktopCloud.base,
    mirrorPath: desktopClientPrefs.mirrorPath,
  });
}

// ---- the session file ------------------------------------------------------------

/** The file's text: two-space JSON, keys in their fixed order. */
export function buildClientSessionText(instanceId: string): string {
  const p = desktopClientPrefs;
  const remember = syncState.rememberMe;
  // Without remember-me nothing that would log this machine back in is kept.
  const syncMode: SyncMode = remember || p.syncMode === 'cloud_drive' ? p.syncMode : 'pure_local';
  const cloud = { ...syncState.desktopCloud, token: remember ? syncState.desktopCloud.token : '' };
  return JSON.stringify(
    {
      schema: SESSION_SCHEMA,
      exeInstanceId: instanceId,
      rememberMe: remember,
      expiresAt: syncState.expiresAt,
      syncMode,
      mirrorPath: p.mirrorPath,
      selfHostBase: p.selfHostBase,
      autoCloudSync: p.autoCloudSync,
      autoMirrorSync: p.autoMirrorSync,
      autoLockMinutes: normalizeAutoLockMinutes(p.autoLockMinutes),
      lockOnMinimize: p.lockOnMinimize,
      enable2faAudit: p.enable2faAudit,
      cloud,
      sessionsMap: remember ? p.sessionsMap : {},
      savedAccounts: p.savedAccounts.slice(0, MAX_SAVED_ACCOUNTS),
    },
    null,
    2,
  );
}

function parseObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== 'string' || !text.trim()) return null;
  try {
    const value = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** The auto-lock and audit settings: the file's when it has them, else web storage's. */
function restoreLockAndAudit(file: Record<string, unknown> | null): void {
  const p = desktopClientPrefs;
  p.autoLockMinutes = normalizeAutoLockMinutes(
    file && 'autoLockMinutes' in file ? file.autoLockMinutes : storageGet(STORAGE_KEYS.autoLockMinutes),
  );
  p.lockOnMinimize = file && typeof file.lockOnMinimize === 'boolean' ? file.lockOnMinimize : storedFlag(storageGet(STORAGE_KEYS.lockOnMinimize));
  p.enable2faAudit = file && typeof file.enable2faAudit === 'boolean' ? file.enable2faAudit : storedFlag(storageGet(STORAGE_KEYS.enable2faAudit));
  writeLockAndAuditKeys();
}

function writeLockAndAuditKeys(): void {
  const p = desktopClientPrefs;
  storageSet(STORAGE_KEYS.autoLockMinutes, String(normalizeAutoLockMinutes(p.autoLockMinutes)));
  storageSet(STORAGE_KEYS.lockOnMinimize, p.lockOnMinimize ? '1' : '0');
  storageSet(STORAGE_KEYS.enable2faAudit, p.enable2faAudit ? '1' : '0');
}

function resetToDefaults(): void {
  const { autoLockMinutes, lockOnMinimize, enable2faAudit } = desktopClientPrefs;
  Object.assign(desktopClientPrefs, defaultClientPrefs(), { autoLockMinutes, lockOnMinimize, enable2faAudit });
  syncState.desktopCloud = emptyDesktopCloud();
  syncState.rememberMe = true;
  syncState.expiresAt = 0;
}

/**
 * Restores preferences and login from the file's text. A file of another
 * installation (other instance id) is not applied: this client starts logged
 * out and local, keeping only the auto-lock and audit settings.
 */
export function applyClientSessionText(text: unknown, instanceId: string, nowMs = Date.now()): void {
  const file = parseObject(text);
  restoreLockAndAudit(file);
  resetToDefaults();
  const ours = !!file && typeof file.exeInstanceId === 'string' && !!file.exeInstanceId && !!instanceId && file.exeInstanceId === instanceId;
  if (file && ours) {
    const p = desktopClientPrefs;
    p.mirrorPath = typeof file.mirrorPath === 'string' ? file.mirrorPath.trim() : '';
    p.selfHostBase = normalizeSelfHostBase(file.selfHostBase);
    p.autoCloudSync = onUnlessFalse(file.autoCloudSync);
    p.autoMirrorSync = onUnlessFalse(file.autoMirrorSync);
    if (isRecord(file.sessionsMap)) p.sessionsMap = file.sessionsMap as Record<string, DesktopCloud>;
    if (Array.isArray(file.savedAccounts)) p.savedAccounts = file.savedAccounts.filter(isRecord).slice(0, MAX_SAVED_ACCOUNTS);
    syncState.rememberMe = file.rememberMe !== false;
    syncState.expiresAt = Number.isFinite(Number(file.expiresAt)) ? Number(file.expiresAt) : 0;
    const cloud = isRecord(file.cloud) ? file.cloud : null;
    const loginValid = syncState.rememberMe && (syncState.expiresAt === 0 || syncState.expiresAt > nowMs);
    if (loginValid && cloud && typeof cloud.token === 'string' && cloud.token) {
      syncState.desktopCloud = normalizeDesktopCloud(cloud);
      p.syncMode = isValidSyncMode(file.syncMode)
        ? file.syncMode
        : isOfficialSyncBase(syncState.desktopCloud.base) ? 'official_cloud' : 'self_hosted';
    } else {
      p.sessionsMap = {};
      p.syncMode = file.syncMode === 'cloud_drive' && p.mirrorPath ? 'cloud_drive' : 'pure_local';
    }
  }
  syncState.inspectedMode = getEffectiveSyncMode();
}

/** Without the host: the same settings from web storage. */
export function applyWebStorageSettings(): void {
  restoreLockAndAudit(null);
  resetToDefaults();
  const p = desktopClientPrefs;
  const mode = storageGet(STORAGE_KEYS.syncMode);
  p.mirrorPath = (storageGet(STORAGE_KEYS.mirrorPath) ?? '').trim();
  p.selfHostBase = normalizeSelfHostBase(storageGet(STORAGE_KEYS.selfHostBase));
  p.autoCloudSync = storageGet(STORAGE_KEYS.autoCloudSync) !== '0';
  p.autoMirrorSync = storageGet(STORAGE_KEYS.autoMirrorSync) !== '0';
  const map = storageGetJson<unknown>(STORAGE_KEYS.cloudSessionsMap);
  if (isRecord(map)) p.sessionsMap = map as Record<string, DesktopCloud>;
  const cloud = storageGetJson<unknown>(STORAGE_KEYS.cloudSession);
  if (isRecord(cloud) && typeof cloud.token === 'string' && cloud.token) syncState.desktopCloud = normalizeDesktopCloud(cloud);
  p.syncMode = isValidSyncMode(mode) ? mode : getEffectiveSyncMode();
  syncState.inspectedMode = getEffectiveSyncMode();
}

function writeWebStorageSettings(): void {
  const p = desktopClientPrefs;
  storageSet(STORAGE_KEYS.syncMode, p.syncMode);
  storageSet(STORAGE_KEYS.mirrorPath, p.mirrorPath);
  storageSet(STORAGE_KEYS.selfHostBase, p.selfHostBase);
  storageSet(STORAGE_KEYS.autoCloudSync, p.autoCloudSync ? '1' : '0');
  storageSet(STORAGE_KEYS.autoMirrorSync, p.autoMirrorSync ? '1' : '0');
  storageSet(STORAGE_KEYS.cloudSessionsMap, JSON.stringify(p.sessionsMap));
  if (syncState.desktopCloud.token) storageSet(STORAGE_KEYS.cloudSession, JSON.stringify(syncState.desktopCloud));
  else storageRemove(STORAGE_KEYS.cloudSession);
}

/**
 * Changes the auto-lock or audit settings: kept in the session file and mirrored
 * into web storage, so the file read at the next start agrees with them.
 */
export async function updateLockAndAuditPrefs(
  change: Partial<Pick<DesktopClientPrefs, 'autoLockMinutes' | 'lockOnMinimize' | 'enable2faAudit'>>,
): Promise<void> {
  Object.assign(desktopClientPrefs, change);
  desktopClientPrefs.autoLockMinutes = normalizeAutoLockMinutes(desktopClientPrefs.autoLockMinutes);
  await persistDesktopClientSessionToExeDir();
}

/** The running program's instance id, as the host reported it at start. */
let instanceIdForSession = '';

/** Writes the settings; failures leave them valid in memory. */
export async function persistDesktopClientSessionToExeDir(): Promise<void> {
  writeLockAndAuditKeys();
  if (!hasHost()) {
    writeWebStorageSettings();
    return;
  }
  try {
    await invoke('save_client_session_json', { sessionJson: buildClientSessionText(instanceIdForSession) });
  } catch (err) {
    console.warn('client session not saved:', err);
  }
}

export async function loadDesktopClientSessionFromExeDir(instanceId: string): Promise<void> {
  instanceIdForSession = instanceId;
  if (!hasHost()) {
    applyWebStorageSettings();
  } else {
    let text: unknown = null;
    try {
      text = await invoke<string | null>('load_client_session_json');
    } catch {
      text = null;
    }
    applyClientSessionText(text, instanceId);
  }
  refreshDesktopCloudUI();
}

// ---- login target ----------------------------------------------------------------

/** Filled by the account module: remembers the current login among the saved accounts. */
export const accountHooks = {
  rememberCurrentAccount: () => {},
};

function snapshotDesktopCloud(): void {
  const cloud = syncState.desktopCloud;
  if (cloud.base) desktopClientPrefs.sessionsMap[cloud.base] = { ...cloud };
}

/**
 * Points the login at another server, keeping each server's login: the current
 * record is kept under its base and the target's record (if any) comes back.
 */
export function switchDesktopCloudTargetBase(targetBase: unknown): void {
  const target = normalizeDesktopSyncBase(targetBase) || DESKTOP_DEFAULT_SYNC_BASE;
  snapshotDesktopCloud();
  const current = syncState.desktopCloud;
  if (target === current.base) return;
  const stored = desktopClientPrefs.sessionsMap[target];
  syncState.desktopCloud = stored
    ? { ...normalizeDesktopCloud({ ...emptyDesktopCloud(), ...stored }), base: target }
    : emptyDesktopCloud(target, current.avatarColor || 'emerald');
}

/** Saves the login state with the preferences and redraws. */
export async function saveDesktopCloudSession(): Promise<void> {
  accountHooks.rememberCurrentAccount();
  snapshotDesktopCloud();
  const saved = persistDesktopClientSessionToExeDir();
  refreshDesktopCloudUI();
  await saved;
}

// ---- redraw ------------------------------------------------------------------------

const refreshers: Array<() => void> = [];

/** A view that shows sync state registers its redraw here. */
export function onSyncUiRefresh(fn: () => void): void {
  refreshers.push(fn);
}

/** Redraws everything that shows the mode, the login, the mirror path or sync progress. */
export function refreshDesktopCloudUI(): void {
  for (const fn of refreshers) {
    try {
      fn();
    } catch (err) {
      console.error(err);
    }
  }
}
