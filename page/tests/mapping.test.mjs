import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const core = await loadTessaryCore();
const { model, mapping, lifecycle } = await importTs('page/tests/page-modules.ts');

const T1 = '2025-01-02T03:04:05.678Z';
const T2 = '2025-02-03T04:05:06.789Z';

function otherClientDocument() {
  return core.createVaultDocument(
    [
      { id: 'web-1', category: 'web', title: 'Forum', username: 'alice', password: 'p1', url: 'https://forum.example.com', totpKey: '', notes: '', updatedAt: T1, space: 'company', webOnly: { pinned: 3 } },
      { id: 'srv-1', category: 'server', title: 'Box', username: 'root', password: 'pw', url: '', totpKey: '', notes: 'n', updatedAt: T2 },
      { id: 'note-1', type: 'secure-note', category: 'secure-note', title: 'Note', username: '', password: 'stray', url: '', totpKey: '', notes: '', updatedAt: T1, fields: { content: 'c' } },
      { id: 'desk-1', type: 'login', category: 'web', title: 'Mine', vault: 'personal', isFavorite: true, username: 'me@example.com', password: 'x', url: 'https://a.example.com', totpKey: '', notes: '', updatedAt: T2, fields: { url: 'https://a.example.com', username: 'me@example.com', password: 'x' }, tags: ['t'], customFields: [] },
      { id: 'gone', tombstone: true, updatedAt: T1 },
    ],
    [{ id: 'idp_email_00', type: 'email', value: 'me@example.com', label: '主邮箱', isDefault: true, updatedAt: T1 }],
    { webclient: { updatedAt: T1, theme: 'x' }, spaces: { updatedAt: T1, list: [{ id: 'ops', name: '运维' }], deleted: { old: T1 } } },
  );
}

function byId(doc) {
  return Object.fromEntries(doc.items.map((r) => [r.id, r]));
}

beforeEach(() => {
  mapping.clearDesktopMappingState();
  model.appState.vaultItems = [];
  model.appState.customItemTypes = [];
  model.appState.identityPresets = model.emptyIdentityPresets();
});

test('records from another client become desktop items', () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  const items = Object.fromEntries(model.appState.vaultItems.map((i) => [i.id, i]));
  assert.equal(items['srv-1'].type, 'server');
  assert.equal(items['srv-1'].fields.username, 'root');
  assert.equal('username' in items['srv-1'], false);
  assert.equal(items['web-1'].type, 'login');
  assert.equal(items['web-1'].fields.url, 'https://forum.example.com');
  assert.equal(items['web-1'].vault, 'work');
  // The secure note has no password field: the flat member stays.
  assert.equal(items['note-1'].password, 'stray');
  assert.equal(items['note-1'].fields.password, undefined);
  assert.equal(model.appState.vaultItems.some((i) => i.id === 'gone'), false);
  assert.equal(mapping.mappingState.desktopTombstones[0].id, 'gone');
});

test('an unchanged vault is written back record for record, other clients\' members included', () => {
  const original = otherClientDocument();
  mapping.applyDesktopVaultDocument(original);
  const rebuilt = mapping.buildDesktopVaultDocument();
  const before = byId(original);
  for (const rec of rebuilt.items) assert.equal(JSON.stringify(rec), JSON.stringify(before[rec.id]), rec.id);
  assert.equal(rebuilt.items.length, original.items.length);
  assert.deepEqual(rebuilt.extras.webclient, { updatedAt: T1, theme: 'x' });
  assert.deepEqual(rebuilt.extras.spaces.deleted, { old: T1 });
  // A second save without change keeps the record times too.
  const again = byId(mapping.buildDesktopVaultDocument());
  assert.equal(again['srv-1'].updatedAt, T2);
  // The document itself is stamped on every build.
  assert.notEqual(rebuilt.updatedAt, original.updatedAt);
});

test('editing one item re-stamps only that record, and other clients see the edit in the flat member', () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  const server = model.appState.vaultItems.find((i) => i.id === 'srv-1');
  server.fields.username = 'admin';
  const doc = byId(mapping.buildDesktopVaultDocument());
  assert.notEqual(doc['srv-1'].updatedAt, T2);
  assert.equal(doc['srv-1'].username, 'admin');
  assert.equal(doc['srv-1'].category, 'server');
  for (const id of ['web-1', 'note-1', 'desk-1']) assert.ok([T1, T2].includes(doc[id].updatedAt), id);
  assert.equal(doc['note-1'].password, 'stray');
  assert.deepEqual(doc['web-1'].webOnly, { pinned: 3 });
});

test('a save\'s parts make the same document as the full build, and unchanged items are serialised once', () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  model.appState.customItemTypes = [{ id: 'custom-x', name: 'X', icon: 'box', fields: [{ key: 'a', label: 'A' }] }];
  // A login filed under a custom type: its record's category follows the item types.
  model.appState.vaultItems.push({ id: 'mine-1', type: 'login', category: 'custom-x', title: 'T', vault: 'personal', fields: { a: '1' }, notes: '' });
  const steps = [
    ['as read', () => {}],
    ['a field edited', () => { model.appState.vaultItems.find((i) => i.id === 'srv-1').fields.username = 'admin'; }],
    ['a title edited', () => { model.appState.vaultItems.find((i) => i.id === 'desk-1').title = 'Renamed'; }],
    ['the item types changed', () => { model.appState.customItemTypes = []; }],
    // Members without a JSON value are left out of the record, not moved to its end.
    ['an item with members that have no JSON value', () => {
      model.appState.vaultItems.push({ id: 'mine-2', type: 'login', title: undefined, category: undefined, vault: 'work', notes: undefined, fields: {}, onSave: () => 1 });
    }],
    ['a preset edited in place', () => { model.appState.identityPresets.emails[0].label = '工作'; }],
    ['an item destroyed', () => {
      model.appState.vaultItems = model.appState.vaultItems.filter((i) => i.id !== 'web-1');
      mapping.addDesktopTombstone('web-1');
    }],
  ];
  const categories = [];
  for (const [name, step] of steps) {
    step();
    const parts = mapping.buildDesktopVaultSaveParts();
    // Built right after, from the same stamps: the document a full build saves.
    const doc = mapping.buildDesktopVaultDocument();
    const fromParts = mapping.saveDocument(parts);
    assert.equal(JSON.stringify({ ...fromParts, updatedAt: '' }), JSON.stringify({ ...doc, updatedAt: '' }), name);
    categories.push(byId(fromParts)['mine-1'].category);
  }
  assert.deepEqual(categories, ['web', 'web', 'web', 'custom-x', 'custom-x', 'custom-x', 'custom-x']);
  assert.ok(mapping.buildDesktopVaultSaveParts().presetRuns.join().includes('"label":"工作"'));

  // Once a save has written them, unchanged items are not serialised again beyond the one look,
  // and unchanged presets not at all.
  for (let i = 0; i < 300; i++) {
    model.appState.identityPresets.emails.push({ id: `e-${i}`, value: `user${i}@example.com`, label: '', isDefault: false, updatedAt: T1 });
    model.appState.vaultItems.push({ id: `bulk-${i}`, type: 'login', title: `Site ${i}`, vault: 'personal', notes: 'n'.repeat(40),
      fields: { url: `https://s${i}.example.com`, username: `user${i}@example.com`, password: `pw-${i}-xxxxxxxx` } });
  }
  mapping.buildDesktopVaultSaveParts();
  model.appState.vaultItems.find((i) => i.id === 'srv-1').notes = 'again';
  const stringify = JSON.stringify;
  let written = 0;
  JSON.stringify = (...args) => {
    const text = stringify(...args);
    written += text?.length ?? 0;
    return text;
  };
  let parts;
  try {
    parts = mapping.buildDesktopVaultSaveParts();
  } finally {
    JSON.stringify = stringify;
  }
  const items = stringify(model.appState.vaultItems).length;
  const edited = stringify(model.appState.vaultItems.find((i) => i.id === 'srv-1')).length;
  // The items once, the edited record once more, and the small rest.
  assert.ok(written < items + 2 * edited + 2000, `${written} characters written for ${items} of items`);
  assert.ok(parts.itemTexts.some((t) => t.includes('"notes":"again"')));
});

const bulkItem = (i) => ({ id: `bulk-${i}`, type: 'login', title: `Site ${i}`, vault: 'personal', notes: '',
  fields: { url: `https://s${i}.example.com`, username: `user${i}@example.com`, password: `pw-${i}` } });
const withoutStamp = (doc) => JSON.stringify({ ...doc, updatedAt: '' });

test('a large vault\'s save is looked at over several tasks, and makes the document a full build makes', async () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  for (let i = 0; i < 450; i++) model.appState.vaultItems.push(bulkItem(i));
  model.appState.identityPresets.emails.push(...Array.from({ length: 1200 }, (_, i) => ({ id: `e${i}`, value: `p${i}@example.com`, label: '', isDefault: false })));
  mapping.buildDesktopVaultSaveParts();
  model.appState.vaultItems.find((i) => i.id === 'bulk-7').title = 'Edited';

  let otherTasks = 0;
  const ticker = setInterval(() => otherTasks++, 0);
  const pending = mapping.collectDesktopVaultSaveParts(0);
  assert.ok(pending instanceof Promise, 'a zero budget cannot finish at once');
  const parts = await pending;
  clearInterval(ticker);
  assert.ok(otherTasks > 0, 'other tasks ran meanwhile');
  assert.ok(parts.presetRuns.length > 1, 'presets cross as several runs');
  assert.equal(parts.itemIds.length, parts.itemTexts.length);
  assert.equal(withoutStamp(mapping.saveDocument(parts)), withoutStamp(mapping.buildDesktopVaultDocument()));
  assert.equal(byId(mapping.saveDocument(parts))['bulk-7'].title, 'Edited');

  // A look that fits in the budget is done within the call.
  assert.ok(!(mapping.collectDesktopVaultSaveParts(60000) instanceof Promise));
});

test('saves asked for during a look wait their turn; a lock or a document applied first finishes them', async () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  for (let i = 0; i < 450; i++) model.appState.vaultItems.push(bulkItem(i));
  const first = mapping.collectDesktopVaultSaveParts(0);
  // Added after the first save was asked for: in the second save only.
  model.appState.vaultItems.push(bulkItem(1000));
  const second = mapping.collectDesktopVaultSaveParts(0);
  assert.ok(second instanceof Promise);
  const ids = async (p) => new Set((await p).itemIds);
  assert.equal((await ids(first)).has('bulk-1000'), false);
  assert.equal((await ids(second)).has('bulk-1000'), true);

  // Cleared (a lock) while two saves are pending: both finish first, with the whole vault.
  const a = mapping.collectDesktopVaultSaveParts(0);
  const b = mapping.collectDesktopVaultSaveParts(0);
  mapping.clearDesktopMappingState();
  model.appState.vaultItems = [];
  assert.equal((await ids(a)).size, 455);
  assert.equal((await ids(b)).size, 455);
  assert.equal(mapping.mappingState.desktopItemStamps.size, 0, 'nothing written back after the clear');
});

test('a look that waits for a redraw goes on only once it is drawn; a lock meanwhile finishes it at once', async () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  for (let i = 0; i < 450; i++) model.appState.vaultItems.push(bulkItem(i));
  const settled = (p) => Promise.race([p.then(() => true), new Promise((r) => setTimeout(() => r(false), 30))]);
  let redrawn;
  const waited = mapping.collectDesktopVaultSaveParts(0, new Promise((r) => (redrawn = r)));
  assert.equal(await settled(waited), false, 'no further look before the redraw');
  redrawn();
  assert.equal((await waited).itemIds.length, 454);

  // A redraw that never comes: the lock still gets the whole vault saved.
  const held = mapping.collectDesktopVaultSaveParts(0, new Promise(() => {}));
  mapping.settleSaveCollections();
  assert.equal((await held).itemIds.length, 454);
  // The next save is not held up behind the one that was waiting.
  assert.equal(await settled(mapping.collectDesktopVaultSaveParts(0)), true);
});

test('an item destroyed while a save looks at the items keeps its marker for the next save', async () => {
  mapping.applyDesktopVaultDocument(otherClientDocument());
  for (let i = 0; i < 450; i++) model.appState.vaultItems.push(bulkItem(i));
  const pending = mapping.collectDesktopVaultSaveParts(0);
  model.appState.vaultItems = model.appState.vaultItems.filter((i) => i.id !== 'bulk-3');
  mapping.addDesktopTombstone('bulk-3');
  const first = byId(mapping.saveDocument(await pending));
  assert.equal(first['bulk-3'].tombstone, undefined, 'the first save still had the item');
  assert.equal(first.gone.tombstone, true);
  const next = byId(mapping.buildDesktopVaultDocument());
  assert.equal(next['bulk-3'].tombstone, true);
  assert.equal(next.gone.tombstone, true);
});

test('a flat edit from another client flows back into fields without a stale copy', () => {
  const doc = otherClientDocument();
  byId(doc)['desk-1'].password = 'changed-elsewhere';
  mapping.applyDesktopVaultDocument(doc);
  const item = model.appState.vaultItems.find((i) => i.id === 'desk-1');
  assert.equal(item.fields.password, 'changed-elsewhere');
  assert.equal('password' in item, false);
});

test('item conversion to a flat record', () => {
  const cases = [
    { item: { id: 'a', type: 'login', title: 'L', vault: 'default', fields: { email: 'e@x.io', username: '' }, notes: 1 }, want: { category: 'web', username: 'e@x.io', password: '', vault: '', notes: '' } },
    { item: { id: 'b', type: 'database', title: 'D', vault: 'company', fields: { password: 'p' }, notes: '' }, want: { category: 'database', password: 'p', vault: 'work' } },
    { item: { id: 'c', type: 'server', title: 'S', vault: '', fields: {}, category: 'server', notes: '' }, want: { category: 'server' } },
    { item: { id: 'd', type: 'server', title: 'S', vault: '', fields: {}, category: 'web', notes: '' }, want: { category: 'server' } },
    { item: { id: 'e', type: 'secure-note', title: 'N', vault: '', fields: {}, password: 'keep', notes: '' }, want: { password: 'keep', category: 'secure-note' } },
  ];
  for (const { item, want } of cases) {
    const rec = mapping.desktopItemToDoc(item, T1);
    for (const [k, v] of Object.entries(want)) assert.equal(rec[k], v, `${item.id}.${k}`);
    assert.equal(rec.updatedAt, T1);
  }
});

test('tombstones: destroyed items and re-imported ids', () => {
  model.appState.vaultItems = [{ id: 'x1', type: 'login', title: 'a', vault: '', fields: {}, notes: '', updatedAt: '2025-01-01 10:00' }];
  mapping.addDesktopTombstone('x0');
  mapping.addDesktopTombstone('x1');
  mapping.addDesktopTombstone('x0');
  const doc = mapping.buildDesktopVaultDocument();
  const tombs = doc.items.filter((r) => r.tombstone).map((r) => r.id);
  assert.deepEqual(tombs, ['x0']);
});

test('identity presets: record ids, rename leaves a tombstone', () => {
  const long = 'u'.repeat(60);
  assert.equal(mapping.desktopPresetRecordId('username', long).length, 93);
  assert.equal(mapping.desktopPresetRecordId('email', 'A@b.c'), mapping.desktopPresetRecordId('email', 'a@B.c'));
  model.appState.identityPresets = { emails: [{ id: 'id_em_1', value: 'new@x.io', label: '', isDefault: true, updatedAt: T2 }], phones: [], usernames: [] };
  mapping.recordDesktopPresetTombstone('emails', 'old@x.io', T2);
  const doc = mapping.buildDesktopVaultDocument();
  const ids = doc.identityPresets.map((r) => `${r.id}:${r.tombstone ? 'dead' : 'live'}`);
  assert.deepEqual(ids, [`${mapping.desktopPresetRecordId('email', 'new@x.io')}:live`, `${mapping.desktopPresetRecordId('email', 'old@x.io')}:dead`]);
  // A preset restored to the tombstoned value revives it.
  model.appState.identityPresets.emails.push({ id: 'id_em_2', value: 'old@x.io', label: '', isDefault: false, updatedAt: T2 });
  assert.equal(mapping.buildDesktopVaultDocument().identityPresets.filter((r) => r.tombstone).length, 0);
});

test('applying a document absorbs item identities and survives a custom type', () => {
  const doc = core.createVaultDocument(
    [{ id: 'g1', type: 'ctype_1', category: 'ctype_1', title: 'Game', username: 'player@example.com', updatedAt: T1, fields: { username: 'player@example.com' } }],
    [],
    { desktop: { updatedAt: T1, customItemTypes: [{ id: 'ctype_1', title: '游戏', col: 1, icon: 'layers', badgeBg: '', isCustom: true, fields: [{ key: 'username', label: '账号', type: 'text', placeholder: '' }] }], customVaults: [], deletedSpaceIds: ['family'] } },
  );
  mapping.applyDesktopVaultDocument(doc);
  assert.equal(model.appState.vaultItems[0].type, 'ctype_1');
  assert.deepEqual(model.appState.identityPresets.emails.map((p) => p.value), ['player@example.com']);
  assert.deepEqual(model.appState.customVaults.map((c) => c.id), ['personal', 'work', 'ops']);
});

test('duplicate of a duplicate carries the suffix twice', () => {
  const item = { id: 'i', type: '', title: '', vault: 'company', fields: { a: '1' }, notes: 'n', passwordHistory: [{ password: 'o', changedAt: '' }], updatedAt: '' };
  const once = lifecycle.makeDuplicateItem(item, 5, () => 0);
  const twice = lifecycle.makeDuplicateItem(once, 6, () => 0.999);
  assert.equal(once.id, 'item-5-100');
  assert.equal(twice.id, 'item-6-999');
  assert.equal(twice.title, '凭据 (副本) (副本)');
  assert.equal(once.type, 'login');
  assert.equal(once.vault, 'work');
  assert.deepEqual(once.passwordHistory, []);
  assert.deepEqual(once.customFields, []);
  once.fields.a = 'changed';
  assert.equal(item.fields.a, '1');
});

test('preset record ids: "idp_", type, hex of the lower-cased UTF-8 cut to 80 digits', () => {
  const cases = [
    ['email', 'Me@Example.COM'],
    ['phone', '+86 138 0000 0000'],
    ['username', '张三_用户'],
    ['username', '🔐key🔑'],
    ['username', 'ÅSA'],
    ['email', `${'长'.repeat(13)}x@y.z`], // a three-byte letter across the cut
    ['username', 'u'.repeat(60)],
    ['username', ''],
  ];
  for (const [type, value] of cases) {
    const want = `idp_${type}_${Buffer.from(value.toLowerCase(), 'utf8').toString('hex').slice(0, 80)}`;
    assert.equal(mapping.desktopPresetRecordId(type, value), want, value);
  }
});
