// Update check and install ping, the rules: version order, the feed reading,
// the daily limits, the skip rule, the install id and channel, the official
// addresses. DOM-free; the network and the views live beside it.
import { STORAGE_KEYS, storageGet, storageSet } from '../util/storage';
import { APP_VERSION } from '../util/version';

export const TQ_CURRENT_VERSION = APP_VERSION;
export const TQ_TELEMETRY_PATH = '/api/v1/vault/telemetry/ping';
export const TQ_UPDATE_FEED_PATH = '/downloads/tessary/latest.json';
export const TQ_UPDATE_INTERVAL_MS = 86_400_000;
export const UPDATE_CHECK_DELAY_MS = 2500;
export const INSTALL_PING_DELAY_MS = 6000;
export const UPDATE_FEED_TIMEOUT_MS = 10_000;
export const INSTALL_PING_TIMEOUT_MS = 5000;

declare const __TESSARY_OFFICIAL_WEBSITE__: string | undefined;

/** The official website compiled into this build (CMake option TESSARY_OFFICIAL_WEBSITE). */
export const OFFICIAL_WEBSITE: string =
  typeof __TESSARY_OFFICIAL_WEBSITE__ === 'string' && /^https?:\/\/[^\s/]+/i.test(__TESSARY_OFFICIAL_WEBSITE__)
    ? __TESSARY_OFFICIAL_WEBSITE__.replace(/\/+$/, '')
    : 'https://www.tessary.app';
export const SUPPORT_EMAIL = 'support@tessary.app';
export const TQ_RELEASES_PAGE = `${OFFICIAL_WEBSITE}/tessary.html#download`;

export const UPDATE_TEXT = {
  upToDateToast: `✅ 当前已是最新版本 v${TQ_CURRENT_VERSION}`,
  checkFailedStatus: '检查更新失败，请检查网络连接',
  checkFailedToast: '⚠️ 无法连接更新服务器，请稍后再试',
  statusBeforeCheck: `当前版本 v${TQ_CURRENT_VERSION} · 每天启动自动检查 1 次`,
  checkButton: '检查更新',
  checkingButton: '检查中…',
  autoUpdateOn: '✅ 已开启每天启动自动检查更新',
  autoUpdateOff: '⏸️ 已关闭自动检查更新',
  telemetryOn: '✅ 已开启匿名启动统计（零隐私，每天至多 1 次）',
  telemetryOff: '⏸️ 已关闭匿名启动统计',
  telemetryTooltip: '仅发送匿名设备哈希、系统类型与软件版本号，零密码/零隐私，每天至多 1 次',
  /** What a ping carries, in one sentence (the About dialog). */
  telemetryContents: '每天至多发送 1 次：随机安装编号、操作系统、处理器类型、软件版本号与安装方式（安装版/便携版），不含任何密码、保险库内容、账号或设备信息。',
} as const;

export const cardTitle = (latest: string): string => `砚舟密码本 v${latest} 已发布`;
export const skippedToast = (latest: string): string => `已跳过 v${latest} 更新提示`;
export const statusWithError = (current: string, error: string): string => `当前版本 v${current} · ${error}`;
export const statusWithUpdate = (current: string, latest: string): string => `当前版本 v${current} · 发现新版本 v${latest}`;
export const statusUpToDate = (current: string): string => `已是最新版本 v${current}`;

// ---- versions ------------------------------------------------------------------

export interface TqSemver {
  major: number;
  minor: number;
  patch: number;
  /** Pre-release identifiers ("beta.2" → ["beta", "2"]); empty for a release. */
  pre: string[];
}

/**
 * Lenient: trims, drops a leading "v"/"V", ignores build metadata after "+";
 * missing pieces read 0, a piece that is not a number reads 0.
 */
export function parseTqSemver(text: unknown): TqSemver {
  let s = String(text ?? '').trim().replace(/^[vV]/, '');
  const plus = s.indexOf('+');
  if (plus >= 0) s = s.slice(0, plus);
  const dash = s.indexOf('-');
  const core = dash >= 0 ? s.slice(0, dash) : s;
  const preText = dash >= 0 ? s.slice(dash + 1) : '';
  const piece = (p: string | undefined): number => (p !== undefined && /^\d+$/.test(p) ? Number(p) : 0);
  const [major, minor, patch] = core.split('.');
  return { major: piece(major), minor: piece(minor), patch: piece(patch), pre: preText ? preText.split('.') : [] };
}

function comparePre(a: string[], b: string[]): number {
  // A release ranks above any pre-release of the same version.
  if (!a.length || !b.length) return (b.length ? 1 : 0) - (a.length ? 1 : 0);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (i >= a.length) return -1;
    if (i >= b.length) return 1;
    const x = a[i], y = b[i];
    const xn = /^\d+$/.test(x), yn = /^\d+$/.test(y);
    if (xn && yn) {
      if (Number(x) !== Number(y)) return Number(x) < Number(y) ? -1 : 1;
    } else if (xn !== yn) {
      return xn ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

/** Semantic-version order: -1, 0 or 1. */
export function compareTqVersions(a: unknown, b: unknown): number {
  const x = parseTqSemver(a), y = parseTqSemver(b);
  for (const k of ['major', 'minor', 'patch'] as const) {
    if (x[k] !== y[k]) return x[k] < y[k] ? -1 : 1;
  }
  return comparePre(x.pre, y.pre);
}

export function isTqVersionNewer(latest: unknown, current: unknown): boolean {
  return compareTqVersions(latest, current) > 0;
}

// ---- the feed ------------------------------------------------------------------

export type InstallChannel = 'setup' | 'portable';

export interface UpdateAsset {
  name: string;
  url: string;
  size: number;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  hasUpdate: boolean;
  notes: string;
  publishedAt: string;
  releaseUrl: string;
  assetUrl: string;
  assetName: string;
  assetSize: number;
}

const VERSION_TEXT = /^[0-9A-Za-z.+-]{1,32}$/;
const NOTES_MAX = 4000;

/** Only web addresses leave the page for the browser: a feed cannot make it open anything else. */
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== 'string' || url.length > 2048) return false;
  try {
    const parsed = new URL(url);
    return (parsed.protocol === 'https:' || parsed.protocol === 'http:') && !!parsed.hostname;
  } catch {
    return false;
  }
}

const lower = (s: string): string => s.toLowerCase();

/** The feed's assets that can be offered: a name and a web address each. */
export function usableAssets(assets: unknown): UpdateAsset[] {
  if (!Array.isArray(assets)) return [];
  const out: UpdateAsset[] = [];
  for (const a of assets.slice(0, 100)) {
    if (!a || typeof a !== 'object') continue;
    const { name, browser_download_url: url, size } = a as Record<string, unknown>;
    if (typeof name !== 'string' || !name.trim() || !isWebAddress(url)) continue;
    out.push({ name: name.trim().slice(0, 200), url, size: typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : 0 });
  }
  return out;
}

/** The asset for this installation: first match of the channel's order of endings. */
export function pickTessaryUpdateAsset(assets: unknown, channel: InstallChannel): UpdateAsset | null {
  const list = usableAssets(assets);
  const endings = channel === 'setup' ? ['-setup.exe', '-windows.exe', '.exe'] : ['-windows.exe', '-setup.exe', '.exe'];
  for (const ending of endings) {
    const hit = list.find((a) => lower(a.name).endsWith(ending));
    if (hit) return hit;
  }
  return null;
}

/** The feed's latest version: `tag_name`, else `version`, without a leading "v"; '' when none usable. */
export function feedVersion(feed: Record<string, unknown>): string {
  const raw = typeof feed.tag_name === 'string' && feed.tag_name.trim() ? feed.tag_name : feed.version;
  if (typeof raw !== 'string') return '';
  const v = raw.trim().replace(/^[vV]/, '');
  return VERSION_TEXT.test(v) ? v : '';
}

/** The update information of a feed object; null when the feed is not an object. */
export function readUpdateFeed(feed: unknown, channel: InstallChannel, current = TQ_CURRENT_VERSION): UpdateInfo | null {
  if (!feed || typeof feed !== 'object' || Array.isArray(feed)) return null;
  const f = feed as Record<string, unknown>;
  const version = feedVersion(f);
  const counts = f.draft !== true && f.prerelease !== true;
  const asset = pickTessaryUpdateAsset(f.assets, channel);
  return {
    currentVersion: current,
    latestVersion: version || current,
    hasUpdate: !!version && counts && isTqVersionNewer(version, current),
    notes: typeof f.body === 'string' ? f.body.slice(0, NOTES_MAX) : '',
    publishedAt: typeof f.published_at === 'string' ? f.published_at.slice(0, 40) : '',
    releaseUrl: isWebAddress(f.html_url) ? f.html_url : TQ_RELEASES_PAGE,
    assetUrl: asset?.url ?? '',
    assetName: asset?.name ?? '',
    assetSize: asset?.size ?? 0,
  };
}

/** Where "下载安装包" leads: the chosen asset, else the release page, else the website's download page. */
export function downloadAddress(info: Pick<UpdateInfo, 'assetUrl' | 'releaseUrl'>): string {
  if (isWebAddress(info.assetUrl)) return info.assetUrl;
  if (isWebAddress(info.releaseUrl)) return info.releaseUrl;
  return TQ_RELEASES_PAGE;
}

// ---- daily rules and switches -----------------------------------------------------

/** The UTC date of a time, YYYY-MM-DD. */
export function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function isTessaryTelemetryEnabled(): boolean {
  return storageGet(STORAGE_KEYS.telemetryEnabled) !== '0';
}

export function isTessaryAutoUpdateEnabled(): boolean {
  return storageGet(STORAGE_KEYS.autoUpdateCheck) !== '0';
}

export function setTelemetryEnabled(on: boolean): void {
  storageSet(STORAGE_KEYS.telemetryEnabled, on ? '1' : '0');
}

export function setAutoUpdateEnabled(on: boolean): void {
  storageSet(STORAGE_KEYS.autoUpdateCheck, on ? '1' : '0');
}

/** An automatic check runs when switched on and 24 hours have passed since the last good one. */
export function isAutoCheckDue(now: number, enabled = isTessaryAutoUpdateEnabled(), lastText = storageGet(STORAGE_KEYS.lastUpdateCheckAt)): boolean {
  if (!enabled) return false;
  const last = Number(lastText);
  if (!lastText || !Number.isFinite(last) || last <= 0) return true;
  // A time in the future (a clock set back) would hold checks off for good: it counts as none.
  if (last > now) return true;
  return now - last >= TQ_UPDATE_INTERVAL_MS;
}

/** The card shows for an update unless an automatic run meets the skipped version. */
export function shouldShowUpdateCard(info: UpdateInfo, manual: boolean, skipped = storageGet(STORAGE_KEYS.skippedUpdateVersion)): boolean {
  if (!info.hasUpdate) return false;
  return manual || !skipped || compareTqVersions(skipped, info.latestVersion) !== 0;
}

/** A ping is due unless one went out today (UTC) for this version. */
export function isPingDue(now: number, version = TQ_CURRENT_VERSION,
  lastDay = storageGet(STORAGE_KEYS.telemetryLastDay), lastVersion = storageGet(STORAGE_KEYS.telemetryLastVersion)): boolean {
  return !(lastDay === utcDay(now) && lastVersion === version);
}

// ---- install id, channel, ping body ------------------------------------------------

const HEX32 = /^[0-9a-fA-F]{32}$/;
const hex = (bytes: Uint8Array): string => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');

/** The stored install id, or a new random one (stored); never derived from the machine, user or vault. */
export async function getOrCreateAnonInstallId(): Promise<string> {
  const stored = storageGet(STORAGE_KEYS.anonInstallId);
  if (stored && HEX32.test(stored)) return stored;
  const c = globalThis.crypto;
  let seed: string;
  if (c?.getRandomValues) {
    seed = hex(c.getRandomValues(new Uint8Array(16)));
  } else {
    const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
    seed = [Date.now(), Math.random().toString(36).slice(2), agent].join('-');
  }
  let id: string;
  try {
    const digest = await c.subtle.digest('SHA-256', new TextEncoder().encode(`tessary-install-v1:${seed}`));
    id = hex(new Uint8Array(digest).slice(0, 16));
  } catch {
    id = seed.slice(0, 32).padEnd(32, '0');
  }
  // Without a digest the fallback text need not be hexadecimal: it must still pass as an id.
  if (!HEX32.test(id)) id = hex(new TextEncoder().encode(id)).slice(0, 32).padEnd(32, '0');
  storageSet(STORAGE_KEYS.anonInstallId, id);
  return id;
}

/**
 * `setup` for an installed program: a vault under an installer's folder, or a
 * program folder the system's package manager owns; otherwise `portable`.
 */
export function detectDesktopInstallChannel(vaultPath: string, exeDir = ''): InstallChannel {
  const path = String(vaultPath ?? '').toLowerCase();
  if (path.includes('\\programs\\tessary') || path.includes('\\program files')) return 'setup';
  const dir = String(exeDir ?? '');
  if (/^\/(usr|opt)\//.test(`${dir}/`)) return 'setup';
  return 'portable';
}

/** The operating system and processor as the ping names them. */
export function platformOfAgent(platform: string, agent: string): { os: string; arch: string } {
  const text = `${platform} ${agent}`.toLowerCase();
  const os = text.includes('windows') || text.includes('win32') ? 'windows'
    : text.includes('linux') || text.includes('x11') ? 'linux'
      : text.includes('mac') ? 'macos' : 'unknown';
  const arch = /aarch64|arm64/.test(text) ? 'arm64'
    : /x86_64|amd64|x64|win64|wow64/.test(text) ? 'x64'
      : /i[3-6]86|x86/.test(text) ? 'x86' : 'unknown';
  return { os, arch };
}

export interface PingBody {
  installId: string;
  os: string;
  arch: string;
  appVersion: string;
  channel: InstallChannel;
}

export function buildPingBody(installId: string, platform: { os: string; arch: string }, channel: InstallChannel): PingBody {
  return { installId, os: platform.os, arch: platform.arch, appVersion: TQ_CURRENT_VERSION, channel };
}
