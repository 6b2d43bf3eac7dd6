// Runs the audit incrementally. What each item contributes is remembered and
// recomputed only when the item changed; an item's findings are composed again
// only when something they read moved (its facts, the size of its reuse group,
// its password's verdict, the two-factor switch, the clock). The expensive
// strength estimate is remembered per password digest and computed off the
// window's thread. Work on the window's thread is cut into slices of a few
// milliseconds, so a vault of any size never freezes the window.
//
// The vault's operations tell which items they changed (vault/changes): a run
// after an edit takes in just those items. A run with nothing marked, or after
// "all changed", compares every item with what was remembered of it.
//
// Reuse is found by keyed digests of the passwords, with a key made at unlock
// and held only in memory: the engine keeps no list of passwords.
import { appState, type DesktopItem } from '../vault/model';
import { onItemsChanged } from '../vault/changes';
import {
  composeReport, findingsValidUntil, itemFindings, type AuditReport, type Finding, type ItemFacts, itemFacts, auditedPassword,
} from './rules';
import { isItemWatchtowerDismissed, loadDismissedWatchtowerMap, silenceMapVersion, type SilenceMap } from './silence';
import { keyedDigester, randomKey } from './keyed-digest';
import { yieldToWindow } from '../util/tasks';
import { reportMeasure } from '../util/measures';
import type { StrengthVerdict } from './verdict';
import type { StrengthService } from './strength-client';

/** Longest stretch of audit work in one task of the window's thread (the redraw of its result comes on top). */
export const SLICE_BUDGET_MS = 8;
/** Items handled between two looks at the clock. */
const CLOCK_STRIDE = 16;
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
  /** Run that last found the item in the vault. */
  seen: number;
  /** Until when (ms since the epoch) the composed findings hold as far as the clock goes. */
  validUntil: number;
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
/** Live items by password digest: the reuse groups. */
let members = new Map<string, Set<CachedItem>>();
/** Items whose findings must be composed again. */
let dirty = new Set<CachedItem>();
/** Reuse groups whose size or verdict changed: all their members are composed again. */
let touched = new Set<string>();
// Changes to the flagged set not yet committed (it is replaced, never changed in place).
let flagAdds: string[] = [];
let flagRemoves: string[] = [];
let composedTwoFactor: boolean | null = null;
let inFlight = new Set<string>();
/** Digests of live passwords with no verdict that the estimator has not been asked about. */
let unasked = new Set<string>();
let digestOf = keyedDigester(randomKey());
let silenceMap: SilenceMap = {};
let silenceMapText = '';
/** Version of the map last read; -1: read it on the next run. */
let silenceMapRead = -1;
/** The map changed since the last full pass: every item's silencing is looked at again. */
let silenceRecheck = false;
/** Live items whose password has no verdict yet. */
let pendingCount = 0;
let generation = 0;
let runNumber = 0;
let ready = false;
let running: Promise<void> | null = null;
let rulesWanted = false;
let rulesWantedAt = 0;
let updateDue = false;
let forcePublish = false;
let lastPublish = 0;
let publishTimer: ReturnType<typeof setTimeout> | null = null;
let flagged: ReadonlySet<string> = new Set();
/** Ids marked as changed since the last rules pass began; taken in again even when they look the same. */
let markedIds = new Set<string>();
/** Anything may have changed: the next rules pass compares every item. */
let markedAll = true;
/** No remembered item's findings lapse with the clock before this (ms since the epoch; a lower bound). */
let earliestExpiry = -Infinity;

onItemsChanged((ids) => {
  if (ids === null) markedAll = true;
  else for (const id of ids) markedIds.add(id);
});

export function configureAuditEngine(opts: AuditEngineOptions): void {
  Object.assign(options, opts);
}

/** Forgets everything (on lock): the next run starts from scratch with a new key. */
export function resetAuditEngine(): void {
  generation++;
  cache = new Map();
  verdicts = new Map();
  members = new Map();
  dirty = new Set();
  touched = new Set();
  flagAdds = [];
  flagRemoves = [];
  composedTwoFactor = null;
  inFlight = new Set();
  unasked = new Set();
  digestOf = keyedDigester(randomKey());
  silenceMap = {};
  silenceMapText = '';
  silenceMapRead = -1;
  silenceRecheck = false;
  pendingCount = 0;
  ready = false;
  running = null;
  rulesWanted = false;
  updateDue = false;
  forcePublish = false;
  flagged = new Set();
  markedIds = new Set();
  markedAll = true;
  earliestExpiry = -Infinity;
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
  return pendingCount;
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

// ---- slices ----
// The window-thread time of the current result (from its request to its publication)
// and its longest slice, reported with the result for profiling and the benchmark.

let sliceStart = 0;
let resultBusy = 0;
let resultLongest = 0;
/** Window-thread time of each part of the current result. */
let resultParts: Record<string, number> = {};
/** What the rules pass of the current result looked at: 'all' items, or how many marked ones. */
let resultScope: 'all' | number | null = null;

/** Window-thread time of the current result so far. */
function spent(): number {
  return resultBusy + performance.now() - sliceStart;
}

/** Books the time since the last part under `part`. */
function partDone(part: string): void {
  const now = spent();
  let before = 0;
  for (const v of Object.values(resultParts)) before += v;
  resultParts[part] = now - before;
}

function beginSlice(): void {
  sliceStart = performance.now();
}

function endSlice(): void {
  const spent = performance.now() - sliceStart;
  resultBusy += spent;
  resultLongest = Math.max(resultLongest, spent);
}

/** Gives the window back once the slice has run its budget (or at once: `now`); false when the engine was reset meanwhile. */
async function pause(gen: number, now = false): Promise<boolean> {
  if (!now && performance.now() - sliceStart < SLICE_BUDGET_MS) return gen === generation;
  endSlice();
  await yieldToWindow();
  beginSlice();
  return gen === generation;
}

/** A pause inside a walk over `items`: false as well when the list was replaced meanwhile
 *  (a sync, a lock), and the rules then run again from the start on the new one. */
async function pauseOver(gen: number, items: readonly DesktopItem[]): Promise<boolean> {
  if (!(await pause(gen))) return false;
  if (options.items() === items) return true;
  rulesWanted = true;
  return false;
}

// ---- the item cache and the reuse groups ----

function unchanged(c: CachedItem, item: DesktopItem): boolean {
  return c.item === item && c.fields === item.fields && c.history === item.passwordHistory && c.updatedAt === item.updatedAt
    && c.type === item.type && c.totpDisabled === item.totpDisabled && c.flag === item.watchtowerDismissed && c.flatPassword === item.password;
}

function cacheItem(item: DesktopItem, run: number): CachedItem {
  return {
    item, fields: item.fields, history: item.passwordHistory, updatedAt: item.updatedAt, type: item.type,
    totpDisabled: item.totpDisabled, flag: item.watchtowerDismissed, flatPassword: item.password,
    facts: itemFacts(item, digestOf),
    silenced: isItemWatchtowerDismissed(item, silenceMap),
    seen: run, validUntil: -Infinity, open: [], silencedFindings: [],
  };
}

/** A group's size changes every member's reuse finding; its members are marked when composing. */
function touchGroup(digest: string): void {
  touched.add(digest);
}

function commitFlags(): void {
  if (!flagAdds.length && !flagRemoves.length) return;
  const next = new Set(flagged);
  for (const id of flagRemoves) next.delete(id);
  for (const id of flagAdds) next.add(id);
  flagged = next;
  flagAdds = [];
  flagRemoves = [];
}

function joinGroup(c: CachedItem): void {
  const d = c.facts.digest;
  if (!d) return;
  touchGroup(d);
  let group = members.get(d);
  if (!group) members.set(d, (group = new Set()));
  group.add(c);
  if (!verdicts.has(d)) {
    pendingCount++;
    if (!inFlight.has(d)) unasked.add(d);
  }
}

function leaveGroup(c: CachedItem): void {
  const d = c.facts.digest;
  const group = d ? members.get(d) : undefined;
  if (!group) return;
  group.delete(c);
  if (!verdicts.has(d)) pendingCount--;
  if (group.size) touchGroup(d);
  else {
    members.delete(d);
    unasked.delete(d);
  }
}

/** Puts the item's new entry in place of its old one. */
function replaceCached(old: CachedItem | undefined, fresh: CachedItem): void {
  const d = fresh.facts.digest;
  const group = old && d && old.facts.digest === d ? members.get(d) : undefined;
  if (old && group) {
    // Same password: the group keeps its size, only the member changes.
    group.delete(old);
    group.add(fresh);
  } else {
    if (old) leaveGroup(old);
    joinGroup(fresh);
  }
  if (old) {
    dirty.delete(old);
    // Shown until composed again; also how the flagged set knows the item was in it.
    fresh.open = old.open;
    fresh.silencedFindings = old.silencedFindings;
  }
  dirty.add(fresh);
  cache.set(fresh.item.id, fresh);
}

function dropCached(c: CachedItem): void {
  cache.delete(c.item.id);
  leaveGroup(c);
  dirty.delete(c);
  if (c.open.length) flagRemoves.push(c.item.id);
}

// ---- runs ----

/**
 * Brings the audit up to date with the items and publishes the result. Calls
 * while a run is under way make it run once more at its end.
 */
export function refreshAudit(): Promise<void> {
  if (!rulesWanted) rulesWantedAt = performance.now();
  rulesWanted = true;
  return kick();
}

/** Composes every item's findings again (after the two-factor switch); resolves once they are published. */
export function recomposeAudit(): Promise<void> {
  composedTwoFactor = null;
  updateDue = true;
  forcePublish = true;
  return kick();
}

function kick(): Promise<void> {
  if (running) return running;
  const gen = generation;
  const run = (async () => {
    while (gen === generation && (rulesWanted || updateDue)) await step(gen);
  })().finally(() => {
    if (gen === generation && running === run) running = null;
  });
  running = run;
  return run;
}

/** One result: the rules pass when asked for, the findings that moved, the publication. */
async function step(gen: number): Promise<void> {
  const isRun = rulesWanted;
  const startedAt = isRun ? rulesWantedAt : performance.now();
  rulesWanted = false;
  updateDue = false;
  resultBusy = 0;
  resultLongest = 0;
  resultParts = {};
  resultScope = null;
  beginSlice();
  if (isRun) {
    const done = await rulesPass(gen);
    if (!done) return endSlice();
    partDone('rules');
  }
  const composed = await compose(gen);
  partDone('compose');
  if (composed === null) return endSlice();
  if (rulesWanted) return endSlice(); // the items changed meanwhile: the next pass publishes
  if (!isRun && !composed && !forcePublish) return endSlice();
  forcePublish = false;
  if (isRun) {
    ready = true;
    if (!(await requestEstimates(gen))) return endSlice();
    partDone('estimates');
    // A result over every item redraws every mark and count: that gets a task of its own.
    if (resultScope === 'all' && !(await pause(gen, true))) return endSlice();
  }
  publish(isRun ? 'tessary-audit' : 'tessary-audit-update', startedAt);
}

/** Takes in the items that changed; false when it stopped early (a reset, or a new list to start over on). */
async function rulesPass(gen: number): Promise<boolean> {
  // The map is read again only after it was saved.
  if (silenceMapRead !== silenceMapVersion()) {
    silenceMapRead = silenceMapVersion();
    const map = loadDismissedWatchtowerMap();
    const mapText = JSON.stringify(map);
    if (mapText !== silenceMapText) silenceRecheck = true;
    silenceMap = map;
    silenceMapText = mapText;
  }
  // Taken now: what is marked while this pass waits is for the next one.
  const marked = markedIds;
  const everything = markedAll || silenceRecheck || !marked.size || marked.size > MARKED_PASS_LIMIT;
  markedIds = new Set();
  markedAll = false;
  resultScope = everything ? 'all' : marked.size;
  const done = everything ? await fullPass(gen, marked) : await markedPass(gen, marked);
  if (gen !== generation) return false;
  if (!done) {
    // Stopped for a new list: the next pass looks at every item, the marked ones taken in again.
    markedAll = true;
    for (const id of marked) markedIds.add(id);
    return false;
  }
  commitFlags();
  return true;
}

/** Compares every item with what was remembered of it; `forced` ids are taken in again in any case. */
async function fullPass(gen: number, forced: ReadonlySet<string>): Promise<boolean> {
  const recheck = silenceRecheck;
  const items = options.items();
  const run = ++runNumber;
  for (let i = 0; i < items.length; i++) {
    if (i % CLOCK_STRIDE === 0 && performance.now() - sliceStart >= SLICE_BUDGET_MS && !(await pauseOver(gen, items))) return false;
    const item = items[i];
    if (item.isDeleted || !item.id) continue;
    const c = cache.get(item.id);
    if (!c || c.seen === run || !unchanged(c, item) || (forced.size && forced.has(item.id))) {
      replaceCached(c, cacheItem(item, run));
    } else {
      c.seen = run;
      if (recheck) {
        const silenced = isItemWatchtowerDismissed(item, silenceMap);
        if (silenced !== c.silenced) {
          c.silenced = silenced;
          dirty.add(c);
        }
      }
    }
  }
  for (const c of cache.values()) if (c.seen !== run) dropCached(c);
  silenceRecheck = false;
  return true;
}

/** Beyond this many marked items, comparing every item costs about the same and is simpler. */
const MARKED_PASS_LIMIT = 1000;
/** Items looked at between two looks at the clock while finding the marked ones. */
const FIND_STRIDE = 512;

/** Takes in only the marked items: each one found live is taken in again, the others are dropped. */
async function markedPass(gen: number, ids: ReadonlySet<string>): Promise<boolean> {
  const items = options.items();
  // From the end, as in the full pass, where a later item with the same id wins.
  const live = new Map<string, DesktopItem>();
  for (let i = items.length - 1; i >= 0 && live.size < ids.size; i--) {
    if (i % FIND_STRIDE === 0 && performance.now() - sliceStart >= SLICE_BUDGET_MS && !(await pauseOver(gen, items))) return false;
    const item = items[i];
    if (!item.isDeleted && ids.has(item.id) && !live.has(item.id)) live.set(item.id, item);
  }
  let n = 0;
  for (const id of ids) {
    // Whatever changes the list meanwhile marks its items again for the next pass.
    if (++n % CLOCK_STRIDE === 0 && !(await pause(gen))) return false;
    const item = live.get(id);
    const c = cache.get(id);
    if (item) replaceCached(c, cacheItem(item, runNumber));
    else if (c) dropCached(c);
  }
  return true;
}

/** Findings of the items whose inputs moved; null when the engine was reset meanwhile, else how many were composed. */
async function compose(gen: number): Promise<number | null> {
  const now = options.now();
  const nowMs = now.getTime();
  const twoFactor = options.twoFactorAudit();
  if (twoFactor !== composedTwoFactor) {
    for (const c of cache.values()) dirty.add(c);
    composedTwoFactor = twoFactor;
    earliestExpiry = Infinity;
  } else if (nowMs >= earliestExpiry) {
    // Walked only when some item's findings may have lapsed, not on every run.
    let next = Infinity;
    for (const c of cache.values()) {
      if (c.validUntil <= nowMs) dirty.add(c);
      else if (c.validUntil < next) next = c.validUntil;
    }
    earliestExpiry = next;
  }
  for (const d of touched) {
    const group = members.get(d);
    if (group) for (const c of group) dirty.add(c);
  }
  touched.clear();
  const ctx = {
    now, twoFactorAudit: twoFactor,
    groupSize: (d: string) => members.get(d)?.size ?? 0,
    verdict: (d: string) => verdicts.get(d),
  };
  let n = 0;
  for (const c of dirty) {
    if (++n % CLOCK_STRIDE === 0 && performance.now() - sliceStart >= SLICE_BUDGET_MS) {
      commitFlags();
      if (!(await pause(gen))) return null;
      // Verdicts that came in meanwhile.
      for (const d of touched) {
        const group = members.get(d);
        if (group) for (const m of group) dirty.add(m);
      }
      touched.clear();
    }
    dirty.delete(c);
    const all = itemFindings(c.item, c.facts, ctx);
    const wasFlagged = c.open.length > 0;
    c.open = c.silenced ? [] : all;
    c.silencedFindings = c.silenced ? all : [];
    c.validUntil = findingsValidUntil(c.facts, now);
    if (c.validUntil < earliestExpiry) earliestExpiry = c.validUntil;
    const isFlagged = c.open.length > 0;
    if (isFlagged && !wasFlagged) flagAdds.push(c.item.id);
    else if (!isFlagged && wasFlagged) flagRemoves.push(c.item.id);
  }
  commitFlags();
  return n;
}

function publish(name: string, startedAt: number): void {
  lastPublish = performance.now();
  if (publishTimer) {
    clearTimeout(publishTimer);
    publishTimer = null;
  }
  options.onUpdate();
  partDone('redraw');
  endSlice();
  // From the request to this result, with the audit's own window-thread time, for profiling and the benchmark.
  reportMeasure(name, startedAt, performance.now(), { busy: resultBusy, longest: resultLongest, ...resultParts, scope: resultScope });
}

/** After estimates arrive: publish now when none are left out or the last publish was a while ago, else soon. */
function estimatesArrived(): void {
  const wait = inFlight.size ? PUBLISH_INTERVAL_MS - (performance.now() - lastPublish) : 0;
  if (wait <= 0) {
    updateDue = true;
    void kick();
  } else {
    publishTimer ??= setTimeout(() => {
      publishTimer = null;
      updateDue = true;
      void kick();
    }, wait);
  }
}

/** A password left without a verdict is asked about again on the next run. */
function askAgain(digest: string): void {
  if (members.has(digest)) unasked.add(digest);
}

/** Sends the passwords without a verdict to the estimator, in batches; false when the engine was reset meanwhile. */
async function requestEstimates(gen: number): Promise<boolean> {
  const service = options.strength;
  if (!service) return true;
  // One item per digest: its current password is read only when the batch is sent.
  const wanted: CachedItem[] = [];
  for (const d of unasked) {
    const c = members.get(d)?.values().next().value;
    if (!c || verdicts.has(d) || inFlight.has(d)) unasked.delete(d);
    else wanted.push(c);
  }
  for (let i = 0; i < wanted.length; i += ESTIMATE_BATCH) {
    if (i && !(await pause(gen))) return false;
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
      unasked.delete(c.facts.digest);
    }
    if (!passwords.length) continue;
    service.estimate(passwords).then((result) => {
      if (gen !== generation) return;
      digests.forEach((d, k) => {
        inFlight.delete(d);
        if (result[k] && !verdicts.has(d)) {
          verdicts.set(d, result[k]);
          pendingCount -= members.get(d)?.size ?? 0;
          touchGroup(d);
        } else if (!verdicts.has(d)) askAgain(d);
      });
      estimatesArrived();
    }, () => {
      if (gen !== generation) return;
      for (const d of digests) {
        inFlight.delete(d);
        askAgain(d);
      }
    });
  }
  return true;
}
