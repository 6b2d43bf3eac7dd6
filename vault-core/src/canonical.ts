// Canonical JSON text (RFC 8785): members sorted by UTF-16 code units, ECMAScript number and
// string forms. Values that JSON cannot hold are written the way JSON.stringify writes them,
// so an in-memory record and its stored copy give the same text.
//
// Fast path: copy the value with members inserted in sorted order and let the engine's
// JSON.stringify write it (its number and string forms are the ones RFC 8785 prescribes).
// Objects keep integer-like member names ahead of the others whatever the insertion order,
// so a subtree holding such a name (or "__proto__") is written member by member instead.

const UNSORTABLE = Symbol('unsortable');

function isIndexLike(key: string): boolean {
  const c = key.charCodeAt(0);
  return c >= 0x30 && c <= 0x39 && /^(?:0|[1-9][0-9]*)$/.test(key);
}

function isSkipped(v: unknown): boolean {
  return v === undefined || typeof v === 'function' || typeof v === 'symbol';
}

function toJsonValue(v: object): unknown {
  const f = (v as { toJSON?: unknown }).toJSON;
  return typeof f === 'function' ? f.call(v) : v;
}

/** A copy whose objects hold their members in sorted order, or UNSORTABLE. */
function sortedCopy(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  const v = toJsonValue(value);
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) {
    const n = v.length;
    const out = new Array(n);
    for (let i = 0; i < n; i++) {
      const e = sortedCopy(v[i]);
      if (e === UNSORTABLE) return UNSORTABLE;
      out[i] = e;
    }
    return out;
  }
  const keys = Object.keys(v);
  if (keys.length > 1) keys.sort();
  const out: Record<string, unknown> = {};
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    if (k === '__proto__' || isIndexLike(k)) return UNSORTABLE;
    const e = sortedCopy((v as Record<string, unknown>)[k]);
    if (e === UNSORTABLE) return UNSORTABLE;
    out[k] = e;
  }
  return out;
}

function write(value: unknown): string {
  const copy = sortedCopy(value);
  if (copy !== UNSORTABLE) return JSON.stringify(copy) ?? 'null';
  // Slow path, only for this level; children try the fast path again.
  const v = toJsonValue(value as object);
  if (Array.isArray(v)) {
    let s = '[';
    for (let i = 0; i < v.length; i++) {
      if (i > 0) s += ',';
      s += isSkipped(v[i]) ? 'null' : write(v[i]);
    }
    return s + ']';
  }
  const o = v as Record<string, unknown>;
  const keys = Object.keys(o).sort();
  let s = '{';
  let first = true;
  for (const k of keys) {
    const e = o[k];
    if (isSkipped(e)) continue;
    if (first) first = false;
    else s += ',';
    s += JSON.stringify(k) + ':' + write(e);
  }
  return s + '}';
}

export function stableStringify(value: unknown): string {
  return write(value);
}
