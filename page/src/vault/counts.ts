// The counters around the list (live items per category, the sidebar's view and
// type counters, the items the audit flags), kept up to date from the items
// marked as changed (vault/changes): after an edit of one item they cost a look
// at that item, not a walk over the vault.
//
// Each item adds an entry to the tally of its category; a marked id takes back
// the entries of every item that had it and adds those of the items that have it
// now. Anything not explained by the marks (all changed, too many marked, items
// added or removed unmarked) makes a fresh count.
import { appState, itemCategoryId, type DesktopItem } from './model';
import { changeLog } from './changes';

/** The sidebar's counters: live items, favourites, the trash, live items by type. */
export interface ListCounters { all: number; favorites: number; trash: number; byType: Map<string, number> }

interface Entry { live: boolean; cat: string; fav: boolean; type: string }
interface Tally { live: number; favorites: number; trash: number; byType: Map<string, number> }

/** Beyond this many marked items a fresh count costs about the same. */
const MARKED_LIMIT = 500;

const log = changeLog();
let source: readonly DesktopItem[] | null = null;
/** The entries of every item with that id (ids are meant to be unique, but a bad file may repeat one). */
let entries = new Map<unknown, Entry[]>();
let entryCount = 0;
let tallies = new Map<string, Tally>();
/** Bumped whenever a count may have moved. */
let version = 0;

function entryOf(item: DesktopItem): Entry {
  return { live: !item.isDeleted, cat: itemCategoryId(item), fav: !!item.isFavorite, type: item.type };
}

function tallyOf(cat: string): Tally {
  let t = tallies.get(cat);
  if (!t) tallies.set(cat, (t = { live: 0, favorites: 0, trash: 0, byType: new Map() }));
  return t;
}

function count(e: Entry, sign: 1 | -1): void {
  const t = tallyOf(e.cat);
  if (!e.live) {
    t.trash += sign;
    return;
  }
  t.live += sign;
  if (e.fav) t.favorites += sign;
  const n = (t.byType.get(e.type) ?? 0) + sign;
  if (n) t.byType.set(e.type, n);
  else t.byType.delete(e.type);
}

function addItem(item: DesktopItem): void {
  const e = entryOf(item);
  const list = entries.get(item.id);
  if (list) list.push(e);
  else entries.set(item.id, [e]);
  entryCount++;
  count(e, 1);
}

function recount(items: readonly DesktopItem[]): void {
  entries = new Map();
  tallies = new Map();
  entryCount = 0;
  for (const item of items) addItem(item);
}

function takeBack(ids: ReadonlySet<string>, items: readonly DesktopItem[]): void {
  for (const id of ids) {
    const list = entries.get(id);
    if (!list) continue;
    for (const e of list) count(e, -1);
    entryCount -= list.length;
    entries.delete(id);
  }
  for (const item of items) if (ids.has(item.id)) addItem(item);
  // Items came or went without a mark.
  if (entryCount !== items.length) recount(items);
}

/** Brings the tallies up to date with appState.vaultItems. */
function sync(): void {
  const items = appState.vaultItems;
  const ids = log.take();
  if (ids === null || ids.size > MARKED_LIMIT || (source !== items && !ids.size)) recount(items);
  else if (ids.size) takeBack(ids, items);
  else return;
  source = items;
  version++;
}

let liveMemo: { version: number; counts: Map<string, number> } | null = null;

/** Live (not trashed) items per category id, plus the total under "all". */
export function liveCountsByCategory(): ReadonlyMap<string, number> {
  sync();
  if (liveMemo?.version === version) return liveMemo.counts;
  const counts = new Map<string, number>([['all', 0]]);
  for (const [cat, t] of tallies) {
    if (!t.live) continue;
    counts.set('all', counts.get('all')! + t.live);
    counts.set(cat, t.live);
  }
  liveMemo = { version, counts };
  return counts;
}

let viewMemo: { version: number; filter: string; counters: ListCounters } | null = null;

/** The sidebar's counters limited to a category (or all). */
export function viewCounters(vaultFilter: string): ListCounters {
  sync();
  if (viewMemo?.version === version && viewMemo.filter === vaultFilter) return viewMemo.counters;
  const c: ListCounters = { all: 0, favorites: 0, trash: 0, byType: new Map() };
  for (const [cat, t] of tallies) {
    if (vaultFilter !== 'all' && cat !== vaultFilter) continue;
    c.all += t.live;
    c.favorites += t.favorites;
    c.trash += t.trash;
    for (const [type, n] of t.byType) c.byType.set(type, (c.byType.get(type) ?? 0) + n);
  }
  viewMemo = { version, filter: vaultFilter, counters: c };
  return c;
}

let flaggedMemo: { version: number; filter: string; flagged: ReadonlySet<string>; n: number } | null = null;

/** Live items of a category (or of all) whose id is in `flagged`: the audit's counter. */
export function flaggedLiveCount(flagged: ReadonlySet<string>, vaultFilter: string): number {
  sync();
  const m = flaggedMemo;
  if (m && m.version === version && m.filter === vaultFilter && m.flagged === flagged) return m.n;
  let n = 0;
  for (const id of flagged) {
    const list = entries.get(id);
    if (list) for (const e of list) if (e.live && (vaultFilter === 'all' || e.cat === vaultFilter)) n++;
  }
  flaggedMemo = { version, filter: vaultFilter, flagged, n };
  return n;
}
