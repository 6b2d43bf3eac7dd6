// Vault document: records, normalisation, tombstones and the document itself.
import { randomBytes } from './crypto';
import { bytesToHex } from './encoding';
import { EPOCH_ISO, isValidTime, normalizeTimeText, nowIso } from './time';
import { normalizePasswordHistory, MAX_PASSWORD_HISTORY } from './history';
import { isObject, type Rec } from './util';

export const VAULT_FORMAT = 'tessary-vault';
export const VAULT_VERSION = 1;
export const SAFE_ID_RE = /^[A-Za-z0-9_.:-]{1,96}$/;

const MSG_UNKNOWN_CONTENT = '保险箱内容格式无法识别';
const MSG_NO_ITEMS = '保险箱内容缺少 items';

export interface VaultDocument {
  format: string;
  version: number;
  updatedAt: string;
  items: Rec[];
  identityPresets: Rec[];
  extras: Rec;
}

// An id's random part is drawn from a block of the system generator's bytes: absorbing an
// import names thousands of entries, and a call into the generator for each cost more than the rest.
const ID_BYTES = 6;
const ID_POOL_BYTES = 3072;
let idPool = new Uint8Array(0);
let idPoolAt = 0;

function idRandomBytes(): Uint8Array {
  if (idPoolAt + ID_BYTES > idPool.length) {
    idPool = randomBytes(ID_POOL_BYTES);
    idPoolAt = 0;
  }
  const out = idPool.subarray(idPoolAt, idPoolAt + ID_BYTES);
  idPoolAt += ID_BYTES;
  return out;
}

export function newId(prefix?: string): string {
  const p = prefix === undefined || prefix === null || prefix === '' ? 'item' : String(prefix);
  return `${p}_${Date.now().toString(36)}_${bytesToHex(idRandomBytes())}`;
}

function validId(raw: unknown): string | null {
  if (typeof raw !== 'string' && typeof raw !== 'number') return null;
  const id = String(raw);
  return SAFE_ID_RE.test(id) ? id : null;
}

export function makeTombstone(id: unknown): Rec {
  return { id: String(id), tombstone: true, updatedAt: nowIso() };
}

export function visible<T>(list: readonly T[] | null | undefined): T[] {
  if (!Array.isArray(list)) return [];
  return list.filter((e) => e !== undefined && e !== null && !(e as Rec).tombstone);
}

// Flat members and the `fields` keys each is filled from when the record lacks it as text.
const FLAT_FROM_FIELDS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['username', ['username', 'email', 'account']],
  ['password', ['password']],
  ['url', ['url', 'website']],
  ['totpKey', ['totp', 'totpKey', 'otp']],
  ['notes', ['notes']],
];

export function normalizeItem(raw: unknown): Rec | undefined {
  if (!isObject(raw)) return undefined;
  const id = validId(raw.id) ?? newId('item');
  const updatedAt = normalizeTimeText(raw.updatedAt);
  if (raw.tombstone) return { id, tombstone: true, updatedAt };

  const out: Rec = { ...raw };
  out.id = id;
  const fields = isObject(raw.fields) ? raw.fields : null;
  for (const [member, keys] of FLAT_FROM_FIELDS) {
    const own = raw[member];
    if (typeof own === 'string') continue;
    let value: string | null = null;
    if (fields) {
      for (const k of keys) {
        const f = fields[k];
        if (typeof f === 'string' && f !== '') { value = f; break; }
      }
    }
    out[member] = value ?? (own === undefined || own === null ? '' : String(own));
  }
  out.title = raw.title === undefined || raw.title === null ? '' : String(raw.title);
  const category = raw.category;
  const type = raw.type;
  if (typeof category === 'string' && SAFE_ID_RE.test(category)) out.category = category;
  else if (typeof type === 'string' && SAFE_ID_RE.test(type) && type !== 'login') out.category = type;
  else out.category = 'web';
  if (Array.isArray(raw.passwordHistory)) {
    out.passwordHistory = normalizePasswordHistory(raw.passwordHistory, MAX_PASSWORD_HISTORY);
  }
  out.updatedAt = updatedAt;
  delete out.tombstone;
  return out;
}

function normalizeItemList(list: unknown): Rec[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: Rec[] = [];
  for (const raw of list) {
    const item = normalizeItem(raw);
    if (!item) continue;
    if (seen.has(item.id as string)) item.id = newId('item');
    seen.add(item.id as string);
    out.push(item);
  }
  return out;
}

function normalizePresetList(list: unknown): Rec[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: Rec[] = [];
  for (const raw of list) {
    if (!isObject(raw)) continue;
    let id = validId(raw.id) ?? newId('idp');
    if (seen.has(id)) id = newId('idp');
    seen.add(id);
    const updatedAt = isValidTime(raw.updatedAt) ? (raw.updatedAt as string) : EPOCH_ISO;
    if (raw.tombstone) {
      out.push({ id, tombstone: true, updatedAt });
      continue;
    }
    const rec: Rec = { ...raw };
    rec.id = id;
    rec.updatedAt = updatedAt;
    out.push(rec);
  }
  return out;
}

export function createVaultDocument(items?: unknown, identityPresets?: unknown, extras?: unknown): VaultDocument {
  return {
    format: VAULT_FORMAT,
    version: VAULT_VERSION,
    updatedAt: nowIso(),
    items: normalizeItemList(items),
    identityPresets: normalizePresetList(identityPresets),
    extras: isObject(extras) ? extras : {},
  };
}

export function readVaultDocument(plain: unknown): VaultDocument {
  if (Array.isArray(plain)) return createVaultDocument(plain, [], {});
  if (!isObject(plain)) throw new Error(MSG_UNKNOWN_CONTENT);
  if (!Array.isArray(plain.items)) throw new Error(MSG_NO_ITEMS);
  const doc = createVaultDocument(plain.items, plain.identityPresets, plain.extras);
  if (isValidTime(plain.updatedAt)) doc.updatedAt = plain.updatedAt as string;
  return doc;
}
