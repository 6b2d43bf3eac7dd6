import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const core = await loadTessaryCore();
const { model, mapping, presets, absorb } = await importTs('page/tests/page-modules.ts');
const { normalizeDesktopIdentityPresets: normalize, identityChipEntries, chipScopeForField } = presets;

const T1 = '2025-01-01T00:00:00.000Z';
const T2 = '2025-02-01T00:00:00.000Z';
const T3 = '2025-03-01T00:00:00.000Z';
const EPOCH = '1970-01-01T00:00:00.000Z';

function item(id, fields, extra = {}) {
  return { id, type: 'login', title: id, vault: 'personal', updatedAt: '2025-01-01 08:00', fields, notes: '', ...extra };
}

beforeEach(() => {
  model.appState.identityPresets = model.emptyIdentityPresets();
  model.appState.vaultItems = [];
  model.appState.customVaults = model.ensureDefaultSpacesPresent([]);
  mapping.clearDesktopMappingState();
  absorb.setAccountIdentitySource(() => null);
});

test('normalising presets: strings, case duplicates, labels, ids and exactly one default', () => {
  const out = normalize({
    emails: ['A@x.com', { value: ' a@X.com ', label: 'dup' }, { value: 'b@x.com', label: ` ${'长'.repeat(90)} `, isDefault: true, updatedAt: T1 },
      { value: 'c@x.com', isDefault: true, updatedAt: T2 }, { value: 'd@x.com', isDefault: true, updatedAt: T2 }, { value: '   ' }, 42],
    phones: [{ value: '13800138000', updatedAt: 'not a time' }],
    usernames: 'nope',
  });
  assert.deepEqual(out.emails.map((p) => p.value), ['A@x.com', 'b@x.com', 'c@x.com', 'd@x.com']);
  assert.equal(out.emails[1].label.length, 80);
  assert.deepEqual(out.emails.map((p) => p.isDefault), [false, false, true, false], 'latest default wins, earliest on a tie');
  assert.match(out.emails[0].id, /^id_em_\d+_0$/);
  assert.equal(out.phones[0].isDefault, true, 'a list without a default gets its first entry');
  assert.equal(out.phones[0].updatedAt, EPOCH);
  assert.deepEqual(out.usernames, []);
});

test('merging imported presets: newer labels win, unknown values are appended as non-defaults', () => {
  const base = { emails: [{ id: 'e1', value: 'me@x.com', label: '旧', isDefault: true, updatedAt: T2 }, { id: 'e2', value: 'two@x.com', label: '', updatedAt: EPOCH }] };
  const incoming = {
    emails: [{ id: 'i1', value: 'ME@x.com', label: '', isDefault: false, updatedAt: T3 }, { id: 'i2', value: 'two@x.com', label: '工作', updatedAt: T1 },
      { id: 'i3', value: 'new@x.com', label: '新', isDefault: true, updatedAt: T1 }],
  };
  const out = presets.mergeDesktopIdentityPresets(base, incoming);
  const [me, two, added] = out.emails;
  assert.deepEqual([me.label, me.isDefault, me.updatedAt], ['', true, T3], 'newer incoming label wins, even empty; default kept');
  assert.deepEqual([two.label, two.updatedAt], ['工作', T1], 'older incoming only fills gaps');
  assert.deepEqual([added.id, added.value, added.isDefault], ['i3', 'new@x.com', false]);
});

test('editing rules: add, rename (marker only for a real change), default and delete', () => {
  const p = model.emptyIdentityPresets();
  assert.deepEqual(presets.addPresetEntry(p, 'usernames', '  ', '', T1), { ok: false, error: '⚠️ 请输入要添加的内容' });
  assert.equal(presets.addPresetEntry(p, 'usernames', 'Foo', ' 个人 ', T1, 1).ok, true);
  assert.equal(presets.addPresetEntry(p, 'usernames', 'second', '', T1, 2).ok, true);
  assert.deepEqual(presets.addPresetEntry(p, 'usernames', 'FOO', '', T1), { ok: false, error: '⚠️ 该条目已存在，无需重复添加' });
  assert.deepEqual(p.usernames.map((e) => [e.id, e.label, e.isDefault]), [['id_un_1', '个人', true], ['id_un_2', '', false]]);

  assert.deepEqual(presets.editPresetEntry(p, 'usernames', 'id_un_1', { value: 'foo', label: 'x', makeDefault: true }, T2), { ok: true, removedValue: undefined });
  assert.deepEqual(presets.editPresetEntry(p, 'usernames', 'id_un_1', { value: 'SECOND', label: '', makeDefault: true }, T2).error, '⚠️ 同分类下已存在相同身份内容');
  assert.deepEqual(presets.editPresetEntry(p, 'usernames', 'id_un_1', { value: 'bar', label: '', makeDefault: false }, T3), { ok: true, removedValue: 'foo' });
  // Unticking the only default hands it to the first entry, stamped.
  assert.deepEqual(p.usernames.map((e) => [e.value, e.isDefault, e.updatedAt]), [['bar', true, T3], ['second', false, T1]]);

  assert.equal(presets.setDefaultPresetEntry(p, 'usernames', 'id_un_2', T3), true);
  assert.deepEqual(p.usernames.map((e) => e.isDefault), [false, true]);
  assert.equal(presets.deletePresetEntry(p, 'usernames', 'id_un_2'), 'second');
  assert.deepEqual(p.usernames.map((e) => [e.value, e.isDefault]), [['bar', true]], 'deleting the default makes the first entry default');
  assert.equal(presets.deletePresetEntry(p, 'usernames', 'missing'), null);
});

test('chips: scope, defaults first, at most eight; field scopes', () => {
  const p = normalize({
    emails: [{ value: 'a@x.com' }, { value: 'b@x.com', label: '工作', isDefault: true }],
    phones: [{ value: '13800138000' }],
    usernames: Array.from({ length: 9 }, (_, i) => ({ value: `user${i}` })),
  });
  assert.deepEqual(identityChipEntries(p, 'emails').map((c) => [c.icon, c.value, c.label, c.isDefault]), [['📧', 'b@x.com', '工作', true], ['📧', 'a@x.com', '', false]]);
  const all = identityChipEntries(p, 'all');
  assert.equal(all.length, 8);
  assert.deepEqual(all.slice(0, 4).map((c) => c.value), ['b@x.com', 'a@x.com', '13800138000', 'user0']);
  assert.equal(identityChipEntries(p, 'usernames').length, 8);
  assert.deepEqual(['email', 'phone', 'mobile', 'username', 'admin_user', 'account_holder'].map(chipScopeForField), ['emails', 'phones', 'phones', 'all', 'all', 'all']);
});

test('absorption: what counts, labels from the category, the switch, trash and the account', () => {
  model.appState.vaultItems = [
    item('i1', { username: '+86 138-0013-8000', email: 'Dev@Example.com', url: 'https://x.com' }),
    item('i2', { username: '+44 20 7946-0958' }, { vault: 'work' }),
    item('i3', { username: '10.0.0.1:22', user: 'https://login.example.com' }),
    item('i4', { username: '4111111111111111', admin_user: 'admin' }, { vault: 'ops' }),
    item('i5', { username: 'has space' }),
    item('i6', { username: 'trashed@example.com' }, { isDeleted: true }),
  ];
  const added = absorb.absorbDesktopCloudAndItemIdentities();
  const p = model.appState.identityPresets;
  assert.deepEqual(p.phones.map((e) => [e.value, e.label]), [['13800138000', '私人'], ['+442079460958', '公司']]);
  assert.deepEqual(p.emails.map((e) => [e.value, e.label, e.updatedAt]), [['Dev@Example.com', '私人', EPOCH]]);
  assert.deepEqual(p.usernames.map((e) => e.value), ['admin']);
  assert.equal(added, 4);

  // The automatic switch: off means nothing unless forced.
  const saved = item('i7', { email: 'later@example.com' });
  const storage = new Map();
  globalThis.localStorage = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, String(v)), removeItem: (k) => storage.delete(k) };
  try {
    storage.set('quintel_auto_absorb_identity', '0');
    assert.deepEqual(absorb.autoAbsorbDesktopIdentities(saved, { silent: true }), { added: 0, changed: false });
    assert.equal(absorb.autoAbsorbDesktopIdentities(saved, { silent: true, force: true }).added, 1);
  } finally {
    delete globalThis.localStorage;
  }

  absorb.setAccountIdentitySource(() => ({ email: 'acct@example.com', username: 'acct_user', token: 't' }));
  absorb.absorbDesktopCloudAndItemIdentities();
  assert.equal(p === model.appState.identityPresets, false);
  const now = model.appState.identityPresets;
  assert.equal(now.emails.find((e) => e.value === 'acct@example.com').label, '云端通行证');
  assert.equal(now.usernames.find((e) => e.value === 'acct_user').label, '云端通行证');
});

test('a deleted preset comes back while an item still holds it, and its marker goes', () => {
  model.appState.vaultItems = [item('i1', { email: 'keep@example.com' })];
  absorb.absorbDesktopCloudAndItemIdentities();
  const doc = mapping.buildDesktopVaultDocument();
  const id = mapping.desktopPresetRecordId('email', 'keep@example.com');
  assert.ok(doc.identityPresets.some((r) => r.id === id && !r.tombstone));

  model.appState.identityPresets.emails = [];
  mapping.recordDesktopPresetTombstone('emails', 'keep@example.com');
  const deleted = mapping.buildDesktopVaultDocument();
  assert.ok(deleted.identityPresets.some((r) => r.id === id && r.tombstone));
  mapping.applyDesktopVaultDocument(core.readVaultDocument(deleted));
  const again = mapping.buildDesktopVaultDocument();
  assert.ok(again.identityPresets.some((r) => r.id === id && !r.tombstone), 'absorbed again from the item');
  assert.ok(!again.identityPresets.some((r) => r.id === id && r.tombstone), 'the marker is dropped');
});

test('absorbing many items over several tasks gives what absorbing them at once gives', async () => {
  const items = [];
  for (let i = 0; i < 5200; i++) {
    items.push(item(`m${i}`, { username: i % 3 ? `user${i % 700}@example.com` : `acct_${i % 400}`, phone: i % 50 === 0 ? `1380013${String(i).padStart(4, '0')}` : '' },
      { vault: i % 2 ? 'ops' : 'personal', isDeleted: i % 97 === 0 }));
  }
  model.appState.identityPresets = normalize({ emails: [{ value: 'user5@example.com', label: '' }], usernames: ['acct_7'] });
  const start = model.appState.identityPresets;
  const atOnce = absorb.autoAbsorbDesktopIdentities(items, { silent: true });
  const wanted = model.appState.identityPresets;
  model.appState.identityPresets = start;
  const sliced = await absorb.autoAbsorbDesktopIdentitiesInSlices(items);
  assert.deepEqual(sliced, atOnce);
  const shape = (p) => Object.fromEntries(Object.entries(p).map(([list, entries]) => [list, entries.map((e) => [e.value, e.label, e.isDefault])]));
  assert.deepEqual(shape(model.appState.identityPresets), shape(wanted));

  // Locked (or the import given up) meanwhile: nothing changes.
  model.appState.identityPresets = start;
  assert.deepEqual(await absorb.autoAbsorbDesktopIdentitiesInSlices(items, { cancelled: () => true }), { added: 0, changed: false });
  assert.equal(model.appState.identityPresets, start);
});

test('an item whose identities are all known leaves the presets object as it is; anything new still goes through the core', () => {
  const known = () => normalize({
    emails: [{ value: 'Known@example.com', label: '私人', isDefault: true }, { value: 'bare@example.com', label: '' }],
    phones: [], usernames: [],
  });
  const cases = [
    { name: 'known e-mail, other case, labelled', fields: { email: 'known@EXAMPLE.com' }, same: true, added: 0, changed: false },
    { name: 'nothing to absorb', fields: { url: 'https://example.com' }, same: true, added: 0, changed: false },
    { name: 'new e-mail', fields: { email: 'new@example.com' }, same: false, added: 1, changed: true },
    { name: 'known e-mail without a label gets one', fields: { email: 'bare@example.com' }, same: false, added: 0, changed: true },
  ];
  for (const c of cases) {
    const before = known();
    model.appState.identityPresets = before;
    const result = absorb.autoAbsorbDesktopIdentities(item('q', c.fields), { silent: true, force: true });
    assert.deepEqual(result, { added: c.added, changed: c.changed }, c.name);
    assert.equal(model.appState.identityPresets === before, c.same, c.name);
  }
  // A list without its default is mended by the core even when nothing is new.
  const noDefault = normalize({ emails: [{ value: 'a@example.com', label: 'x' }], phones: [], usernames: [] });
  noDefault.emails[0].isDefault = false;
  model.appState.identityPresets = noDefault;
  assert.deepEqual(absorb.autoAbsorbDesktopIdentities(item('d', { email: 'a@example.com' }), { silent: true, force: true }), { added: 0, changed: true });
  assert.equal(model.appState.identityPresets.emails[0].isDefault, true);
});
