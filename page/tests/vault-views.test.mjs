import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

await loadTessaryCore(); // the page reaches the shared core as the global TessaryCore

const list = await importTs('page/src/vault/list.ts');
const cats = await importTs('page/src/vault/categories.ts');
const editor = await importTs('page/src/vault/editor.ts');
const detail = await importTs('page/src/vault/detail.ts');
const catalogue = await importTs('page/src/vault/catalogue.ts');
const model = await importTs('page/src/vault/model.ts');

const item = (over) => ({ id: over.id, type: 'login', title: '', vault: '', updatedAt: '2024-01-01 10:00', fields: {}, notes: '', tags: [], ...over });

test('filterItems: trash, category (with legacy ids), view, pseudo-tags and search', () => {
  const items = [
    item({ id: 'a', title: 'GitHub', vault: 'company', fields: { username: 'Dev@Example.com' }, isFavorite: true }),
    item({ id: 'b', title: 'Card', type: 'credit-card', vault: 'personal' }),
    item({ id: 'c', title: 'Wallet', type: 'crypto-wallet', isDeleted: true }),
    item({ id: 'd', title: 'DB', type: 'database', vault: 'ops', customFields: [{ label: '恢复码', value: 'zz', isSecret: true }] }),
    item({ id: 'e', title: 'Old', vault: '', space: 'work', tags: ['核心'] }),
    item({ id: 'f', title: 'Note', type: 'secure-note', vault: 'default', notes: 'VPN 配置' }),
  ];
  const ids = (f) => list.filterItems(items, { vaultFilter: 'all', viewCategory: 'all', tag: '', keyword: '', ...f }).map((i) => i.id);
  const cases = [
    [{}, ['a', 'b', 'd', 'e', 'f']],
    [{ viewCategory: 'trash' }, ['c']],
    [{ vaultFilter: 'work' }, ['a', 'e']],
    [{ viewCategory: 'favorites' }, ['a']],
    [{ viewCategory: 'database' }, ['d']],
    [{ tag: '金融' }, ['b']],
    [{ tag: '金融', viewCategory: 'trash' }, ['c']],
    [{ tag: '生产' }, ['d']],
    [{ tag: '核心' }, ['e']],
    [{ keyword: '  dev@EXAMPLE ' }, ['a']],
    [{ keyword: 'vpn' }, ['f']],
    [{ keyword: '恢复码' }, ['d']],
    [{ keyword: '恢复码 zz' }, ['d']],
    [{ viewCategory: 'audit', auditFlagged: new Set(['b', 'c']) }, ['b']],
  ];
  for (const [f, expected] of cases) assert.deepEqual(ids(f), expected, JSON.stringify(f, (k, v) => (v instanceof Set ? [...v] : v)));
});

test('sortItems: three orders, stable for ties', () => {
  const items = [
    item({ id: '1', title: 'item 10', updatedAt: '2024-03-01 09:00' }),
    item({ id: '2', title: 'Item 9', updatedAt: '2024-05-01 09:00' }),
    item({ id: '3', title: '阿里云', type: 'server', updatedAt: '2024-01-01 09:00', isFavorite: true }),
    item({ id: '4', title: '百度', type: 'server', updatedAt: '2024-05-01 09:00' }),
    item({ id: '5', title: 'zeta', type: 'ctype_unknown', updatedAt: '2024-05-01 09:00' }),
  ];
  const order = (mode) => list.sortItems(items, mode).map((i) => i.id);
  assert.deepEqual(order('fav_recent'), ['3', '2', '4', '5', '1']);
  // CLDR zh ordering puts Han (by pinyin) ahead of Latin; digit runs compare by value.
  assert.deepEqual(order('title_asc'), ['3', '4', '2', '1', '5']);
  assert.deepEqual(order('type_group'), ['2', '1', '3', '4', '5']);
  assert.deepEqual(order('bogus'), order('fav_recent'));
  assert.equal(list.nextSortMode('type_group'), 'fav_recent');
  assert.equal(list.nextSortMode('nonsense'), 'fav_recent');
});

test('keyword matches of the sorted view come in the same order as sorting the matches', () => {
  const items = [
    item({ id: '1', title: 'mail Alpha', updatedAt: '2024-03-01 09:00' }),
    item({ id: '2', title: 'Mail beta', updatedAt: '2024-05-01 09:00', isFavorite: true }),
    item({ id: '3', title: '邮箱 mail', type: 'server', updatedAt: '2024-05-01 09:00' }),
    item({ id: '4', title: 'bank', notes: 'MAIL notes', updatedAt: '2024-05-01 09:00' }),
    item({ id: '5', title: 'alpha', type: 'server', updatedAt: '2024-01-01 09:00', isFavorite: true }),
    item({ id: '6', title: 'mail alpha', updatedAt: '2024-05-01 09:00' }),
  ];
  const base = { vaultFilter: 'all', viewCategory: 'all', tag: '' };
  for (const mode of ['fav_recent', 'title_asc', 'type_group']) {
    const sortedView = list.sortItems(list.filterItems(items, { ...base, keyword: '' }), mode);
    for (const keyword of ['', 'mail', 'MAIL', ' alpha ', 'al', 'zzz', '邮']) {
      const expected = list.sortItems(list.filterItems(items, { ...base, keyword }), mode).map((i) => i.id);
      assert.deepEqual(list.keepKeywordMatches(sortedView, keyword).map((i) => i.id), expected, `${mode} ${keyword}`);
    }
  }
});

test('search highlighting cuts the text itself at every case-insensitive hit', () => {
  const cut = (text, k) => list.highlightSegments(text, k).map((s) => (s.hit ? `[${s.text}]` : s.text)).join('|');
  const cases = [
    ['<b>A&b</b>', 'a&B', '<b>|[A&b]|</b>'],
    ['x.y', '.', 'x|[.]|y'], // the keyword is literal, not a pattern
    ['Tom & Amp', 'amp', 'Tom & |[Amp]'], // no hit inside an entity of the markup
    ['aAa', 'a', '[a]|[A]|[a]'],
    ['"q"', '', '"q"'],
    ['', 'x', ''],
    [null, 'x', ''],
    ['淘宝 个人', ' 宝 ', '淘|[宝]| 个人'],
  ];
  for (const [text, k, want] of cases) assert.equal(cut(text, k), want, `${text} / ${k}`);
});

test('category save: validation, default-name reuse, edits; delete unassigns trashed items too', () => {
  const list0 = model.ensureDefaultSpacesPresent([], ['family']);
  const deleted = ['family'];
  const now = '2024-01-01T00:00:00.000Z';
  const draft = (name, sub = '') => ({ name, sub, color: 'rose', icon: 'heart' });
  assert.deepEqual(cats.applyCategorySave(list0, deleted, null, draft('  '), now), { ok: false, error: cats.CATEGORY_TEXTS.nameMissing });
  assert.deepEqual(cats.applyCategorySave(list0, deleted, null, draft('全部'), now), { ok: false, error: cats.CATEGORY_TEXTS.nameReserved });
  assert.equal(cats.applyCategorySave(list0, deleted, null, draft('私人'), now).error, '⚠️ 归属分类「私人」已存在，可直接选用');
  const fam = cats.applyCategorySave(list0, deleted, null, draft('家人'), now);
  assert.equal(fam.category.id, 'family');
  assert.equal(fam.category.sub, '家庭宽带、父母长辈与共享会员账号');
  assert.deepEqual(deleted, []);
  assert.deepEqual(list0.map((c) => c.id), ['personal', 'work', 'family', 'ops']);
  const side = cats.applyCategorySave(list0, deleted, null, draft('副业'), now, 42);
  assert.equal(side.category.id, 'space_42');
  list0[0].recovered = true;
  const edit = cats.applyCategorySave(list0, deleted, 'personal', { name: '我的', sub: 'x', color: 'blue', icon: 'user' }, now);
  assert.equal(edit.created, false);
  assert.equal(list0[0].name, '我的');
  assert.equal('recovered' in list0[0], false);

  const items = [item({ id: 'a', vault: 'work' }), item({ id: 'b', vault: '', space: 'company', isDeleted: true }), item({ id: 'c', vault: 'work' }), item({ id: 'd', vault: 'ops' })];
  assert.equal(cats.applyCategoryDelete(list0, deleted, items, 'work'), 3);
  assert.deepEqual(items.map((i) => i.vault), ['', '', '', 'ops']);
  assert.equal('space' in items[1], false);
  assert.ok(deleted.includes('work'));
  assert.ok(!list0.some((c) => c.id === 'work'));
});

test('category names: badge short names, emoji and unknown colours', () => {
  assert.equal(cats.categoryBadgeName({ id: 'ops', name: '研发运维' }), '运维');
  assert.equal(cats.categoryBadgeName({ id: 'x', name: '家庭保险库' }), '家庭');
  assert.equal(cats.categoryBadgeName({ id: 'x', name: '保险库' }), '保险库');
  assert.equal(cats.categoryEmoji({ id: 'space_1', icon: 'server' }), '🛠️');
  assert.equal(cats.vaultColor('teal'), cats.VAULT_COLORS_MAP.purple);
  assert.equal(cats.nextVaultFilter('ops', [{ id: 'personal' }, { id: 'ops' }]), 'all');
});

test('editor: values carry over between types through the semantic groups', () => {
  const login = catalogue.findItemType('login');
  const router = catalogue.findItemType('wireless-router');
  const database = catalogue.findItemType('database');
  const stash = {};
  editor.harvestIntoStash(stash, [{ key: 'url', value: 'https://a.example' }, { key: 'username', value: 'root' }, { key: 'password', value: 'S3cret!' }, { key: 'totp', value: '' }], false);
  const onRouter = editor.startValuesForType(router, stash);
  assert.equal(onRouter.wifi_password, 'S3cret!');
  assert.equal(onRouter.admin_password, '', 'one typed password lands in one field only');
  assert.equal(onRouter.admin_user, 'root');
  const onDb = editor.startValuesForType(database, stash);
  assert.equal(onDb.password, 'S3cret!');
  editor.harvestIntoStash(stash, [{ key: 'password', value: '' }], false);
  assert.equal(editor.startValuesForType(login, stash).password, '', 'clearing a value sticks');
  assert.equal('totp' in stash, false, 'blank key with the switch off is not stashed');
  // An opened item's own values win over the stash.
  assert.equal(editor.startValuesForType(login, { password: 'x' }, { password: 'own' }).password, 'own');
});

test('editor: saving keeps only the type fields, archives a changed password, parses tags', () => {
  const type = catalogue.findItemType('login');
  const it = item({ id: 'x', updatedAt: '2024-02-02 08:00', fields: { password: 'old-pass', recovery_email: 'r@x.io', totp: 'ABC' }, space: 'work' });
  const form = {
    typeId: 'login', title: '  Mail  ', vault: '', totpSwitchOn: false, customFields: [], tagsText: '生产,数据库 #核心，金融', notes: ' n ',
    fieldInputs: { url: ' https://m.example ', username: 'me', password: 'new-pass', totp: 'JBSWY3DP' },
  };
  editor.applyFormToItem(it, type, form, '2024-03-03 09:00');
  assert.deepEqual(it.fields, { url: 'https://m.example', username: 'me', password: 'new-pass', totp: '' });
  assert.equal(it.totpDisabled, true);
  assert.deepEqual(it.passwordHistory, [{ password: 'old-pass', changedAt: '2024-02-02 08:00' }]);
  assert.deepEqual(it.tags, ['生产', '数据库', '核心', '金融']);
  assert.deepEqual([it.title, it.notes, it.vault, it.space, it.updatedAt], ['Mail', 'n', '', '', '2024-03-03 09:00']);
  editor.applyFormToItem(it, type, { ...form, fieldInputs: { ...form.fieldInputs, password: '' } }, '2024-03-04 09:00');
  assert.equal(it.passwordHistory.length, 1, 'clearing the password archives nothing');
  const fresh = editor.newItemFromForm(type, { ...form, totpSwitchOn: true }, 123, '2024-03-03 09:00');
  assert.equal(fresh.id, 'item-123');
  assert.equal(fresh.fields.totp, 'JBSWY3DP');
  assert.equal(fresh.totpDisabled, false);
  assert.deepEqual(editor.keepCustomFieldRows([{ label: ' a ', value: ' 1 ', isSecret: true }, { label: 'b', value: ' ', isSecret: false }]), [{ label: 'a', value: '1', isSecret: true }]);
});

test('detail: field classes, strength badge, bullets and history restore', () => {
  const api = catalogue.findItemType('api-credential');
  const only = item({ id: 'k', type: 'api-credential', fields: { api_key: 'AKIA' } });
  const both = item({ id: 'k2', type: 'api-credential', fields: { api_key: 'AKIA', api_secret: 's' } });
  assert.equal(detail.classifyDetailField(only, api, 'api_key', 'AKIA'), 'secret');
  assert.equal(detail.classifyDetailField(both, api, 'api_key', 'AKIA'), 'account');
  assert.equal(detail.classifyDetailField(only, undefined, 'whatever', 'HTTPS://x.io'), 'url');
  const card = catalogue.findItemType('credit-card');
  const cardItem = item({ id: 'c', type: 'credit-card', fields: { card_number: '4000', cvv: '1', pin: '2' } });
  const login = catalogue.findItemType('login');
  // [type, key, class, strength badge, copy button]
  const fields = [
    [login, 'password', 'secret', true, '🔑 复制密码'],
    [login, 'totp', 'secret', false, '🔑 复制两步验证密钥'],
    [login, 'username', 'account', false, '📋 复制账号'],
    [login, 'url', 'url', false, '🔗 复制网址'],
    [card, 'card_number', 'card', false, '🔑 复制卡号'],
    [card, 'cvv', 'secret', false, '🔑 复制安全码'],
    [card, 'pin', 'secret', false, '🔑 复制取款 PIN 码'],
    [card, 'bank', 'plain', false, '📋 复制'],
    [catalogue.findItemType('wireless-router'), 'admin_password', 'secret', true, '🔑 复制后台管理密码'],
    [catalogue.findItemType('database'), 'conn_str', 'secret', false, '🔑 复制连接字符串'],
  ];
  for (const [type, key, cls, strong, label] of fields) {
    const got = detail.classifyDetailField(cardItem, type, key, 'v');
    assert.equal(got, cls, key);
    assert.equal(detail.showsPasswordStrength(got, key), strong, key);
    assert.equal(detail.copyButtonLabel(got, key, type.fields.find((f) => f.key === key).label), label, key);
  }
  const strength = [['', '未设置'], ['abc', '3 位 · 偏弱'], ['abcdefghi1', '10 位 · 良好'], ['Abcdefghijkl1!', '14 位 · 极高熵'], ['abcdefghijklmn', '14 位 · 偏弱']];
  for (const [pwd, label] of strength) assert.equal(detail.evaluatePasswordStrengthMeta(pwd).label, label);
  assert.equal(detail.historyBullets('12345').length, 8);
  assert.equal(detail.historyBullets('x'.repeat(40)).length, 16);
  const it = item({ id: 'h', updatedAt: '2024-01-01 00:00', fields: { password: 'cur' }, passwordHistory: [{ password: 'p1', changedAt: 'a' }, { password: 'p2', changedAt: 'b' }] });
  assert.equal(detail.restoreHistoryEntry(it, 1, '2024-02-02 00:00'), true);
  assert.equal(it.fields.password, 'p2');
  assert.deepEqual(it.passwordHistory.map((h) => h.password), ['cur', 'p1']);
  assert.equal(it.passwordHistory[0].changedAt, '2024-01-01 00:00');
  assert.equal(detail.restoreHistoryEntry(it, 5), false);
  const wifi = item({ id: 'w', type: 'wireless-router', fields: { wifi_password: 'w1' }, passwordHistory: ['w0'] });
  detail.restoreHistoryEntry(wifi, 0);
  assert.equal(wifi.fields.wifi_password, 'w0');
  assert.equal('password' in wifi.fields, false);
});
