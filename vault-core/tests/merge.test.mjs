import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import canonicalize from 'canonicalize';
import { loadCore, sharedTestdataDir } from './helpers.mjs';

const core = await loadCore();
const DAY = 86400000;
const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const iso = (ms) => new Date(ms).toISOString();
const T1 = iso(NOW - 5 * DAY);
const T2 = iso(NOW - 4 * DAY);
const sha256 = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

/** Merges in both argument orders and checks that each id gets the same winner. */
function mergeBothWays(local, remote, now = NOW) {
  const ab = core.mergeRecords(local, remote, now);
  const ba = core.mergeRecords(remote, local, now);
  const byId = (list) => Object.fromEntries(list.map((r) => [String(r.id), r]));
  assert.deepEqual(byId(ab), byId(ba), 'winner depends on argument order');
  return ab;
}

test('mergeRecords: winners by time, tombstone, canonical text, in either argument order', () => {
  const live = (id, title, t, extra = {}) => ({ id, category: 'web', title, updatedAt: t, ...extra });
  const tomb = (id, t) => ({ id, tombstone: true, updatedAt: t });
  const a = live('x', 'A', T1, { password: 'p1' });
  const b = live('x', 'B', T1, { password: 'p2' });
  const greater = canonicalize(a) > canonicalize(b) ? a : b;
  const cases = [
    ['remote newer wins', [live('x', 'old', T1)], [live('x', 'new', T2)], [['x', 'new']]],
    ['local newer wins', [live('x', 'new', T2)], [live('x', 'old', T1)], [['x', 'new']]],
    ['equal time: tombstone beats an edit', [live('x', 'edited', T1)], [tomb('x', T1)], [['x', 'TOMB']]],
    ['newer edit beats an older tombstone', [tomb('x', T1)], [live('x', 'back', T2)], [['x', 'back']]],
    ['equal time: greater canonical text wins', [a], [b], [['x', greater.title]]],
    ['equal content in another member order', [{ updatedAt: T1, title: 'same', id: 'x' }], [{ id: 'x', title: 'same', updatedAt: T1 }], [['x', 'same']]],
    ['later duplicate inside one list', [live('x', 'first', T1), live('x', 'second', T2)], [], [['x', 'second']]],
    ['numeric and text ids are one key', [live(5, 'num', T1)], [live('5', 'text', T2)], [['5', 'text']]],
    ['invalid time counts as 0', [live('x', 'dated', T1)], [live('x', 'undated', 'junk')], [['x', 'dated']]],
    ['entries without id are skipped', [null, { title: 'no id' }, { id: null }, live('y', 'ok', T1)], [undefined], [['y', 'ok']]],
    ['tombstone 89 days old stays', [tomb('x', iso(NOW - 89 * DAY))], [], [['x', 'TOMB']]],
    ['tombstone 91 days old goes', [tomb('x', iso(NOW - 91 * DAY))], [live('y', 'ok', T1)], [['y', 'ok']]],
    ['tombstone without valid time goes', [tomb('x', 'junk')], [], []],
    ['live record with invalid time stays', [live('x', 'old', 'junk')], [], [['x', 'old']]],
  ];
  for (const [name, local, remote, want] of cases) {
    const got = mergeBothWays(local, remote).map((r) => [String(r.id), r.tombstone ? 'TOMB' : r.title]);
    assert.deepEqual(got.sort(), want.sort(), name);
  }
  const order = core.mergeRecords([live('b', '1', T1), live('a', '2', T1)], [live('c', '3', T1), live('a', '4', T2)], NOW);
  assert.deepEqual(order.map((r) => r.id), ['b', 'a', 'c'], 'local order, then remote-only ids');
  assert.deepEqual(core.mergeRecords(null, 'x'), []);
});

test('mergeVaultDocuments collapses identical items and keeps different ones apart', () => {
  const cred = { category: 'web', title: 'Mail', username: 'me', password: 'pw', url: 'https://m', totpKey: '', notes: '' };
  const card = (id, number) => ({ id, category: 'credit-card', title: '信用卡', username: '', password: '', url: '', totpKey: '', notes: '', type: 'credit-card', fields: { card_number: number, cvv: '123' }, updatedAt: T1 });
  const local = {
    items: [
      { id: 'item_b', ...cred, updatedAt: T1, vault: 'work', isDeleted: true },
      card('card_1', '6222 0000 1111'),
      { id: 'gone', tombstone: true, updatedAt: T1 },
      { id: 'desk_1', ...cred, title: 'Git', type: 'login', fields: { username: 'me', password: 'pw', url: 'https://m', totp: '' }, updatedAt: T1 },
    ],
    identityPresets: [{ id: 'p1', value: 'a@b.cn', updatedAt: T1 }],
    extras: {},
  };
  const remote = {
    items: [
      { id: 'item_a', ...cred, updatedAt: T2 },
      card('card_2', '6222 0000 2222'),
      { id: 'ext_1', ...cred, title: 'Git', updatedAt: T2 },
    ],
    identityPresets: [{ id: 'p2', value: 'a@b.cn', updatedAt: T1 }],
    extras: {},
  };
  for (const [l, r] of [[local, remote], [remote, local]]) {
    const doc = core.mergeVaultDocuments(l, r, NOW);
    assert.deepEqual(Object.keys(doc), ['format', 'version', 'updatedAt', 'items', 'identityPresets', 'extras']);
    assert.equal(doc.format, 'tessary-vault');
    assert.equal(doc.updatedAt, iso(NOW));
    const byId = Object.fromEntries(doc.items.map((r) => [r.id, r]));
    // Same credential under two ids (one of them trashed): the smaller id stays.
    assert.equal(byId.item_a.tombstone, undefined);
    assert.deepEqual(byId.item_b, { id: 'item_b', tombstone: true, updatedAt: iso(NOW) });
    // Desktop record with mirrored fields and a flat record from another client: one credential.
    assert.equal(byId.desk_1.tombstone, undefined);
    assert.deepEqual(byId.ext_1, { id: 'ext_1', tombstone: true, updatedAt: iso(NOW) });
    // Two cards with equal titles and empty flat members are different items.
    assert.equal(byId.card_1.fields.card_number, '6222 0000 1111');
    assert.equal(byId.card_2.fields.card_number, '6222 0000 2222');
    assert.equal(byId.gone.tombstone, true);
    assert.equal(doc.identityPresets.length, 2, 'presets are not collapsed');
  }
  // Non-text members compare by value too; a different title keeps records apart.
  const odd = core.mergeVaultDocuments({ items: [{ id: 'n2', title: 'T', password: 1234 }, { id: 'n3', title: 'U', password: 1234 }] },
    { items: [{ id: 'n1', title: 'T', password: 1234 }] }, NOW);
  assert.deepEqual(odd.items.map((r) => [r.id, !!r.tombstone]), [['n2', true], ['n3', false], ['n1', false]]);
  const empty = core.mergeVaultDocuments(null, undefined, NOW);
  assert.deepEqual({ ...empty }, { format: 'tessary-vault', version: 1, updatedAt: iso(NOW), items: [], identityPresets: [], extras: {} });
});

test('extras: later namespace wins, unknown namespaces pass through', () => {
  const local = { extras: { desktop: { updatedAt: T1, v: 'local' }, onlyLocal: { updatedAt: T1 }, same: { updatedAt: T1, v: 'a' } } };
  const remote = { extras: { web: { any: 1 }, desktop: { updatedAt: T2, v: 'remote' }, same: { updatedAt: T1, v: 'b' } } };
  const ab = core.mergeVaultDocuments(local, remote, NOW).extras;
  const ba = core.mergeVaultDocuments(remote, local, NOW).extras;
  assert.deepEqual(Object.keys(ab), ['web', 'desktop', 'same', 'onlyLocal']);
  assert.equal(ab.desktop.v, 'remote');
  assert.deepEqual(ab.onlyLocal, { updatedAt: T1 });
  assert.deepEqual(ab.web, { any: 1 });
  assert.equal(ab.same.v, 'b', 'equal times: greater canonical text');
  assert.deepEqual(ab, ba);
  const proto = core.mergeVaultDocuments({ extras: JSON.parse('{"__proto__":{"updatedAt":"x"}}') }, { extras: {} }, NOW).extras;
  assert.deepEqual(Object.keys(proto), ['__proto__']);
  assert.equal(Object.getPrototypeOf(proto), Object.prototype);
});

test('mergeSpacesExtra', () => {
  const t = (n) => iso(Date.UTC(2025, 0, n));
  const work = (name, when) => ({ id: 'work', name, ...(when ? { updatedAt: when } : {}) });
  const cases = [
    ['deleted at 10, renamed at 5: stays deleted',
      { updatedAt: t(10), list: [], deleted: { work: t(10) } },
      { updatedAt: t(5), list: [work('改名', t(5))] },
      { names: [], deleted: { work: t(10) } }],
    ['deleted at 10, renamed at 20: back, deletion removed',
      { updatedAt: t(10), list: [], deleted: { work: t(10), other: t(3) } },
      { updatedAt: t(20), list: [work('改名', t(20))] },
      { names: ['改名'], deleted: { other: t(3) } }],
    ['deleted at the same time as the edit: stays deleted',
      { updatedAt: t(10), list: [], deleted: { work: t(10) } },
      { updatedAt: t(10), list: [work('同时', t(10))] },
      { names: [], deleted: { work: t(10) } }],
    ['recovered placeholder loses to a named version timed by its side',
      { updatedAt: t(30), list: [{ id: 'work', name: '未命名分类 work', recovered: true, updatedAt: '1970-01-01T00:00:00.000Z' }] },
      { updatedAt: t(2), list: [work('公司')] },
      { names: ['公司'], deleted: undefined }],
    ['newer entry wins and later deletion time wins',
      { updatedAt: t(4), list: [work('旧', t(4))], deleted: { x1: t(1), 'bad id': t(9) } },
      { updatedAt: t(6), list: [work('新', t(6))], deleted: { x1: t(8) } },
      { names: ['新'], deleted: { x1: t(8) } }],
  ];
  for (const [name, l, r, want] of cases) {
    for (const [a, b] of [[l, r], [r, l]]) {
      const got = core.mergeSpacesExtra(a, b);
      assert.deepEqual(got.list.map((e) => e.name), want.names, name);
      assert.deepEqual(got.deleted, want.deleted, name);
      assert.equal(got.updatedAt, [l.updatedAt, r.updatedAt].sort().at(-1), name);
    }
  }
  // An entry without its own time gets its side's time; a side without time leaves it untimed.
  const timed = core.mergeSpacesExtra({ updatedAt: t(3), list: [{ id: 'a', name: 'A' }] }, { list: [{ id: 'b', name: 'B' }, 'junk', { name: 'no id' }] });
  assert.deepEqual(timed.list, [{ id: 'a', name: 'A', updatedAt: t(3) }, { id: 'b', name: 'B' }]);
  assert.deepEqual(core.mergeSpacesExtra(null, 'x'), { updatedAt: '1970-01-01T00:00:00.000Z', list: [] });
});

test('fingerprint: SHA-256 of the canonical text of items, presets and extras', async () => {
  const items = [{ id: 'b', title: '乙', updatedAt: T1 }, { id: 'a', title: 'A', n: 1e21, x: [1.5, -0, null] }, { id: 'B', z: { '10': 1, '9': 2, é: 3, e: 4 } }];
  const presets = [{ id: 'p', value: 'v' }];
  const extras = { spaces: { list: [] }, d: 'x' };
  const doc = { format: 'tessary-vault', version: 1, updatedAt: T1, items, identityPresets: presets, extras };
  const want = sha256(canonicalize({ items: [items[2], items[1], items[0]], identityPresets: presets, extras }));
  assert.equal(await core.fingerprint(doc), want);
  const shuffled = { updatedAt: T2, version: 9, extras: { d: 'x', spaces: { list: [] } }, identityPresets: presets, items: [items[0], items[2], items[1]] };
  assert.equal(await core.fingerprint(shuffled), want, 'record order and document time do not count');
  assert.notEqual(await core.fingerprint({ ...doc, items: [{ ...items[0], title: '丙' }, items[1], items[2]] }), want);
  assert.equal(await core.fingerprint({}), sha256('{"extras":{},"identityPresets":[],"items":[]}'));
  assert.equal(await core.fingerprint(null), await core.fingerprint({ items: 'x', extras: [] }));
  // In-memory values JSON cannot hold are written as JSON would store them.
  assert.equal(await core.fingerprint({ extras: { a: undefined, b: [undefined], c: NaN } }), sha256('{"extras":{"b":[null],"c":null},"identityPresets":[],"items":[]}'));
});

// The canonical text's own cases, written out by hand: the larger conformance set
// below needs the shared folder beside the project, these run everywhere.
const CANONICAL_CASES = [
  ['numbers: shortest round-trip form, exponent from 1e21 and below 1e-6',
    { a: 1e21, b: 1e-7, c: 0.000001, d: -0, e: 4.5, f: 2e-3, g: 1e-27, h: 333333333.33333329, i: 123456789012345680000,
      j: 5e-324, k: 1.7976931348623157e308, l: -1e+30, m: 100, n: 0.1 + 0.2 },
    '{"a":1e+21,"b":1e-7,"c":0.000001,"d":0,"e":4.5,"f":0.002,"g":1e-27,"h":333333333.3333333,"i":123456789012345680000,'
      + '"j":5e-324,"k":1.7976931348623157e+308,"l":-1e+30,"m":100,"n":0.30000000000000004}'],
  ['numbers JSON cannot hold are null', { a: NaN, b: Infinity, c: [-Infinity] }, '{"a":null,"b":null,"c":[null]}'],
  ['strings: only the quote, the backslash and control characters are escaped',
    { s: '\u20ac$\u000f\nA\'B"\\/', c: '\u0000\b\t\n\f\r\u001f\u007f', u: 'é😀\u2028' },
    '{"c":"\\u0000\\b\\t\\n\\f\\r\\u001f\u007f","s":"\u20ac$\\u000f\\nA\'B\\"\\\\/","u":"é😀\u2028"}'],
  ['member order by UTF-16 code units, not code points',
    { '\u20ac': 'Euro', '\r': 'CR', '\ufb33': 'Dalet', '1': 'One', '\ud83d\ude00': 'Grinning', '\u0080': 'Control', '\u00f6': 'ö' },
    '{"\\r":"CR","1":"One","\u0080":"Control","ö":"ö","\u20ac":"Euro","\ud83d\ude00":"Grinning","\ufb33":"Dalet"}'],
  ['integer-like names sort as text, nested objects too, arrays keep their order',
    { b: [{ z: 1, a: 2 }, 3], 10: 'ten', 9: 'nine', a: { y: {}, x: [] }, B: true },
    '{"10":"ten","9":"nine","B":true,"a":{"x":[],"y":{}},"b":[{"a":2,"z":1},3]}'],
  ['members JSON skips stay out; literals as they are',
    { u: undefined, f: () => 1, n: null, t: true, F: false, e: '', arr: [undefined, null] },
    '{"F":false,"arr":[null,null],"e":"","n":null,"t":true}'],
];

test('canonical text: numbers, strings and member order', async () => {
  for (const [name, extras, canonical] of CANONICAL_CASES) {
    assert.equal(await core.fingerprint({ extras }), sha256(`{"extras":${canonical},"identityPresets":[],"items":[]}`), name);
  }
});

const jcsDir = sharedTestdataDir('jcs', ['input', 'output']);
test('canonical text passes the RFC 8785 conformance files', { skip: !jcsDir && 'no shared conformance files beside the project' }, async () => {
  const files = readdirSync(join(jcsDir, 'input')).filter((f) => f.endsWith('.json'));
  assert.ok(files.length >= 6);
  for (const f of files) {
    const value = JSON.parse(readFileSync(join(jcsDir, 'input', f), 'utf8'));
    const canonical = readFileSync(join(jcsDir, 'output', f), 'utf8');
    // The canonical text is internal; the fingerprint hashes it inside a fixed wrapper.
    const wrapped = Array.isArray(value)
      ? `{"extras":{},"identityPresets":[],"items":${canonical}}`
      : `{"extras":${canonical},"identityPresets":[],"items":[]}`;
    const doc = Array.isArray(value) ? { items: value } : { extras: value };
    assert.equal(await core.fingerprint(doc), sha256(wrapped), f);
  }
});
