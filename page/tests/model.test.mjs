import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const { model, catalogue } = await importTs('page/tests/page-modules.ts');

test('category-id rule', () => {
  const cases = [
    [['company', undefined], 'work'],
    [['default', undefined], ''],
    [['all', undefined], ''],
    [['  ', 'ops'], 'ops'],
    [['', ''], ''],
    [[' personal ', 'ops'], 'personal'],
    [[null, 'company'], 'work'],
  ];
  for (const [[vault, space], want] of cases) assert.equal(model.normalizeVaultCategoryId(vault, space), want, `${vault}/${space}`);
});

test('display time round-trips through ISO and rejects junk', () => {
  const iso = model.displayTimeToIso('2026-03-18 09:42');
  assert.match(iso, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\.000Z$/);
  assert.equal(model.isoToDisplayTime(iso), '2026-03-18 09:42');
  assert.equal(model.displayTimeToIso('2026-03-18T09:42:30'), new Date(2026, 2, 18, 9, 42, 30).toISOString());
  for (const bad of ['', 'yesterday', null, '2026-13-40 10:00']) assert.equal(model.displayTimeToIso(bad), '', String(bad));
  for (const bad of ['', 'nope', undefined]) assert.equal(model.isoToDisplayTime(bad), '');
});

test('derived values', () => {
  const cases = [
    { name: 'flat password wins', fn: 'extractPrimaryPassword', item: { password: 'flat', fields: { password: 'f' } }, want: 'flat' },
    { name: 'password from later key', fn: 'extractPrimaryPassword', item: { fields: { password: '', wifi_password: 'w' } }, want: 'w' },
    { name: 'secret key present even empty', fn: 'extractPrimarySecretFieldKey', item: { fields: { api_key: '', pin: '1' } }, want: 'api_key' },
    { name: 'secret key default', fn: 'extractPrimarySecretFieldKey', item: {}, want: 'password' },
    { name: 'username trimmed', fn: 'extractPrimaryUsername', item: { fields: { username: '  ', email: ' a@b.cn ' } }, want: 'a@b.cn' },
    { name: 'otpauth link', fn: 'extractTotpSecret', item: { fields: { totp: 'otpauth://totp/x?secret=jbsw y3dp&issuer=x' } }, want: 'JBSWY3DP' },
    { name: 'plain key spaces', fn: 'extractTotpSecret', item: { totpKey: ' abcd efgh ' }, want: 'ABCDEFGH' },
    { name: 'bare host with path', fn: 'extractPrimaryUrl', item: { fields: { url: 'example.com/login' } }, want: 'https://example.com/login' },
    { name: 'no dot no url', fn: 'extractPrimaryUrl', item: { fields: { url: 'localhost' } }, want: '' },
    { name: 'url-ish key with dot', fn: 'extractPrimaryUrl', item: { fields: { host: 'x', 登录网址: 'portal.example.org' } }, want: 'https://portal.example.org' },
    { name: 'custom field url', fn: 'extractPrimaryUrl', item: { fields: {}, customFields: [{ label: 'a', value: 'http://x.io' }] }, want: 'http://x.io' },
    { name: 'flat url ignored', fn: 'extractPrimaryUrl', item: { url: 'https://flat.example.com', fields: {} }, want: '' },
  ];
  for (const c of cases) assert.equal(model[c.fn](c.item), c.want, c.name);
});

test('quick-copy set', () => {
  const lone = model.getItemQuickCopyMeta({ type: 'api-credential', fields: { api_key: 'K1' } });
  assert.equal(lone.accountVal, '');
  assert.equal(lone.secretVal, 'K1');
  const pair = model.getItemQuickCopyMeta({ type: 'api-credential', fields: { api_key: ' K ', api_secret: ' S ' }, notes: ' n ' });
  assert.deepEqual([pair.accountVal, pair.secretVal, pair.notesVal], ['K', 'S', 'n']);
  // An identity's residence address is no account; its ID number is. A wallet's address is.
  const identity = model.getItemQuickCopyMeta({ type: 'identity', fields: { name: '张三', address: '示例路 1 号', id_number: '110' } });
  assert.deepEqual([identity.accountKey, identity.accountVal], ['id_number', '110']);
  const wallet = model.getItemQuickCopyMeta({ type: 'crypto-wallet', fields: { address: '0xabc', private_key: 'k' } });
  assert.deepEqual([wallet.accountKey, wallet.secretKey], ['address', 'private_key']);
  // A card's secret is named by its field, never taken for a password.
  const card = model.getItemQuickCopyMeta({ type: 'credit-card', fields: { card_number: '4000 0000 0000 0002', cvv: '123' } });
  assert.deepEqual([card.accountKey, card.secretKey], ['card_number', 'cvv']);
  assert.equal(model.accountDisplayText(card), '•••• 0002');
  assert.equal(model.accountDisplayText(pair), 'K');
  assert.equal(model.maskCardNumber('12'), '••••');
});

test('two-factor keys the editor refuses', () => {
  const T = model.TOTP_KEY_TEXTS;
  const cases = [
    ['', ''],
    ['JBSWY3DPEHPK3PXP', ''],
    ['jbsw y3dp ehpk 3pxp', ''],
    ['JBSWY3DPEHPK3PXP====', ''],
    ['otpauth://totp/Mail:me?secret=JBSWY3DPEHPK3PXP&issuer=Mail', ''],
    ['JBSWY3DPEHPK3PXPJBSWY3DPEH', ''], // 26 characters: 16 bytes
    ['otpauth://totp/Mail:me?issuer=Mail', T.noSecret],
    ['otpauth://totp/Mail:me?secret=&issuer=Mail', T.noSecret],
    ['hello world 123 0189', T.notBase32],
    ['JBSWY3DP-EHPK3PXP', T.notBase32],
    ['JBSW=Y3DPEHPK3PXP', T.notBase32],
    ['JBSWY3DP', T.tooShort],
    ['JBSWY3DPEHPK3PXPJ', T.truncated], // 17: a character past whole bytes
  ];
  for (const [key, problem] of cases) assert.equal(model.totpKeyProblem(key), problem, key);
});

test('default categories completed, deleted ones left out, user entries kept', () => {
  const list = model.ensureDefaultSpacesPresent(
    [{ id: 'company', name: '我的公司' }, { id: 'x', name: '客户' }, { id: 'all', name: 'A' }, { id: 'y', name: '全部' }, { id: 'x', name: 'dup' }],
    ['family'],
  );
  assert.deepEqual(list.map((c) => `${c.id}:${c.name}`), ['personal:私人', 'work:我的公司', 'ops:研发运维', 'x:客户']);
  assert.ok(list.every((c) => c.isDefault === false));
  assert.equal(model.getSpaceDisplayName('', [{ id: 'p', name: '个人私密库' }]), '未归类');
  assert.equal(model.getSpaceDisplayName('p', [{ id: 'p', name: '个人私密库' }]), '个人');
  assert.equal(model.getSpaceDisplayName('finance', []), '金融资产');
});

test('custom type field keys', () => {
  const keys = (labels) => catalogue.buildCustomTypeFields(labels).map((f) => `${f.key}/${f.type}`);
  assert.deepEqual(keys(catalogue.splitCustomFieldLabels('网址/平台, 账号/ID, 登录密码, 绑定手机/邮箱')),
    ['url/text', 'username/text', 'password/password', 'field_3/text']);
  assert.deepEqual(keys(['邮箱', '手机号']), ['email/text', 'phone/text']);
  assert.deepEqual(keys(['备用邮箱/手机']), ['field_0/text']);
  assert.equal(keys(['a', 'b', 'c', 'd', 'e', 'API Key'])[5], 'field_5/password');
  // Two labels with one key must not share a stored value.
  assert.deepEqual(keys(['账号', '用户名']), ['username/text', 'field_1/text']);
  assert.deepEqual(catalogue.splitCustomFieldLabels('  '), ['网址/平台', '账号/ID', '登录密码']);
  assert.deepEqual(catalogue.splitCustomFieldLabels('a，b、、c,,'), ['a', 'b', 'c']);
});

test('custom type columns alternate from the count of all types', () => {
  assert.equal(catalogue.VAULT_ITEM_TYPES.length, 22);
  const first = catalogue.makeCustomItemType('游戏账号', ['账号'], 1);
  assert.equal(first.col, 1);
  model.appState.customItemTypes.push(first);
  assert.equal(catalogue.makeCustomItemType('门禁卡', ['卡号'], 2).col, 2);
  assert.equal(catalogue.findItemType(first.id).title, '游戏账号');
  model.appState.customItemTypes.length = 0;
});
