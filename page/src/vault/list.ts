// Which items the middle list shows, in which order, and the counters around
// it. Pure functions over the model; one linear pass per filter change.
import { appState, DesktopItem, itemCategoryId, VaultSortMode, VAULT_SORT_MODE_IDS, customFieldList } from './model';
import { getAllDesktopItemTypes } from './catalogue';

export const VAULT_SORT_MODES: ReadonlyArray<{ id: VaultSortMode; label: string }> = [
  { id: 'fav_recent', label: '星标优先 · 最近修改' },
  { id: 'title_asc', label: '名称 A → Z' },
  { id: 'type_group', label: '凭据类型聚合' },
];

export function nextSortMode(mode: string): VaultSortMode {
  const idx = VAULT_SORT_MODE_IDS.indexOf(mode as VaultSortMode);
  return VAULT_SORT_MODE_IDS[(idx + 1) % VAULT_SORT_MODE_IDS.length];
}

export function sortModeLabel(mode: string): string {
  return (VAULT_SORT_MODES.find((m) => m.id === mode) ?? VAULT_SORT_MODES[0]).label;
}

/** Tags that match by content as well as by the item's own tags. */
const PSEUDO_TAGS: Record<string, (item: DesktopItem, cat: string) => boolean> = {
  生产: (_i, cat) => cat === 'ops',
  数据库: (i) => i.type === 'database',
  个人: (_i, cat) => cat === 'personal',
  金融: (i, cat) => i.type === 'credit-card' || i.type === 'crypto-wallet' || cat === 'finance',
};

export function itemMatchesTag(item: DesktopItem, tag: string): boolean {
  if (!tag) return true;
  if (Array.isArray(item.tags) && item.tags.includes(tag)) return true;
  const pseudo = PSEUDO_TAGS[tag];
  return !!pseudo && pseudo(item, itemCategoryId(item));
}

const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** The lower-cased texts a search looks in: title, notes, tags, field values, custom fields. */
export function itemSearchTexts(item: DesktopItem): string[] {
  const out = [str(item.title).toLowerCase(), str(item.notes).toLowerCase()];
  if (Array.isArray(item.tags)) for (const t of item.tags) out.push(str(t).toLowerCase());
  const f = item.fields;
  if (f && typeof f === 'object') {
    for (const key in f) out.push(str(f[key]).toLowerCase());
  }
  if (item.customFields) for (const cf of customFieldList(item)) out.push(`${cf.label} ${cf.value}`.toLowerCase());
  return out;
}

/** `needle` must already be lower-cased. */
export function itemMatchesKeyword(item: DesktopItem, needle: string): boolean {
  if (!needle) return true;
  return itemSearchTexts(item).some((t) => t.includes(needle));
}

export interface ListFilter {
  vaultFilter: string;
  viewCategory: string;
  tag: string;
  keyword: string;
  /** Ids the password audit flags; consulted only by the "audit" view. */
  auditFlagged?: ReadonlySet<string>;
}

export function filterItems(items: readonly DesktopItem[], filter: ListFilter): DesktopItem[] {
  const inTrashView = filter.viewCategory === 'trash';
  const needle = filter.keyword.trim().toLowerCase();
  const view = filter.viewCategory;
  const out: DesktopItem[] = [];
  for (const item of items) {
    if (!!item.isDeleted !== inTrashView) continue;
    if (filter.vaultFilter !== 'all' && itemCategoryId(item) !== filter.vaultFilter) continue;
    if (view === 'favorites') {
      if (!item.isFavorite) continue;
    } else if (view === 'audit') {
      if (!filter.auditFlagged?.has(item.id)) continue;
    } else if (view !== 'all' && view !== 'trash' && view !== 'identities') {
      if (item.type !== view) continue;
    }
    if (filter.tag && !itemMatchesTag(item, filter.tag)) continue;
    if (needle && !itemMatchesKeyword(item, needle)) continue;
    out.push(item);
  }
  return out;
}

// zh-CN collation: pinyin order for Chinese, base strength, digit runs by value.
let titleCollator: Intl.Collator | null = null;
export function compareTitles(a: unknown, b: unknown): number {
  titleCollator ??= new Intl.Collator('zh-CN', { sensitivity: 'base', numeric: true });
  return titleCollator.compare(str(a), str(b));
}

const byRecent = (a: DesktopItem, b: DesktopItem): number => {
  const x = str(a.updatedAt);
  const y = str(b.updatedAt);
  return x < y ? 1 : x > y ? -1 : 0;
};
const byFavourite = (a: DesktopItem, b: DesktopItem): number => Number(!!b.isFavorite) - Number(!!a.isFavorite);

/** The order of a sort mode; items it calls equal keep their order in the vault. */
export function itemComparator(mode: string, typeOrder?: ReadonlyMap<string, number>): (a: DesktopItem, b: DesktopItem) => number {
  if (mode === 'title_asc') return (a, b) => compareTitles(a.title, b.title) || byRecent(a, b);
  if (mode === 'type_group') {
    const order = typeOrder ?? new Map(getAllDesktopItemTypes().map((t, i) => [t.id, i]));
    const pos = (item: DesktopItem) => order.get(item.type) ?? Number.MAX_SAFE_INTEGER;
    return (a, b) => pos(a) - pos(b) || byFavourite(a, b) || compareTitles(a.title, b.title);
  }
  return (a, b) => byFavourite(a, b) || byRecent(a, b);
}

/** Stable sort (Array.prototype.sort is stable) in the given mode; returns a new list. */
export function sortItems(items: readonly DesktopItem[], mode: string, typeOrder?: ReadonlyMap<string, number>): DesktopItem[] {
  return items.slice().sort(itemComparator(mode, typeOrder));
}

/** Beyond this many changed items a fresh filter and sort is as quick as patching. */
export const VIEW_PATCH_LIMIT = 64;

/** Ids in one set and not the other (the items whose audit flag changed); null when there are more than `limit`. */
export function idsInOneOnly(a: ReadonlySet<string>, b: ReadonlySet<string>, limit: number): string[] | null {
  const out: string[] = [];
  for (const [from, to] of [[a, b], [b, a]]) {
    for (const id of from) {
      if (to.has(id)) continue;
      if (out.length >= limit) return null;
      out.push(id);
    }
  }
  return out;
}

/** A patched view, and where the patch took items out (indexes before it) and put them in (indexes after it), ascending. */
export interface ViewPatch { view: DesktopItem[]; removed: number[]; inserted: number[] }

/**
 * `view` — `filterItems(items, filter)` sorted by `cmp` as it was before the items
 * with the `changed` ids changed — brought up to date: the items with those ids
 * leave it, and those that pass the filter now go back in where the sort puts them.
 * The result is exactly what a fresh filter and sort gives, provided only the
 * changed items changed and the others kept their order in `items`. Null when
 * patching would not pay or a tie cannot be placed.
 */
export function patchSortedView(
  view: readonly DesktopItem[],
  items: readonly DesktopItem[],
  changed: ReadonlySet<string>,
  filter: ListFilter,
  cmp: (a: DesktopItem, b: DesktopItem) => number,
): ViewPatch | null {
  if (changed.size > VIEW_PATCH_LIMIT) return null;
  const next: DesktopItem[] = [];
  const removed: number[] = [];
  for (let i = 0; i < view.length; i++) {
    if (changed.has(view[i].id)) removed.push(i);
    else next.push(view[i]);
  }
  // Equal items keep their order in the vault: ties are placed by it. Items going
  // in are taken in vault order, so each one's place is known when it ties.
  const places = new Map<DesktopItem, number>();
  const placeOf = (item: DesktopItem): number => {
    let place = places.get(item);
    if (place === undefined) places.set(item, (place = items.indexOf(item)));
    return place;
  };
  const inserted: number[] = [];
  for (let at = 0; at < items.length; at++) {
    const item = items[at];
    if (!changed.has(item.id) || !filterItems([item], filter).length) continue;
    places.set(item, at);
    let lo = 0;
    let hi = next.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      let c = cmp(next[mid], item);
      if (c === 0) {
        const place = placeOf(next[mid]);
        if (place < 0) return null; // an item no longer in the vault: the view is stale
        c = place - at;
      }
      if (c <= 0) lo = mid + 1;
      else hi = mid;
    }
    next.splice(lo, 0, item);
    for (let j = 0; j < inserted.length; j++) if (inserted[j] >= lo) inserted[j]++;
    inserted.push(lo);
  }
  inserted.sort((a, b) => a - b);
  return { view: next, removed, inserted };
}

export const SEARCH_MARK_CLASS = 'bg-amber-300/60 text-inherit rounded-sm';

export interface TextSegment { text: string; hit: boolean }

/**
 * `text` cut at every case-insensitive hit of `keyword`, hits marked. Matching the
 * text itself (not its escaped markup) keeps a keyword like "amp" out of entities.
 */
export function highlightSegments(text: unknown, keyword: string): TextSegment[] {
  const s = text == null ? '' : String(text);
  const k = keyword.trim();
  if (!s) return [];
  if (!k) return [{ text: s, hit: false }];
  const out: TextSegment[] = [];
  let from = 0;
  for (const m of s.matchAll(new RegExp(k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi'))) {
    if (m.index > from) out.push({ text: s.slice(from, m.index), hit: false });
    out.push({ text: m[0], hit: true });
    from = m.index + m[0].length;
  }
  if (from < s.length) out.push({ text: s.slice(from), hit: false });
  return out;
}

let auditFlaggedProvider: (() => ReadonlySet<string>) | null = null;
let auditReadyProvider: (() => boolean) | null = null;

/**
 * The password audit registers which items it reports, and whether it has run
 * over the current vault yet; without one nothing is flagged and nothing is ready.
 */
export function setAuditFlaggedProvider(fn: (() => ReadonlySet<string>) | null, ready: (() => boolean) | null = null): void {
  auditFlaggedProvider = fn;
  auditReadyProvider = ready;
}

/** False until the audit has checked the current vault: an empty result then means nothing yet. */
export function isAuditResultReady(): boolean {
  return auditReadyProvider ? auditReadyProvider() : false;
}

export function auditFlaggedIds(): ReadonlySet<string> {
  return auditFlaggedProvider ? auditFlaggedProvider() : new Set();
}

/**
 * The current view without the search keyword, sorted. The sort is stable, so
 * keeping the keyword's matches of this list gives the same order as sorting the
 * matches: a keystroke only has to filter, never to sort.
 */
export function getViewItemsWithoutKeyword(filter: ListFilter = currentViewFilter()): DesktopItem[] {
  return sortItems(filterItems(appState.vaultItems, filter), appState.vaultSortMode);
}

/** The current view's filter without the search keyword. */
export function currentViewFilter(): ListFilter {
  const s = appState;
  return {
    vaultFilter: s.currentVaultFilter,
    viewCategory: s.currentViewCategory,
    tag: s.activeTagFilter,
    keyword: '',
    auditFlagged: s.currentViewCategory === 'audit' ? auditFlaggedIds() : undefined,
  };
}

/** Keeps the items matching `keyword`, in their order; `texts` may serve remembered search texts. */
export function keepKeywordMatches(
  items: readonly DesktopItem[],
  keyword: string,
  texts: (item: DesktopItem) => readonly string[] = itemSearchTexts,
): DesktopItem[] {
  const needle = keyword.trim().toLowerCase();
  return needle ? items.filter((item) => texts(item).some((t) => t.includes(needle))) : items.slice();
}

/** The filtered and sorted items of the current view. */
export function getFilteredVaultItems(): DesktopItem[] {
  return keepKeywordMatches(getViewItemsWithoutKeyword(), appState.vaultSearchKeyword);
}
