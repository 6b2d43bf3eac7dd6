// Identities (e-mail addresses, phone numbers, account names) found in items and the account.
import { newId } from './document';
import { isObject, type Rec } from './util';

export type IdentityCategory = 'emails' | 'phones' | 'usernames';

export interface IdentityValue {
  category: IdentityCategory;
  type: 'email' | 'phone' | 'username';
  value: string;
}

export interface IdentityPresetEntry {
  id: string;
  value: string;
  label: string;
  isDefault: boolean;
  [member: string]: unknown;
}

export interface IdentityPresets {
  emails: IdentityPresetEntry[];
  phones: IdentityPresetEntry[];
  usernames: IdentityPresetEntry[];
}

const LISTS: ReadonlyArray<readonly [IdentityCategory, string]> = [
  ['emails', 'id_em'],
  ['phones', 'id_ph'],
  ['usernames', 'id_un'],
];

const AUTH_LABEL = '云端通行证';

const URL_RE = /^[A-Za-z]+:\/\//;
const IPV4_RE = /^[0-9]{1,3}(?:\.[0-9]{1,3}){3}(?::[0-9]+)?$/;
const EMAIL_RE = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/;
const CN_MOBILE_RE = /^(?:\+?86-?)?1[3-9][0-9]{9}$/;
const INTL_PHONE_RE = /^\+[0-9]{1,4}-?[0-9]{6,12}$/;
const CARD_RE = /^[0-9]{15,19}$/;

export function classifyIdentityValue(rawVal: unknown): IdentityValue | null {
  if (rawVal === undefined || rawVal === null) return null;
  const text = String(rawVal).trim();
  if (text.length < 2 || text.length > 96) return null;
  if (URL_RE.test(text)) return null;
  if (IPV4_RE.test(text)) return null;
  if (EMAIL_RE.test(text)) return { category: 'emails', type: 'email', value: text };
  const compact = text.replace(/[\s()-]/g, '');
  if (CN_MOBILE_RE.test(compact)) return { category: 'phones', type: 'phone', value: compact.replace(/^\+?86/, '') };
  if (INTL_PHONE_RE.test(compact)) return { category: 'phones', type: 'phone', value: compact };
  if (CARD_RE.test(compact)) return null;
  if (text.length <= 64 && !/\s/.test(text)) return { category: 'usernames', type: 'username', value: text };
  return null;
}

const ITEM_FIELD_KEYS = ['email', 'phone', 'mobile', 'username', 'user', 'admin_user', 'licensed_to'];

function nonBlank(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '';
}

export function extractIdentitiesFromItem(item: unknown, spaceLabel?: unknown): Array<IdentityValue & { label: string }> {
  if (!isObject(item) || item.tombstone || item.isDeleted) return [];
  const candidates: string[] = [];
  if (nonBlank(item.username)) candidates.push(item.username);
  const fields = isObject(item.fields) ? item.fields : null;
  if (fields) for (const k of ITEM_FIELD_KEYS) if (nonBlank(fields[k])) candidates.push(fields[k] as string);
  let label = typeof spaceLabel === 'string' ? spaceLabel.trim() : (spaceLabel === undefined || spaceLabel === null ? '' : String(spaceLabel).trim());
  if (label === '' && nonBlank(item.title)) label = Array.from(item.title.trim()).slice(0, 12).join('');
  const seen = new Set<string>();
  const out: Array<IdentityValue & { label: string }> = [];
  for (const c of candidates) {
    const r = classifyIdentityValue(c);
    if (!r) continue;
    const key = r.category + '\u0000' + r.value.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ ...r, label });
  }
  return out;
}

function copyPresets(current: unknown): IdentityPresets {
  const src = isObject(current) ? current : {};
  const copy = (list: unknown): IdentityPresetEntry[] =>
    Array.isArray(list) ? list.map((e) => (isObject(e) ? { ...e } : e) as IdentityPresetEntry) : [];
  return { emails: copy(src.emails), phones: copy(src.phones), usernames: copy(src.usernames) };
}

/** Entries of each list by lower-cased value (the first of equal values), so absorbing many items stays linear. */
type PresetIndex = Map<string, Map<string, Rec>>;

function indexOf(presets: IdentityPresets, index: PresetIndex, category: IdentityValue['category']): Map<string, Rec> {
  let byValue = index.get(category);
  if (!byValue) {
    byValue = new Map();
    for (const e of presets[category]) {
      if (!isObject(e) || typeof e.value !== 'string') continue;
      const key = e.value.toLowerCase();
      if (!byValue.has(key)) byValue.set(key, e);
    }
    index.set(category, byValue);
  }
  return byValue;
}

function mergeIdentity(presets: IdentityPresets, identity: IdentityValue, label: string, index: PresetIndex = new Map()): boolean {
  const prefix = LISTS.find(([name]) => name === identity.category)![1];
  const list = presets[identity.category];
  const byValue = indexOf(presets, index, identity.category);
  const wanted = identity.value.toLowerCase();
  const found = byValue.get(wanted);
  if (found) {
    if (!found.label && label) found.label = label;
    return false;
  }
  const entry = { id: newId(prefix), value: identity.value, label: label || '', isDefault: list.length === 0 };
  list.push(entry);
  byValue.set(wanted, entry);
  return true;
}

function ensureDefaults(presets: IdentityPresets): void {
  for (const [name] of LISTS) {
    const list = presets[name];
    if (list.length === 0 || list.some((e) => isObject(e) && e.isDefault)) continue;
    const first = list[0];
    if (isObject(first)) first.isDefault = true;
  }
}

export interface IdentityAbsorber {
  /** Absorbs more items (or one); answers how many entries they added. */
  add(itemsOrItem: unknown): number;
  /** The presets so far with a default in each non-empty list, and the count added by every add. Later adds go on changing these presets. */
  result(): { presets: IdentityPresets; addedCount: number };
}

/**
 * absorbIdentities spread over many calls: the presets are copied and indexed once,
 * so a caller can hand in a large list a slice at a time, at a cost that follows
 * the slice and not the presets gathered so far. Absorbing in slices ends with the
 * same presets as absorbing the whole list at once.
 */
export function createIdentityAbsorber(currentPresets: unknown, spaceLabelResolver?: unknown): IdentityAbsorber {
  const presets = copyPresets(currentPresets);
  const index: PresetIndex = new Map();
  let addedCount = 0;
  const labelOf = typeof spaceLabelResolver === 'function'
    ? (item: Rec) => (spaceLabelResolver as (it: Rec) => unknown)(item)
    : () => spaceLabelResolver;
  return {
    add(itemsOrItem) {
      const items = Array.isArray(itemsOrItem) ? itemsOrItem : itemsOrItem === undefined || itemsOrItem === null ? [] : [itemsOrItem];
      let added = 0;
      for (const item of items) {
        if (!isObject(item) || item.tombstone || item.isDeleted) continue;
        const label = labelOf(item);
        const labelText = label === undefined || label === null ? '' : String(label);
        for (const identity of extractIdentitiesFromItem(item, labelText)) {
          if (mergeIdentity(presets, identity, identity.label, index)) added++;
        }
      }
      addedCount += added;
      return added;
    },
    result() {
      ensureDefaults(presets);
      return { presets, addedCount };
    },
  };
}

export function absorbIdentities(
  currentPresets: unknown,
  itemsOrItem: unknown,
  spaceLabelResolver?: unknown,
): { presets: IdentityPresets; addedCount: number } {
  const absorber = createIdentityAbsorber(currentPresets, spaceLabelResolver);
  absorber.add(itemsOrItem);
  return absorber.result();
}

const AUTH_KEYS = ['email', 'phone', 'mobile', 'account', 'username', 'canonicalUsername'];

export function absorbAuthIdentity(
  currentPresets: unknown,
  authInfo: unknown,
  defaultLabel?: unknown,
): { presets: IdentityPresets; addedCount: number } {
  const presets = copyPresets(currentPresets);
  if (authInfo === undefined || authInfo === null) return { presets, addedCount: 0 };
  const candidates: string[] = [];
  if (typeof authInfo === 'string') {
    candidates.push(authInfo);
  } else if (isObject(authInfo)) {
    for (const k of AUTH_KEYS) {
      const v = authInfo[k];
      if (v === undefined || v === null) continue;
      const t = String(v).trim();
      if (t !== '') candidates.push(t);
    }
  }
  const given = defaultLabel === undefined || defaultLabel === null ? '' : String(defaultLabel).trim();
  const label = given === '' ? AUTH_LABEL : given;
  let addedCount = 0;
  for (const c of candidates) {
    const identity = classifyIdentityValue(c);
    if (identity && mergeIdentity(presets, identity, label)) addedCount++;
  }
  ensureDefaults(presets);
  return { presets, addedCount };
}
