// The four sync modes and the rule that decides which one is in force. DOM-free.
export const VALID_SYNC_MODES = ['pure_local', 'official_cloud', 'self_hosted', 'cloud_drive'] as const;
export type SyncMode = (typeof VALID_SYNC_MODES)[number];

export const SYNC_MODE_NAMES: Readonly<Record<SyncMode, string>> = {
  pure_local: '纯本地模式',
  official_cloud: '砚舟官方服务器',
  self_hosted: '自建服务器地址',
  cloud_drive: '网盘镜像同步',
};

export const OFFICIAL_SYNC_HOST = 'sync.tessary.app';
export const DESKTOP_DEFAULT_SYNC_BASE = `https://${OFFICIAL_SYNC_HOST}`;
/** The example address in the self-host prompt. */
export const SELF_HOST_EXAMPLE = 'https://vault.example.com';

export function isValidSyncMode(mode: unknown): mode is SyncMode {
  return typeof mode === 'string' && (VALID_SYNC_MODES as readonly string[]).includes(mode);
}

export function isServerMode(mode: unknown): mode is 'official_cloud' | 'self_hosted' {
  return mode === 'official_cloud' || mode === 'self_hosted';
}

/** Trimmed, trailing slashes removed; '' unless it starts with http(s):// and a host. */
export function normalizeDesktopSyncBase(url: unknown): string {
  const text = String(url ?? '').trim().replace(/\/+$/, '');
  return /^https?:\/\/[^\s/]+/i.test(text) ? text : '';
}

/** The host of a normalised base: after the scheme, before any path and port, lower case. */
export function syncBaseHost(base: string): string {
  return base.replace(/^https?:\/\//i, '').split('/')[0].replace(/:\d*$/, '').toLowerCase();
}

/** An empty address means the official one; an invalid one counts as official too. */
export function isOfficialSyncBase(url: unknown): boolean {
  const raw = String(url ?? '').trim();
  const base = normalizeDesktopSyncBase(raw === '' ? DESKTOP_DEFAULT_SYNC_BASE : raw);
  if (!base) return true;
  const host = syncBaseHost(base);
  return host === OFFICIAL_SYNC_HOST || host === `www.${OFFICIAL_SYNC_HOST}`;
}

/** The base without its scheme, for display. */
export function baseWithoutScheme(base: string): string {
  return base.replace(/^https?:\/\//i, '');
}

export interface ModeInputs {
  storedMode: unknown;
  loggedIn: boolean;
  loginBase: string;
  mirrorPath: string;
}

/**
 * The stored mode always decides when it is one of the four; otherwise a held
 * login means its server's mode, a mirror path means the mirror, else local.
 */
export function resolveEffectiveSyncMode(inputs: ModeInputs): SyncMode {
  if (isValidSyncMode(inputs.storedMode)) return inputs.storedMode;
  if (inputs.loggedIn) return isOfficialSyncBase(inputs.loginBase) ? 'official_cloud' : 'self_hosted';
  if (inputs.mirrorPath.trim()) return 'cloud_drive';
  return 'pure_local';
}
