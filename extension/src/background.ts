// The background worker: while the app runs it polls the app's bridge, pairs
// with it the first time, and hands each credential to the tab of the site it
// belongs to; acknowledges what it used. Credentials stay in memory only.
import { BridgeClient, BridgeError, DEFAULT_BRIDGE_PORT, fromBase64 } from './bridge-client';
import { siteMatches } from './site-match';
import type { FillRequest, FillResult } from './form-fill';
import { readState, type Pairing } from './state';

interface Handoff {
  id: string;
  url: string;
  host: string;
  username: string;
  password: string;
  totp: string;
  mode: string;
  autoSubmit: boolean;
  expiresMs: number;
}

interface FollowUp {
  handoff: Handoff;
  needPassword: boolean;
  needTotp: boolean;
}

const POLL_MS = 1200;
const OFFLINE_POLL_MS = 4000;
const TOKEN_KEY = 'tq_autofill';

let pending = new Map<string, Handoff>();   // received, not yet filled anywhere
const done = new Set<string>();             // filled and acknowledged
const followUps = new Map<number, FollowUp>();  // two-step logins: what the next page of that tab still needs
let suppressFloatingUntilMs = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
let running = false;

const version = chrome.runtime.getManifest().version;

function browserName(): string {
  const brands = (navigator as Navigator & { userAgentData?: { brands: { brand: string; version: string }[]; platform: string } }).userAgentData;
  const brand = brands?.brands.find((b) => !/not.a.brand/i.test(b.brand) && b.brand !== 'Chromium') ?? brands?.brands.find((b) => b.brand === 'Chromium');
  return [brand ? `${brand.brand} ${brand.version}` : 'Browser', brands?.platform].filter(Boolean).join(' · ');
}

async function setOnline(online: boolean): Promise<void> {
  const { appOnline } = await readState();
  if (appOnline !== online) await chrome.storage.local.set({ appOnline: online });
}

async function setBadge(text: string): Promise<void> {
  await chrome.action.setBadgeText({ text });
}

async function advancePairing(client: BridgeClient, pairing: Pairing | undefined, declined: boolean): Promise<void> {
  if (!pairing) {
    if (declined) return void await client.pairingState('');  // only to learn whether the app runs
    const started = await client.startPairing(browserName());
    await chrome.storage.local.set({
      pairing: { state: 'pending', pairingId: started.pairingId, code: started.code, key: btoa(String.fromCharCode(...started.key)) },
    });
    await setBadge(started.code.slice(0, 3));
    return;
  }
  const answer = await client.pairingState(pairing.pairingId ?? '');
  if (answer.state === 'confirmed' && answer.clientId) {
    await chrome.storage.local.set({ pairing: { state: 'paired', key: pairing.key, clientId: answer.clientId } });
    await setBadge('');
  } else if (answer.state !== 'pending') {
    await chrome.storage.local.remove('pairing');
    await chrome.storage.local.set({ pairingDeclined: true });
    await setBadge('');
  }
}

async function tabsFor(handoff: Handoff): Promise<chrome.tabs.Tab[]> {
  let tabs: chrome.tabs.Tab[];
  if (handoff.mode === 'fill_active_tab') {
    tabs = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
  } else {
    // The tab the app opened names the hand-off in its address; else the tab in front.
    const all = await chrome.tabs.query({});
    tabs = all.filter((t) => t.url && tokenId(t.url) === handoff.id);
    if (!tabs.length) tabs = all.filter((t) => t.active);
  }
  return tabs.filter((t) => t.id !== undefined && t.url && siteMatches(handoff.url, handoff.host, t.url));
}

function tokenId(url: string): string {
  const hash = url.split('#')[1] ?? '';
  for (const part of hash.split('&')) {
    if (!part.startsWith(`${TOKEN_KEY}=`)) continue;
    try {
      const text = atob(part.slice(TOKEN_KEY.length + 1).replace(/-/g, '+').replace(/_/g, '/'));
      return String(JSON.parse(new TextDecoder().decode(Uint8Array.from(text, (c) => c.charCodeAt(0)))).h ?? '');
    } catch {
      return '';
    }
  }
  return '';
}

async function fillTab(tab: chrome.tabs.Tab, handoff: Handoff, request: FillRequest): Promise<FillResult | null> {
  try {
    const result = await chrome.tabs.sendMessage(tab.id!, {
      type: 'tq-fill', itemUrl: handoff.url, itemHost: handoff.host, request, showNotice: Date.now() >= suppressFloatingUntilMs,
    }, { frameId: 0 }) as FillResult | undefined;
    return result ?? null;
  } catch {
    return null;  // the page has no content script yet; tried again on its load or the next poll
  }
}

async function tryHandoff(client: BridgeClient, pairing: Pairing, handoff: Handoff): Promise<void> {
  if (done.has(handoff.id) || handoff.expiresMs <= Date.now()) return;
  for (const tab of await tabsFor(handoff)) {
    const request = { username: handoff.username, password: handoff.password, totp: handoff.totp, autoSubmit: handoff.autoSubmit };
    const result = await fillTab(tab, handoff, request);
    if (!result || !(result.username || result.password || result.totp)) continue;
    done.add(handoff.id);
    pending.delete(handoff.id);
    const needPassword = !!handoff.password && !result.password;
    const needTotp = !!handoff.totp && !result.totp;
    if (needPassword || needTotp) followUps.set(tab.id!, { handoff, needPassword, needTotp });
    await client.signed(pairing.clientId!, fromBase64(pairing.key), 'POST', '/api/tq-bridge/ack', JSON.stringify({ ids: [handoff.id] }));
    return;
  }
}

async function continueTwoStep(tabId: number, url: string): Promise<void> {
  const next = followUps.get(tabId);
  if (!next) return;
  const { handoff } = next;
  if (handoff.expiresMs <= Date.now() || !siteMatches(handoff.url, handoff.host, url)) {
    if (handoff.expiresMs <= Date.now()) followUps.delete(tabId);
    return;
  }
  const tab = await chrome.tabs.get(tabId);
  const result = await fillTab(tab, handoff, {
    username: '', password: next.needPassword ? handoff.password : '', totp: next.needTotp ? handoff.totp : '', autoSubmit: handoff.autoSubmit,
  });
  if (!result) return;
  if (result.password) next.needPassword = false;
  if (result.totp) next.needTotp = false;
  if (!next.needPassword && !next.needTotp) followUps.delete(tabId);
}

async function currentClient(): Promise<{ client: BridgeClient; state: Awaited<ReturnType<typeof readState>> }> {
  const state = await readState();
  return { client: new BridgeClient(`http://127.0.0.1:${state.bridgePort ?? DEFAULT_BRIDGE_PORT}`), state };
}

async function tick(): Promise<boolean> {
  const { client, state } = await currentClient();
  try {
    const pairing = state.pairing;
    if (pairing?.state !== 'paired' || !pairing.clientId) {
      await advancePairing(client, pairing, !!state.pairingDeclined);
      pending.clear();
      await setOnline(true);
      return true;
    }
    const answer = await client.signed(pairing.clientId, fromBase64(pairing.key), 'GET',
      `/api/tq-bridge/poll?extVer=${encodeURIComponent(version)}`) as { suppressFloatingUntilMs: number | null; handoffs: Handoff[] };
    await setOnline(true);
    suppressFloatingUntilMs = answer.suppressFloatingUntilMs ?? 0;
    pending = new Map(answer.handoffs.filter((h) => !done.has(h.id)).map((h) => [h.id, h]));
    for (const handoff of pending.values()) await tryHandoff(client, pairing, handoff);
    return true;
  } catch (err) {
    if (err instanceof BridgeError && err.status === 401) {
      // Removed in the app: forget the key, hold everything back, ask again only when the user does.
      await chrome.storage.local.remove('pairing');
      await chrome.storage.local.set({ pairingDeclined: true });
      pending.clear();
      followUps.clear();
      await setOnline(true);
      return true;
    }
    await setOnline(false);
    return false;
  }
}

async function loop(): Promise<void> {
  if (running) return;
  running = true;
  clearTimeout(timer);
  let online = false;
  try {
    online = await tick();
  } finally {
    running = false;
    timer = setTimeout(() => void loop(), online ? POLL_MS : OFFLINE_POLL_MS);
  }
}

// A page that just loaded asks whether something waits for it.
chrome.runtime.onMessage.addListener((message, sender) => {
  if (message?.type === 'tq-ready' && sender.tab?.id !== undefined && sender.frameId === 0) {
    void (async () => {
      await continueTwoStep(sender.tab!.id!, sender.tab!.url ?? '');
      const { client, state } = await currentClient();
      if (state.pairing?.state === 'paired') for (const h of pending.values()) await tryHandoff(client, state.pairing, h);
    })();
  }
  if (message?.type === 'tq-wake') void loop();
});
chrome.tabs.onRemoved.addListener((tabId) => followUps.delete(tabId));
chrome.storage.onChanged.addListener((changes) => {
  if (changes.pairing || changes.pairingDeclined || changes.bridgePort) void loop();
});
// The worker may be stopped when idle; the alarm starts the loop again.
chrome.alarms.create('tq-keepalive', { periodInMinutes: 0.5 });
chrome.alarms.onAlarm.addListener(() => void loop());
chrome.runtime.onStartup.addListener(() => void loop());
chrome.runtime.onInstalled.addListener(() => void loop());
void loop();
