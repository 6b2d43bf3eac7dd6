// Deterministic merge of record lists, extras and whole documents, and the fingerprint.
import { stableStringify } from './canonical';
import { sha256 } from './crypto';
import { bytesToHex, utf8Encode } from './encoding';
import { SAFE_ID_RE, VAULT_FORMAT, VAULT_VERSION, type VaultDocument } from './document';
import { isoFromMs, parseTimeMs, timeOrZero } from './time';
import { hasOwn, isObject, setOwn, type Rec } from './util';

export const TOMBSTONE_TTL_MS = 7776000000;

function nowMs(now: unknown): number {
  return typeof now === 'number' && Number.isFinite(now) ? now : Date.now();
}

interface Kept {
  rec: Rec;
  time: number;
  canon?: string;
}

function canonOf(k: Kept): string {
  if (k.canon === undefined) k.canon = stableStringify(k.rec);
  return k.canon;
}

/**
 * True when both values certainly have the same canonical text (same JSON content).
 * A false answer only means "compare the texts".
 */
function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (typeof (a as Rec).toJSON === 'function' || typeof (b as Rec).toJSON === 'function') return false;
  const arr = Array.isArray(a);
  if (arr !== Array.isArray(b)) return false;
  if (arr) {
    const x = a as unknown[];
    const y = b as unknown[];
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!sameJson(x[i], y[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i];
    if (!hasOwn(b, k) || !sameJson((a as Rec)[k], (b as Rec)[k])) return false;
  }
  return true;
}

/** Whether `next` beats `prev` for the same id: later time, then tombstone, then greater canonical text. */
function beats(next: Rec, prev: Rec, texts: Map<Rec, string>): boolean {
  const tn = timeOrZero(next.updatedAt);
  const tp = timeOrZero(prev.updatedAt);
  if (tn !== tp) return tn > tp;
  const dn = !!next.tombstone;
  if (dn !== !!prev.tombstone) return dn;
  if (sameJson(next, prev)) return false;
  return canonicalOf(next, texts) > canonicalOf(prev, texts);
}

function canonicalOf(rec: Rec, texts: Map<Rec, string>): string {
  let t = texts.get(rec);
  if (t === undefined) {
    t = stableStringify(rec);
    texts.set(rec, t);
  }
  return t;
}

export function mergeRecords(local: unknown, remote: unknown, now?: unknown): Rec[] {
  const at = nowMs(now);
  const kept = new Map<string, Rec>();
  const texts = new Map<Rec, string>();
  for (const list of [local, remote]) {
    if (!Array.isArray(list)) continue;
    for (let i = 0; i < list.length; i++) {
      const rec = list[i] as Rec;
      if (rec === undefined || rec === null) continue;
      const rawId = rec.id;
      if (rawId === undefined || rawId === null) continue;
      const key = typeof rawId === 'string' ? rawId : String(rawId);
      const prev = kept.get(key);
      // Map keeps first-insertion order, which is the output order wanted.
      if (prev === undefined || beats(rec, prev, texts)) kept.set(key, rec);
    }
  }
  const out: Rec[] = [];
  for (const rec of kept.values()) {
    if (rec.tombstone && at - timeOrZero(rec.updatedAt) > TOMBSTONE_TTL_MS) continue;
    out.push(rec);
  }
  return out;
}

// `fields` keys that only repeat a flat member; they do not make two records different.
const MIRRORED_FIELD_KEYS = new Set([
  'username', 'email', 'account', 'user', 'password', 'url', 'website', 'totp', 'totpKey', 'otp', 'notes',
]);

function collapseKey(rec: Rec): string {
  const key: unknown[] = [
    rec.category ?? null, rec.title ?? null, rec.username ?? null, rec.password ?? null,
    rec.url ?? null, rec.totpKey ?? null, rec.notes ?? null,
  ];
  // Items whose content lives in `fields` (cards, identities, keys) share empty flat
  // members; their remaining field values keep two different ones apart.
  if (isObject(rec.fields)) {
    let rest: Rec | null = null;
    for (const k of Object.keys(rec.fields)) {
      const v = rec.fields[k];
      if (MIRRORED_FIELD_KEYS.has(k) || v === undefined || v === null || v === '') continue;
      if (!rest) rest = {};
      setOwn(rest, k, v);
    }
    if (rest) key.push(rest);
  }
  // Flat members are nearly always texts, and JSON text of a flat list of texts is canonical.
  return key.length === 7 && key.every(isPrimitive) ? JSON.stringify(key) : stableStringify(key);
}

function isPrimitive(v: unknown): boolean {
  const t = typeof v;
  return v === null || t === 'string' || t === 'boolean' || (t === 'number' && Number.isFinite(v as number));
}

// Bucket for passwords that are not texts; their records are compared by the full text.
const OTHER_PASSWORD = Symbol('other');

function collapseIdentical(items: Rec[], at: number): Rec[] {
  // Records can only collapse when their passwords are equal, so bucket by password first
  // and build the full comparison text only inside buckets holding more than one record.
  const buckets = new Map<unknown, number[]>();
  for (let i = 0; i < items.length; i++) {
    const rec = items[i];
    if (!isObject(rec) || rec.tombstone) continue;
    const pw = typeof rec.password === 'string' ? rec.password : OTHER_PASSWORD;
    const bucket = buckets.get(pw);
    if (bucket) bucket.push(i);
    else buckets.set(pw, [i]);
  }
  const tombstone = isoFromMs(at);
  for (const bucket of buckets.values()) {
    if (bucket.length < 2) continue;
    const best = new Map<string, number>();
    for (const i of bucket) {
      const key = collapseKey(items[i]);
      const j = best.get(key);
      if (j === undefined) {
        best.set(key, i);
      } else if (String(items[i].id) < String(items[j].id)) {
        items[j] = { id: String(items[j].id), tombstone: true, updatedAt: tombstone };
        best.set(key, i);
      } else {
        items[i] = { id: String(items[i].id), tombstone: true, updatedAt: tombstone };
      }
    }
  }
  return items;
}

export function mergeSpacesExtra(local: unknown, remote: unknown): Rec {
  const sides = [isObject(local) ? local : {}, isObject(remote) ? remote : {}];
  const sideTimes = sides.map((s) => timeOrZero(s.updatedAt));

  const deleted = new Map<string, number>();
  for (const side of sides) {
    if (!isObject(side.deleted)) continue;
    for (const id of Object.keys(side.deleted)) {
      if (!SAFE_ID_RE.test(id)) continue;
      const t = timeOrZero(side.deleted[id]);
      const prev = deleted.get(id);
      if (prev === undefined || t > prev) deleted.set(id, t);
    }
  }

  const cand = new Map<string, Kept>();
  const order: string[] = [];
  sides.forEach((side, s) => {
    if (!Array.isArray(side.list)) return;
    for (const e of side.list) {
      if (!isObject(e) || typeof e.id !== 'string') continue;
      const own = typeof e.updatedAt === 'string' ? parseTimeMs(e.updatedAt) : NaN;
      const next: Kept = { rec: e, time: Number.isNaN(own) ? sideTimes[s] : own };
      const prev = cand.get(e.id);
      if (!prev) {
        cand.set(e.id, next);
        order.push(e.id);
      } else if (next.time > prev.time
        || (next.time === prev.time && !sameJson(e, prev.rec) && canonOf(next) > canonOf(prev))) {
        cand.set(e.id, next);
      }
    }
  });

  const list: Rec[] = [];
  for (const id of order) {
    const k = cand.get(id)!;
    const del = deleted.get(id);
    if (del !== undefined) {
      if (del >= k.time) continue;
      deleted.delete(id);
    }
    const entry: Rec = { ...k.rec };
    if ((entry.updatedAt === undefined || entry.updatedAt === null) && k.time !== 0) entry.updatedAt = isoFromMs(k.time);
    list.push(entry);
  }

  const out: Rec = { updatedAt: isoFromMs(Math.max(sideTimes[0], sideTimes[1])), list };
  if (deleted.size > 0) {
    const map: Rec = {};
    for (const [id, t] of deleted) setOwn(map, id, isoFromMs(t));
    out.deleted = map;
  }
  return out;
}

function mergeExtras(local: unknown, remote: unknown): Rec {
  const l = isObject(local) ? local : {};
  const r = isObject(remote) ? remote : {};
  const out: Rec = {};
  for (const k of Object.keys(r)) setOwn(out, k, r[k]);
  for (const k of Object.keys(l)) {
    const lv = l[k];
    if (!hasOwn(r, k)) {
      setOwn(out, k, lv);
      continue;
    }
    const rv = r[k];
    if (k === 'spaces') {
      setOwn(out, k, mergeSpacesExtra(lv, rv));
      continue;
    }
    const lt = timeOrZero(isObject(lv) ? lv.updatedAt : undefined);
    const rt = timeOrZero(isObject(rv) ? rv.updatedAt : undefined);
    let winner: unknown;
    if (lt !== rt) winner = lt > rt ? lv : rv;
    else winner = stableStringify(lv) >= stableStringify(rv) ? lv : rv;
    setOwn(out, k, winner);
  }
  return out;
}

export function mergeVaultDocuments(localDoc: unknown, remoteDoc: unknown, now?: unknown): VaultDocument {
  const at = nowMs(now);
  const l = isObject(localDoc) ? localDoc : {};
  const r = isObject(remoteDoc) ? remoteDoc : {};
  return {
    format: VAULT_FORMAT,
    version: VAULT_VERSION,
    updatedAt: isoFromMs(at),
    items: collapseIdentical(mergeRecords(l.items, r.items, at), at),
    identityPresets: mergeRecords(l.identityPresets, r.identityPresets, at),
    extras: mergeExtras(l.extras, r.extras),
  };
}

function sortedById(list: unknown): unknown[] {
  if (!Array.isArray(list)) return [];
  const keyed = list.map((rec) => {
    const id = isObject(rec) ? rec.id : undefined;
    return { id: id === undefined || id === null ? '' : String(id), rec };
  });
  keyed.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return keyed.map((k) => k.rec);
}

export function fingerprintText(doc: unknown): string {
  const d = isObject(doc) ? doc : {};
  return stableStringify({
    items: sortedById(d.items),
    identityPresets: sortedById(d.identityPresets),
    extras: isObject(d.extras) ? d.extras : {},
  });
}

export async function fingerprint(doc: unknown): Promise<string> {
  return bytesToHex(await sha256(utf8Encode(fingerprintText(doc))));
}

