// Sync server addresses: the official server's base URL (a build setting, which
// the host may replace for tests) and the normalising of addresses users type.

declare const __TESSARY_OFFICIAL_SYNC_BASE__: string | undefined;

/** The official base URL compiled into this build (CMake option TESSARY_OFFICIAL_SYNC_BASE). */
export const DESKTOP_DEFAULT_SYNC_BASE: string =
  typeof __TESSARY_OFFICIAL_SYNC_BASE__ === 'string' && __TESSARY_OFFICIAL_SYNC_BASE__
    ? __TESSARY_OFFICIAL_SYNC_BASE__
    : 'https://sync.tessary.app';

let officialBase = DESKTOP_DEFAULT_SYNC_BASE;

/** Trims and drops trailing "/"; '' unless the result is an http(s) address with a host. */
export function normalizeDesktopSyncBase(url: unknown): string {
  const text = String(url ?? '').trim().replace(/\/+$/, '');
  return /^https?:\/\/[^\s/]+/i.test(text) ? text : '';
}

/** The base the host reported for this run (TESSARY_OFFICIAL_SYNC_BASE in its environment, for tests). */
export function overrideOfficialSyncBase(url: unknown): void {
  const base = normalizeDesktopSyncBase(url);
  if (base) officialBase = base;
}

export function officialSyncBase(): string {
  return officialBase;
}

/** The host name of a base URL, lower case, without port. */
export function syncBaseHost(base: string): string {
  const rest = base.replace(/^https?:\/\//i, '');
  return rest.split('/')[0].replace(/:\d+$/, '').toLowerCase();
}

export function officialSyncHost(): string {
  return syncBaseHost(officialBase);
}

/** True for the official server (with or without "www.", any case, port or path) and for anything invalid. */
export function isOfficialSyncBase(url: unknown): boolean {
  const text = String(url ?? '').trim();
  if (!text) return true;
  const base = normalizeDesktopSyncBase(text);
  if (!base) return true;
  const host = syncBaseHost(base);
  const official = officialSyncHost();
  return host === official || host === `www.${official}`;
}

/** The base URL without its scheme, as shown to users. */
export function baseWithoutScheme(base: string): string {
  return base.replace(/^https?:\/\//i, '');
}
