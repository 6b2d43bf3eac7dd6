import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadCore } from './helpers.mjs';

const core = await loadCore();
const EPOCH = '1970-01-01T00:00:00.000Z';
const NEW_ITEM_ID = /^item_[0-9a-z]+_[0-9a-f]{12}$/;

test('ids, times and tombstones', () => {
  const id = core.newId('item');
  assert.match(id, NEW_ITEM_ID);
  assert.ok(Math.abs(parseInt(id.split('_')[1], 36) - Date.now()) < 5000);
  assert.match(core.newId(), NEW_ITEM_ID);
  assert.match(core.newId('idp'), /^idp_[0-9a-z]+_[0-9a-f]{12}$/);
  assert.notEqual(core.newId(), core.newId());
  // Random parts come from blocks of the generator's bytes: across several blocks, all distinct and whole.
  const many = Array.from({ length: 2000 }, () => core.newId('id_em'));
  assert.equal(new Set(many.map((x) => x.split('_').pop())).size, many.length);
  for (const x of many) assert.match(x, /^id_em_[0-9a-z]+_[0-9a-f]{12}$/);
  assert.match(core.nowIso(), /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  const t = core.makeTombstone(42);
  assert.deepEqual(Object.keys(t), ['id', 'tombstone', 'updatedAt']);
  assert.equal(t.id, '42');
  assert.equal(t.tombstone, true);
  assert.deepEqual(core.visible([{ id: 'a' }, null, t, undefined, { id: 'b', tombstone: false }]), [{ id: 'a' }, { id: 'b', tombstone: false }]);
  assert.deepEqual(core.visible(undefined), []);
});

test('normalizeItem', () => {
  const local = (y, mo, d, h, mi, s = 0) => new Date(y, mo - 1, d, h, mi, s).toISOString();
  const cases = [
    ['not an object', 'x', undefined],
    ['array', [{ id: 'a' }], undefined],
    ['null', null, undefined],
    ['numeric id becomes text', { id: 42, title: 't' }, { id: '42' }],
    ['id with a space is replaced', { id: 'a b' }, { idMatches: NEW_ITEM_ID }],
    ['97-character id is replaced', { id: 'x'.repeat(97) }, { idMatches: NEW_ITEM_ID }],
    ['96-character id is kept', { id: 'x'.repeat(96) }, { id: 'x'.repeat(96) }],
    ['empty id is replaced', { id: '' }, { idMatches: NEW_ITEM_ID }],
    ['ISO time with offset is rewritten in UTC', { id: 'a', updatedAt: '2026-01-02T08:04:05.6+05:00' }, { updatedAt: '2026-01-02T03:04:05.600Z' }],
    ['date alone is UTC midnight', { id: 'a', updatedAt: '2026-03-04' }, { updatedAt: '2026-03-04T00:00:00.000Z' }],
    ['local display time', { id: 'a', updatedAt: '2025-11-02 09:41' }, { updatedAt: local(2025, 11, 2, 9, 41) }],
    ['local display time with seconds', { id: 'a', updatedAt: '2025-11-02 09:41:07' }, { updatedAt: local(2025, 11, 2, 9, 41, 7) }],
    ['arbitrary word as time', { id: 'a', updatedAt: 'yesterday' }, { updatedAt: EPOCH }],
    ['impossible date', { id: 'a', updatedAt: '2025-02-30T00:00:00.000Z' }, { updatedAt: EPOCH }],
    ['number as time', { id: 'a', updatedAt: 1700000000000 }, { updatedAt: EPOCH }],
    ['empty username text wins over fields', { id: 'a', username: '', fields: { email: 'a@b.cn' } }, { username: '' }],
    ['username from fields in order', { id: 'a', fields: { account: 'acc', email: 'e@x.cn', username: '' } }, { username: 'e@x.cn' }],
    ['url from website, totp from otp', { id: 'a', fields: { website: 'w.cn', otp: 'OTP' } }, { url: 'w.cn', totpKey: 'OTP' }],
    ['non-text member as text', { id: 'a', password: 1234, notes: null }, { password: '1234', notes: '' }],
    ['absent members are empty texts', { id: 'a' }, { title: '', username: '', password: '', url: '', totpKey: '', notes: '' }],
    ['type login means web', { id: 'a', type: 'login' }, { category: 'web' }],
    ['type server gives the category', { id: 'a', type: 'server' }, { category: 'server' }],
    ['valid category wins over type', { id: 'a', category: 'ssh-key', type: 'server' }, { category: 'ssh-key' }],
    ['unsafe category falls back', { id: 'a', category: 'a b' }, { category: 'web' }],
    ['unknown members are kept', { id: 'a', vault: 'work', customFields: [{ k: 1 }], isFavorite: true }, { vault: 'work', customFields: [{ k: 1 }], isFavorite: true }],
    ['falsy tombstone is removed', { id: 'a', tombstone: 0 }, { noTombstone: true }],
    ['history is normalised', { id: 'a', passwordHistory: ['x', 'x', '', 'y', 'z', 'w'] }, { passwordHistory: [{ password: 'x', changedAt: '' }, { password: 'y', changedAt: '' }, { password: 'z', changedAt: '' }] }],
    ['non-list history is left alone', { id: 'a', passwordHistory: 'keep' }, { passwordHistory: 'keep' }],
  ];
  for (const [name, input, want] of cases) {
    const got = core.normalizeItem(input);
    if (want === undefined) {
      assert.equal(got, undefined, name);
      continue;
    }
    for (const [k, v] of Object.entries(want)) {
      if (k === 'idMatches') assert.match(got.id, v, name);
      else if (k === 'noTombstone') assert.ok(!('tombstone' in got), name);
      else assert.deepEqual(got[k], v, name);
    }
  }
  const tomb = core.normalizeItem({ id: 'gone', tombstone: true, title: 'x', password: 'p', updatedAt: '2026-01-01T00:00:00Z' });
  assert.deepEqual(tomb, { id: 'gone', tombstone: true, updatedAt: '2026-01-01T00:00:00.000Z' });
  const input = { id: 'a', fields: { username: 'u' } };
  core.normalizeItem(input);
  assert.deepEqual(input, { id: 'a', fields: { username: 'u' } }, 'input is not changed');
});

test('documents: create, read, duplicate ids, presets', () => {
  const doc = core.createVaultDocument([{ id: 'a' }, { id: 'a', title: 'second' }, 'junk', { id: 'a', tombstone: true }], null, ['not', 'extras']);
  assert.deepEqual(Object.keys(doc), ['format', 'version', 'updatedAt', 'items', 'identityPresets', 'extras']);
  assert.equal(doc.format, 'tessary-vault');
  assert.equal(doc.version, 1);
  assert.equal(doc.items.length, 3);
  assert.equal(doc.items[0].id, 'a');
  assert.match(doc.items[1].id, NEW_ITEM_ID);
  assert.equal(doc.items[1].title, 'second');
  assert.match(doc.items[2].id, NEW_ITEM_ID);
  assert.equal(doc.items[2].tombstone, true);
  assert.deepEqual(doc.identityPresets, []);
  assert.deepEqual(doc.extras, {});

  const legacy = core.readVaultDocument([{ id: 'x', title: 'old' }]);
  assert.deepEqual(legacy.items.map((i) => i.title), ['old']);
  assert.deepEqual(legacy.identityPresets, []);
  assert.deepEqual(legacy.extras, {});

  const read = core.readVaultDocument({
    format: 'whatever', version: 7, updatedAt: '2025-05-05T05:05:05+08:00', items: [], extraTop: 1,
    identityPresets: [
      { id: 'idp_email_61', type: 'email', value: 'a@b.cn', updatedAt: '2025-05-05 10:00', mine: 1 },
      { id: 'idp_email_61', value: 'dup' },
      { id: 'bad id', value: 'x', updatedAt: 'junk' },
      { id: 'p1', tombstone: true, value: 'x', updatedAt: '2025-01-01T00:00:00.000Z' },
      'junk',
    ],
    extras: { desktop: { a: 1 } },
  });
  assert.equal(read.updatedAt, '2025-05-05T05:05:05+08:00', 'a valid document time is kept verbatim');
  assert.ok(!('extraTop' in read));
  assert.equal(read.identityPresets.length, 4);
  assert.deepEqual(read.identityPresets[0], { id: 'idp_email_61', type: 'email', value: 'a@b.cn', updatedAt: '2025-05-05 10:00', mine: 1 });
  assert.match(read.identityPresets[1].id, /^idp_/);
  assert.notEqual(read.identityPresets[1].id, 'idp_email_61');
  assert.match(read.identityPresets[2].id, /^idp_/);
  assert.equal(read.identityPresets[2].updatedAt, EPOCH);
  assert.deepEqual(read.identityPresets[3], { id: 'p1', tombstone: true, updatedAt: '2025-01-01T00:00:00.000Z' });
  assert.deepEqual(read.extras, { desktop: { a: 1 } });

  assert.throws(() => core.readVaultDocument('text'), { message: '保险箱内容格式无法识别' });
  assert.throws(() => core.readVaultDocument(null), { message: '保险箱内容格式无法识别' });
  assert.throws(() => core.readVaultDocument({ items: {} }), { message: '保险箱内容缺少 items' });
});

test('password history', () => {
  const h1 = core.recordPasswordHistory([], 'a', 'b', '2025-01-01 10:00');
  assert.deepEqual(h1, [{ password: 'a', changedAt: '2025-01-01 10:00' }]);
  assert.deepEqual(core.recordPasswordHistory(h1, 'b', 'b', 'x'), h1, 'old equals new');
  assert.deepEqual(core.recordPasswordHistory(h1, '', 'b', 'x'), h1, 'no old password');
  const full = [{ password: 'c', changedAt: '3' }, { password: 'b', changedAt: '2' }, { password: 'a', changedAt: '1' }];
  assert.deepEqual(core.recordPasswordHistory(full, 'd', 'e', '4').map((e) => e.password), ['d', 'c', 'b'], 'oldest drops off');
  assert.deepEqual(core.recordPasswordHistory(full, 'a', 'z', '4').map((e) => e.password), ['a', 'c', 'b'], 'repeat moves to the front');
  const stamped = core.recordPasswordHistory([], 'old', 'new', '');
  assert.match(stamped[0].changedAt, /Z$/);
  assert.deepEqual(core.normalizePasswordHistory(['p', 'p', '']), [{ password: 'p', changedAt: '' }]);
  assert.deepEqual(core.normalizePasswordHistory([{ password: 'p', changedAt: 5, notes: 'n' }, { password: 'q', notes: '' }, 7, null]),
    [{ password: 'p', changedAt: '', notes: 'n' }, { password: 'q', changedAt: '' }]);
  const many = ['1', '2', '3', '4', '5'];
  assert.equal(core.normalizePasswordHistory(many, 4.9).length, 4);
  for (const limit of [0, -1, 0.5, NaN, Infinity, 'x', undefined]) {
    assert.equal(core.normalizePasswordHistory(many, limit).length, 3, String(limit));
  }
  assert.deepEqual(core.normalizePasswordHistory('nope'), []);
});

test('ownership categories: normalisation and orphan recovery', () => {
  assert.deepEqual(core.normalizeSpaces(undefined), []);
  assert.equal(core.DEFAULT_SPACES.length, 0);
  assert.deepEqual(core.SUGGESTED_SPACES.map((s) => s.id), ['personal', 'work', 'family', 'ops']);
  assert.ok(Object.isFrozen(core.SUGGESTED_SPACES[0]));

  const spaces = core.normalizeSpaces([
    { id: 'work', name: ' 我的公司 ', sub: '' },
    { id: 'work', name: 'again' },
    { id: 'all', name: 'x' },
    { id: 'bad id', name: '新分类', icon: 'key', updatedAt: '2025-01-01T00:00:00.000Z', recovered: true },
    { id: 'x1', name: '全部' },
    { id: 'x2', name: '  ' },
    { id: 'x3', name: 'old', updatedAt: '1969-12-31T23:59:59.000Z', recovered: 'yes' },
    { id: 'x4', name: 'odd time', updatedAt: 'not a time', extra: 1 },
    'junk',
  ]);
  assert.equal(spaces.length, 4);
  assert.deepEqual(spaces[0], { id: 'work', name: '我的公司', icon: 'briefcase', emoji: '🏢', color: 'blue', hex: '#2563eb', sub: '', isDefault: false });
  assert.match(spaces[1].id, /^space_[0-9a-z]+_3$/);
  assert.deepEqual({ ...spaces[1], id: '' }, { id: '', name: '新分类', icon: 'key', emoji: '🗂️', color: 'blue', hex: '#10b981', sub: '自定义归属分类', isDefault: false, updatedAt: '2025-01-01T00:00:00.000Z', recovered: true });
  assert.ok(!('updatedAt' in spaces[2]) && !('recovered' in spaces[2]));
  assert.equal(spaces[3].updatedAt, 'not a time');
  assert.ok(!('extra' in spaces[3]));

  const items = [
    { id: 'i1', vault: 'ops' },
    { id: 'i2', vault: ' space_abc-0000 ' },
    { id: 'i3', vault: 'gone' },
    { id: 'i4', vault: 'trashed', isDeleted: true },
    { id: 'i5', tombstone: true, vault: 'dead' },
    { id: 'i6', vault: 'all' },
    { id: 'i7', vault: 'ops' },
    { id: 'i8', vault: 'mine' },
    { id: 'i9', vault: 'bad id' },
  ];
  const { list, added } = core.recoverOrphanSpaces([{ id: 'mine', name: 'Mine' }], items, { gone: '2025-01-01T00:00:00.000Z' });
  assert.deepEqual(added.map((s) => s.id), ['ops', 'space_abc-0000']);
  assert.deepEqual(list.map((s) => s.id), ['mine', 'ops', 'space_abc-0000']);
  assert.deepEqual(added[0], { ...core.SUGGESTED_SPACES[3], isDefault: false, updatedAt: EPOCH });
  assert.equal(added[0].name, '研发运维');
  assert.deepEqual(added[1], {
    id: 'space_abc-0000', name: '未命名分类 0000', icon: 'folder-lock', emoji: '🗂️', color: 'blue', hex: '#10b981',
    sub: '从其他设备同步而来，名称缺失，可重新命名', isDefault: false, recovered: true, updatedAt: EPOCH,
  });
});

test('classifyIdentityValue', () => {
  const cases = [
    ['user.name+tag@example.co', { category: 'emails', type: 'email', value: 'user.name+tag@example.co' }],
    ['  a@b.cn  ', { category: 'emails', type: 'email', value: 'a@b.cn' }],
    ['+86 138-0013 8000', { category: 'phones', type: 'phone', value: '13800138000' }],
    ['86-13800138000', { category: 'phones', type: 'phone', value: '13800138000' }],
    ['(138) 0013 8000', { category: 'phones', type: 'phone', value: '13800138000' }],
    ['+44 20-7946 0958', { category: 'phones', type: 'phone', value: '+442079460958' }],
    ['6222 0202 0000 1234', null],
    ['6222020200001234567', null],
    ['192.168.1.1:8080', null],
    ['10.0.0.1', null],
    ['https://example.com', null],
    ['HTTP://example.com', null],
    ['ftp://host', null],
    ['x', null],
    ['admin', { category: 'usernames', type: 'username', value: 'admin' }],
    ['12345678901', { category: 'usernames', type: 'username', value: '12345678901' }],
    ['two words', null],
    ['a'.repeat(65), null],
    ['a'.repeat(64), { category: 'usernames', type: 'username', value: 'a'.repeat(64) }],
    [null, null],
  ];
  for (const [input, want] of cases) assert.deepEqual(core.classifyIdentityValue(input), want, String(input));
});

test('identity extraction and absorption', () => {
  const item = { id: 'i', title: '  非常长的标题用于测试截断效果呀  ', username: 'Me@Mail.com', fields: { email: 'me@mail.com', phone: '+86 13900001111', user: 'root', mobile: 'https://x' } };
  const ids = core.extractIdentitiesFromItem(item, '');
  assert.deepEqual(ids.map((i) => [i.category, i.value]), [['emails', 'Me@Mail.com'], ['phones', '13900001111'], ['usernames', 'root']]);
  assert.equal(ids[0].label, '非常长的标题用于测试截断');
  assert.equal(core.extractIdentitiesFromItem(item, ' 工作 ')[0].label, '工作');
  assert.deepEqual(core.extractIdentitiesFromItem({ ...item, isDeleted: true }), []);
  assert.deepEqual(core.extractIdentitiesFromItem({ id: 'x', tombstone: true, username: 'a@b.cn' }), []);

  const first = core.absorbIdentities({}, { id: 'a', username: 'a@b.cn' }, '私人');
  assert.equal(first.addedCount, 1);
  assert.equal(first.presets.emails.length, 1);
  assert.match(first.presets.emails[0].id, /^id_em_/);
  assert.equal(first.presets.emails[0].isDefault, true);
  assert.equal(first.presets.emails[0].label, '私人');
  assert.deepEqual(first.presets.phones, []);

  const again = core.absorbIdentities(first.presets, [{ id: 'b', username: 'A@B.CN' }], () => '其他');
  assert.equal(again.addedCount, 0);
  assert.equal(again.presets.emails.length, 1);
  assert.equal(again.presets.emails[0].label, '私人', 'an existing label stays');

  const current = { emails: [{ id: 'e1', value: 'x@y.cn', label: '', isDefault: false }, { id: 'e2', value: 'z@y.cn', label: 'old', isDefault: false }] };
  const labelled = core.absorbIdentities(current, [{ id: 'c', username: 'X@Y.cn', vault: 'work' }, { id: 'd', fields: { user: 'ops_admin' }, vault: 'ops' }], (it) => it.vault);
  assert.equal(labelled.presets.emails[0].label, 'work', 'a missing label is filled');
  assert.equal(labelled.presets.emails[0].isDefault, true, 'a list without default gets its first entry as default');
  assert.equal(labelled.presets.emails[1].isDefault, false);
  assert.equal(current.emails[0].label, '', 'the given presets are not changed');
  assert.equal(labelled.presets.usernames[0].value, 'ops_admin');
  assert.match(labelled.presets.usernames[0].id, /^id_un_/);
  assert.equal(labelled.addedCount, 1);

  const auth = core.absorbAuthIdentity(null, { email: ' me@cloud.cn ', phone: '13700001111', account: 'me@cloud.cn', username: 'me', canonicalUsername: '' }, '  ');
  assert.equal(auth.addedCount, 3);
  assert.deepEqual(auth.presets.emails.map((e) => [e.value, e.label, e.isDefault]), [['me@cloud.cn', '云端通行证', true]]);
  assert.match(auth.presets.phones[0].id, /^id_ph_/);
  assert.equal(auth.presets.usernames[0].value, 'me');
  assert.equal(core.absorbAuthIdentity(auth.presets, 'ME@cloud.cn', '自定义').addedCount, 0);
  const none = core.absorbAuthIdentity({ emails: [{ id: 'e', value: 'v@x.cn', label: '', isDefault: false }] }, null);
  assert.equal(none.addedCount, 0);
  assert.equal(none.presets.emails[0].isDefault, false, 'no default fixing without account data');
});

test('an identity absorber fed in slices ends where one absorbIdentities call does', () => {
  const current = { emails: [{ id: 'e1', value: 'old@y.cn', label: '', isDefault: false }], usernames: [{ id: 'u1', value: 'root', label: 'x', isDefault: true }] };
  const items = [
    { id: 'a', username: 'OLD@y.cn', vault: 'work' },
    { id: 'b', username: 'n1@y.cn', fields: { phone: '13900001111' }, vault: 'ops' },
    { id: 'c', username: 'n1@Y.CN', vault: 'home' },
    { id: 'd', username: 'gone@y.cn', isDeleted: true },
    { id: 'e', fields: { user: 'deploy' }, vault: 'ops' },
    null,
    { id: 'f', username: 'root', vault: 'work' },
  ];
  const label = (it) => it.vault;
  const whole = core.absorbIdentities(current, items, label);
  const absorber = core.createIdentityAbsorber(current, label);
  const counts = [absorber.add(items.slice(0, 2)), absorber.add(items[2]), absorber.add(undefined), absorber.add(items.slice(3))];
  const sliced = absorber.result();
  assert.deepEqual(counts, [2, 0, 0, 1]);
  assert.equal(sliced.addedCount, whole.addedCount);
  const shape = (p) => Object.fromEntries(Object.entries(p).map(([k, list]) => [k, list.map((e) => [e.value, e.label, e.isDefault])]));
  assert.deepEqual(shape(sliced.presets), shape(whole.presets));
  assert.deepEqual(shape(sliced.presets).emails, [['old@y.cn', 'work', true], ['n1@y.cn', 'ops', false]]);
  assert.equal(current.emails[0].label, '', 'the given presets are not changed');
  // A value added by an earlier slice is known to later ones, whatever its case.
  assert.equal(absorber.add({ id: 'g', username: 'N1@y.cn' }), 0);
});

test('generateMasterPassphrase', () => {
  const classes = [/[ABCDEFGHJKLMNPQRSTUVWXYZ]/g, /[abcdefghijkmnopqrstuvwxyz]/g, /[23456789]/g, /[!@#$%^&*\-_=+?]/g];
  for (const [arg, len] of [[10, 64], [undefined, 64], [200, 128], [16, 16], [20.9, 20], ['x', 64], [64, 64]]) {
    for (let k = 0; k < 20; k++) {
      const p = core.generateMasterPassphrase(arg);
      assert.equal(p.length, len, String(arg));
      assert.match(p, /^[A-HJ-NP-Za-km-z2-9!@#$%^&*\-_=+?]+$/);
      for (const re of classes) assert.ok(p.match(re).length >= 4, `${p} lacks ${re}`);
    }
  }
  // Every symbol of the full alphabet appears over many draws: the picks are not stuck.
  const seen = new Set(Array.from({ length: 200 }, () => core.generateMasterPassphrase(128)).join(''));
  assert.equal(seen.size, 70);
});
