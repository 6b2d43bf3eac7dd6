// The update check against the official server's feed and the daily install
// ping, and their start-up schedule. Background runs fail silently; the views
// register how results are shown (updateHooks).
import { officialSyncBase } from '../sync/modes';
import { persistState } from '../vault/persistence';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import {
  INSTALL_PING_DELAY_MS, INSTALL_PING_TIMEOUT_MS, TQ_CURRENT_VERSION, TQ_TELEMETRY_PATH, TQ_UPDATE_FEED_PATH, UPDATE_CHECK_DELAY_MS,
  UPDATE_FEED_TIMEOUT_MS, UPDATE_TEXT, buildPingBody, detectDesktopInstallChannel, getOrCreateAnonInstallId, isAutoCheckDue,
  isPingDue, isTessaryTelemetryEnabled, platformOfAgent, readUpdateFeed, shouldShowUpdateCard, utcDay,
  type InstallChannel, type UpdateInfo,
} from './update-rules';

const FEED_MAX_CHARS = 1 << 20;

export const updateHooks = {
  renderStatus: (_info: UpdateInfo | null, _error: string): void => undefined,
  showCard: (_info: UpdateInfo): void => undefined,
  setChecking: (_busy: boolean): void => undefined,
  toast: (_text: string): void => undefined,
};

let lastInfo: UpdateInfo | null = null;
let manualRunning = false;

/** The result of the last good check in this run, for the About dialog. */
export function lastUpdateInfo(): UpdateInfo | null {
  return lastInfo;
}

export function currentInstallChannel(): InstallChannel {
  return detectDesktopInstallChannel(persistState.storagePath, persistState.exeDir);
}

// Nothing about the user goes along: no cookies, no referrer, no cached answer.
async function request(url: string, init: RequestInit, timeoutMs: number): Promise<string> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const res = await fetch(url, { ...init, signal: abort.signal, credentials: 'omit', referrerPolicy: 'no-referrer', cache: 'no-store' });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return await res.text();
  } finally {
    clearTimeout(timer);
  }
}

async function fetchUpdateInfo(): Promise<UpdateInfo> {
  const url = `${officialSyncBase()}${TQ_UPDATE_FEED_PATH}?t=${Math.floor(Date.now() / 1000)}`;
  const text = await request(url, { method: 'GET' }, UPDATE_FEED_TIMEOUT_MS);
  if (text.length > FEED_MAX_CHARS) throw new Error('feed too large');
  const info = readUpdateFeed(JSON.parse(text), currentInstallChannel());
  if (!info) throw new Error('feed is not an object');
  return info;
}

/**
 * One check. Automatic runs respect the switch and the 24-hour interval and stay
 * silent on failure; manual runs always ask and report either way.
 */
export async function checkTessaryUpdates({ manual = false } = {}): Promise<UpdateInfo | null> {
  if (!manual && !isAutoCheckDue(Date.now())) return null;
  if (manual) {
    if (manualRunning) return null;
    manualRunning = true;
    updateHooks.setChecking(true);
  }
  try {
    let info: UpdateInfo;
    try {
      info = await fetchUpdateInfo();
    } catch {
      if (manual) {
        updateHooks.renderStatus(null, UPDATE_TEXT.checkFailedStatus);
        updateHooks.toast(UPDATE_TEXT.checkFailedToast);
      }
      return null;
    }
    storageSet(STORAGE_KEYS.lastUpdateCheckAt, String(Date.now()));
    lastInfo = info;
    updateHooks.renderStatus(info, '');
    if (shouldShowUpdateCard(info, manual)) updateHooks.showCard(info);
    else if (manual && !info.hasUpdate) updateHooks.toast(UPDATE_TEXT.upToDateToast);
    return info;
  } finally {
    if (manual) {
      manualRunning = false;
      updateHooks.setChecking(false);
    }
  }
}

/** The anonymous install ping, at most once per UTC day and version; true when accepted. */
export async function sendTessaryStartupTelemetry(): Promise<boolean> {
  if (!isTessaryTelemetryEnabled()) return false;
  const now = Date.now();
  if (!isPingDue(now)) return false;
  try {
    const installId = await getOrCreateAnonInstallId();
    const body = buildPingBody(installId, platformOfAgent(navigator.platform ?? '', navigator.userAgent ?? ''), currentInstallChannel());
    await request(`${officialSyncBase()}${TQ_TELEMETRY_PATH}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    }, INSTALL_PING_TIMEOUT_MS);
    storageSet(STORAGE_KEYS.telemetryLastDay, utcDay(now));
    storageSet(STORAGE_KEYS.telemetryLastVersion, TQ_CURRENT_VERSION);
    return true;
  } catch {
    return false;
  }
}

let scheduled = false;

/**
 * Runs the automatic check and the ping a little after start-up, each once the
 * storage information (which names the official server for this run) is in.
 */
export function scheduleDesktopTelemetryAndUpdates(storageInfoRead: Promise<unknown> = Promise.resolve()): void {
  if (scheduled) return;
  scheduled = true;
  const after = (ms: number, run: () => Promise<unknown>) =>
    setTimeout(() => void storageInfoRead.then(run, run).catch(() => undefined), ms);
  after(UPDATE_CHECK_DELAY_MS, () => checkTessaryUpdates({ manual: false }));
  after(INSTALL_PING_DELAY_MS, sendTessaryStartupTelemetry);
}
