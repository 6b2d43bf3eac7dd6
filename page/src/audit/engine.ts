// Runs the audit incrementally. What each item contributes is remembered and
// recomputed only when the item changed; the expensive strength estimate is
// remembered per password digest and computed off the window's thread. Work on
// the window's thread is cut into slices of a few milliseconds, so a vault of
// any size never freezes the window.
//
// Reuse is found by keyed digests of the passwords, with a key made at unlock
// and held only in memory: the engine keeps no list of passwords.
import { appState, type DesktopItem } from '../vault/model';
import { composeReport, itemFindings, type AuditReport, type Finding, type ItemFacts, itemFacts, auditedPassword } from './rules';
import { isItemWatchtowerDismissed, loadDismissedWatchtowerMap, type SilenceMap } from './silence';
import { keyedDigester, randomKey } from './keyed-digest';
import type { StrengthVerdict } from './verdict';
import type { StrengthService } from './strength-client';

/** Longest stretch of audit work in one task of the window's thread. */
export const SLICE_BUDGET_MS = 16;
/** Passwords per request to the estimator. */
const ESTIMATE_BATCH = 250;
/** While estimates stream in, the views are refreshed at most this often. */
const PUBLISH_INTERVAL_MS = 300;

interface CachedItem {
  item: DesktopItem;
  // What the facts were computed from: any of them changing means the item changed.
  fields: unknown;
  history: unknown;
  updatedAt: unknown;
  type: unknown;
  totpDisabled: unknown;
  flag: unknown;
  flatPassword: unknown;
  facts: ItemFacts;
  silenced: boolean;
  // What the findings were composed from, beyond the facts.
  findingsKey: string;
  open: Finding[];
  silencedFindings: Finding[];
}

export interface AuditEngineOptions {
  items?: () => readonly DesktopItem[];
  strength?: StrengthService | null;
  twoFactorAudit?: () => boolean;
  now?: () => Date;
  /** Called after each published result (the views redraw here). */
  onUpdate?: () => void;
}

const options: Required<Omit<AuditEngineOptions, 'strength'>> & { strength: StrengthService | null } = {
  items: () => appState.vaultItems,
  strength: null,
  twoFactorAudit: () => false,
  now: () => new Date(),
  onUpdate: () => undefined,
};

let cache = new Map<string, CachedItem>();
let verdicts = new Map<string, StrengthVerdict>();
let groups = new Map<string, number>();
let inFlight = new Set<string>();
let digestOf = keyedDigester(randomKey());
let silenceMap: SilenceMap = {};
let silenceMapText = '';
let generation = 0;
let ready = false;
let running: Promise<void> | null = null;
let again = false;
let lastPublish = 0;
let publishTimer: ReturnType<typeof setTimeout> | null = null;
let flagged: ReadonlySet<string> = new Set();

export function configureAuditEngine(opts: AuditEngineOptions): void {
  Object.assign(options, opts);
}

/** Forgets everything (on lock): the next run starts from scratch with a new key. */
export function resetAuditEngine(): void {
  generation++;
  cache = new Map();
  verdicts = new Map();
  groups = new Map();
  inFlight = new Set();
  digestOf = keyedDigester(randomKey());
  silenceMap = {};
  silenceMapText = '';
  ready = false;
  running = null;
  again = false;
  flagged = new Set();
  if (publishTimer) clearTimeout(publishTimer);
  publishTimer = null;
}

/** True once a run over the current vault has finished its rules pass. */
export function isAuditReady(): boolean {
  return ready;
}

/** Ids of live items with at least one open finding. */
export function auditFlaggedSet(): ReadonlySet<string> {
  return flagged;
}

export function openFindingsOf(id: string): readonly Finding[] {
  return cache.get(id)?.open ?? [];
}

export function silencedFindingsOf(id: string): readonly Finding[] {
  return cache.get(id)?.silencedFindings ?? [];
}

/** Passwords still waiting for the estimator, over the whole vault. */
export function pendingEstimates(): number {
  let n = 0;
  for (const c of cache.values()) if (c.facts.digest && !verdicts.has(c.facts.digest)) n++;
  return n;
}

/** The report over `scope` (default: every item), from the last run. */
export function auditReport(scope: readonly DesktopItem[] = options.items()): AuditReport {
  return composeReport(
    scope,
    (item) => cache.get(item.id)?.open,
    (item) => cache.get(item.id)?.silencedFindings,
    (item) => {
      const d = cache.get(item.id)?.facts.digest;
      return !!d && !verdicts.has(d);
    },
  );
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function unchanged(c: CachedItem, item: DesktopItem): boolean {
  return c.item === item && c.fields === item.fields && c.history === item.passwordHistory && c.updatedAt === item.updatedAt
    && c.type === item.type && c.totpDisabled === item.totpDisabled && c.flag === item.watchtowerDismissed && c.flatPassword === item.password;
}

function cacheItem(item: DesktopItem): CachedItem {
  return {
    item, fields: item.fields, history: item.passwordHistory, updatedAt: item.updatedAt, type: item.type,
    totpDisabled: item.totpDisabled, flag: item.watchtowerDismissed, flatPassword: item.password,
    facts: itemFacts(item, digestOf),
    silenced: isItemWatchtowerDismissed(item, silenceMap),
    findingsKey: '', open: [], silencedFindings: [],
  };
}

/**
 * Brings the audit up to date with the items and publishes the result. Calls
 * while a run is under way make it run once more at its end.
 */
export function refreshAudit(): Promise<void> {
  if (running) {
    again = true;
    return running;
  }
  const gen = generation;
  performance.mark('tessary-audit-start');
  running = (async () => {
    do {
      again = false;
      await rulesPass(gen);
      if (gen !== generation) return;
      publish();
      requestEstimates(gen);
    } while (again && gen === generation);
  })().finally(() => {
    if (gen === generation) running = null;
  });
  return running;
}

/** Re-composes every item's findings (after the two-factor switch). */
export function recomposeAudit(): void {
  for (const c of cache.values()) c.findingsKey = '';
  compose();
  publish();
}

async function rulesPass(gen: number): Promise<void> {
  const map = loadDismissedWatchtowerMap();
  const mapText = JSON.stringify(map);
  const mapChanged = mapText !== silenceMapText;
  silenceMap = map;
  silenceMapText = mapText;
  const items = options.items();
  const seen = new Set<string>();
  let sliceStart = performance.now();
  for (let i = 0; i < items.length; i++) {
    if ((i & 63) === 0 && performance.now() - sliceStart > SLICE_BUDGET_MS) {
      await nextTask();
      if (gen !== generation) return;
      sliceStart = performance.now();
      // The list may have been replaced meanwhile (a sync, a lock): start over on it.
      if (options.items() !== items) {
        again = true;
        return;
      }
    }
    const item = items[i];
    if (item.isDeleted || !item.id) continue;
    seen.add(item.id);
    const c = cache.get(item.id);
    if (!c || !unchanged(c, item)) cache.set(item.id, cacheItem(item));
    else if (mapChanged) c.silenced = isItemWatchtowerDismissed(item, silenceMap);
  }
  for (const id of cache.keys()) if (!seen.has(id)) cache.delete(id);
  if (performance.now() - sliceStart > SLICE_BUDGET_MS) {
    await nextTask();
    if (gen !== generation) return;
  }
  compose();
  ready = true;
}

/** Groups and findings from the cached facts; only items whose inputs moved are rebuilt. */
function compose(): void {
  groups = new Map();
  for (const c of cache.values()) {
    const d = c.facts.digest;
    if (d) groups.set(d, (groups.get(d) ?? 0) + 1);
  }
  const now = options.now();
  const day = `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
  const twoFactor = options.twoFactorAudit();
  const ctx = {
    now, twoFactorAudit: twoFactor,
    groupSize: (d: string) => groups.get(d) ?? 0,
    verdict: (d: string) => verdicts.get(d),
  };
  const ids = new Set<string>();
  for (const c of cache.values()) {
    const d = c.facts.digest;
    const key = `${d ? groups.get(d) : 0}|${d && verdicts.has(d) ? 1 : 0}|${twoFactor ? 1 : 0}|${day}|${c.silenced ? 1 : 0}`;
    if (key !== c.findingsKey) {
      const all = itemFindings(c.item, c.facts, ctx);
      c.open = c.silenced ? [] : all;
      c.silencedFindings = c.silenced ? all : [];
      c.findingsKey = key;
    }
    if (c.open.length) ids.add(c.item.id);
  }
  flagged = ids;
}

function publish(): void {
  lastPublish = performance.now();
  // The last run's time, from its start to this result, for profiling and the benchmark.
  try {
    performance.clearMeasures('tessary-audit');
    performance.measure('tessary-audit', 'tessary-audit-start');
  } catch {
    /* no run started yet */
  }
  if (publishTimer) {
    clearTimeout(publishTimer);
    publishTimer = null;
  }
  options.onUpdate();
}

/** After estimates arrive: publish now, or soon when the last publish was a moment ago. */
function publishSoon(): void {
  const wait = PUBLISH_INTERVAL_MS - (performance.now() - lastPublish);
  if (wait <= 0) {
    compose();
    publish();
  } else {
    publishTimer ??= setTimeout(() => {
      publishTimer = null;
      compose();
      publish();
    }, wait);
  }
}

function requestEstimates(gen: number): void {
  const service = options.strength;
  if (!service) return;
  // One item per digest: its current password is read only when the batch is sent.
  const wanted: CachedItem[] = [];
  const picked = new Set<string>();
  for (const c of cache.values()) {
    const d = c.facts.digest;
    if (!d || verdicts.has(d) || inFlight.has(d) || picked.has(d)) continue;
    picked.add(d);
    wanted.push(c);
  }
  for (let i = 0; i < wanted.length; i += ESTIMATE_BATCH) {
    const batch = wanted.slice(i, i + ESTIMATE_BATCH);
    const digests: string[] = [];
    const passwords: string[] = [];
    for (const c of batch) {
      // An item changed since its facts were taken is left to the next run.
      const pw = unchanged(c, c.item) ? auditedPassword(c.item) : null;
      if (!pw) continue;
      digests.push(c.facts.digest);
      passwords.push(pw.value);
      inFlight.add(c.facts.digest);
    }
    if (!passwords.length) continue;
    service.estimate(passwords).then((result) => {
      if (gen !== generation) return;
      digests.forEach((d, k) => {
        inFlight.delete(d);
        if (result[k]) verdicts.set(d, result[k]);
      });
      publishSoon();
    }, () => {
      if (gen !== generation) return;
      for (const d of digests) inFlight.delete(d);
    });
  }
}
