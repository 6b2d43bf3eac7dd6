// Silenced audit hints. Two records say an item is silenced: the item's own
// flag `watchtowerDismissed` (inside the encrypted vault, silences for good) and
// an entry in the silencing map in web storage, which stops matching once the
// item's password or address changes. The map's entries hold a keyed digest of
// the item's signature; the key lives only inside the encrypted vault, so the
// map reveals nothing about a password. Entries of the older form (the
// signature itself, which holds the password's first characters) are honoured
// until the first audit after unlock rewrites them.
import { extractPrimaryPassword, extractPrimaryUrl, type DesktopItem } from '../vault/model';
import { mappingState } from '../vault/mapping';
import { STORAGE_KEYS, storageGetJson, storageSet } from '../util/storage';
import { keyedDigester, keyFromText, keyToText, randomKey } from './keyed-digest';

export type SilenceEntry = true | 'all' | string;
export type SilenceMap = Record<string, SilenceEntry>;

/** Prefix of an entry holding a keyed digest of the signature. */
export const DIGEST_ENTRY_PREFIX = 'h1:';
/** Namespace of the vault document's extras holding the map's key. */
export const SILENCE_EXTRAS_NAMESPACE = 'watchtower';

/** First three characters of the main password, ":", its length, "|", the main address; '' when both are empty. */
export function computeItemWatchtowerSig(item: DesktopItem): string {
  const pw = extractPrimaryPassword(item);
  const url = extractPrimaryUrl(item);
  if (!pw && !url) return '';
  return `${pw.slice(0, 3)}:${pw.length}|${url}`;
}

export function loadDismissedWatchtowerMap(): SilenceMap {
  const raw = storageGetJson<unknown>(STORAGE_KEYS.dismissedWatchtower);
  return raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as SilenceMap) : {};
}

let mapVersion = 0;

export function saveDismissedWatchtowerMap(map: SilenceMap): void {
  storageSet(STORAGE_KEYS.dismissedWatchtower, JSON.stringify(map));
  mapVersion++;
}

/** Changes each time the map is saved: the map needs reading again only then. */
export function silenceMapVersion(): number {
  return mapVersion;
}

let digestSig: ((sig: string) => string) | null = null;
let digestKeyText = '';

/** The map's key from the unlocked vault; null when the vault has none yet. */
function silenceKeyText(): string {
  const ns = mappingState.foreignExtras[SILENCE_EXTRAS_NAMESPACE];
  const text = ns && typeof ns === 'object' ? (ns as Record<string, unknown>).key : undefined;
  return keyFromText(text) ? String(text) : '';
}

function digester(): ((sig: string) => string) | null {
  const text = silenceKeyText();
  if (!text) return null;
  if (text !== digestKeyText) {
    digestSig = keyedDigester(keyFromText(text)!);
    digestKeyText = text;
  }
  return digestSig;
}

/**
 * Makes sure the vault carries a key for the map; true when one had to be made
 * (the caller then saves the vault so that the key is kept).
 */
export function ensureSilenceKey(): boolean {
  if (silenceKeyText()) return false;
  mappingState.foreignExtras[SILENCE_EXTRAS_NAMESPACE] = { key: keyToText(randomKey()) };
  return true;
}

/** The map entry for an item silenced now. */
export function silenceEntryFor(item: DesktopItem): SilenceEntry {
  const sig = computeItemWatchtowerSig(item);
  const digest = digester();
  if (!sig) return true;
  // Without a key the item's flag alone silences it; the entry says only that.
  return digest ? DIGEST_ENTRY_PREFIX + digest(sig) : true;
}

export function entryMatches(entry: unknown, item: DesktopItem): boolean {
  if (entry === true || entry === 'all') return true;
  if (typeof entry !== 'string' || !entry) return false;
  const sig = computeItemWatchtowerSig(item);
  if (entry.startsWith(DIGEST_ENTRY_PREFIX)) {
    const digest = digester();
    return !!digest && !!sig && entry === DIGEST_ENTRY_PREFIX + digest(sig);
  }
  return entry === sig;
}

export function isItemWatchtowerDismissed(item: DesktopItem | null | undefined, map: SilenceMap = loadDismissedWatchtowerMap()): boolean {
  if (!item || !item.id) return false;
  if (item.watchtowerDismissed) return true;
  return Object.prototype.hasOwnProperty.call(map, item.id) && entryMatches(map[item.id], item);
}

export function hasLegacyEntries(map: SilenceMap): boolean {
  return Object.values(map).some((e) => typeof e === 'string' && e !== 'all' && !e.startsWith(DIGEST_ENTRY_PREFIX));
}

/**
 * The map with every signature entry replaced by its keyed digest; the key must
 * already be in the vault. Entries that are neither are dropped.
 */
export function rewriteLegacyEntries(map: SilenceMap): SilenceMap {
  const digest = digester();
  if (!digest) return map;
  const out: SilenceMap = {};
  for (const [id, entry] of Object.entries(map)) {
    if (entry === true || entry === 'all') out[id] = entry;
    else if (typeof entry === 'string' && entry.startsWith(DIGEST_ENTRY_PREFIX)) out[id] = entry;
    else if (typeof entry === 'string' && entry) out[id] = DIGEST_ENTRY_PREFIX + digest(entry);
  }
  return out;
}
