// Import and export rules: the CSV cell rules, header tables per source format
// (one small fixture each), duplicates, item building, the exports and the
// .tqvault package read back by another client's core.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const core = await loadTessaryCore();
const { model, mapping, transferCsv: csv, transferImport: imp, transferItems: newItems, transferExport: exp } = await importTs('page/tests/page-modules.ts');
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'import');
const fixture = (name) => imp.decodeImportBytes(new Uint8Array(readFileSync(join(FIXTURES, name))));
const pick = (rows) => rows.map(({ name, url, username, password, totp, note, group }) => ({ name, url, username, password, totp, note, group }));

beforeEach(() => {
  mapping.clearDesktopMappingState();
  model.appState.vaultItems = [];
  model.appState.customItemTypes = [];
  model.appState.customVaults = model.DEFAULT_CUSTOM_VAULTS.map((v) => ({ ...v }));
  model.appState.identityPresets = model.emptyIdentityPresets();
});

test('CSV cells: quotes keep commas, line breaks and doubled quotes; BOM, blank lines and CR/LF/CRLF', () => {
  assert.deepEqual(csv.parseCsvString('\ufeffname,url\r\n"a,b","x\r\ny"\r\n\r\n , \n"say ""hi""",z\rlast,1'), [
    ['name', 'url'], ['a,b', 'x\ny'], ['say "hi"', 'z'], ['last', '1'],
  ]);
  assert.throws(() => csv.parseCsvString('name,password\n"open,pw\nnext,1'), (e) => e instanceof csv.CsvQuoteError);
});

test('header names map to roles; without a url column four cells mean the Chromium order', () => {
  const map = csv.mapCsvHeader(['\ufeffx', 'Login_URI', 'USERNAME', 'pass', 'extra', 'OTPAuth', 'grouping', 'Title']);
  assert.deepEqual(map, { name: 7, url: 1, username: 2, password: 3, note: 4, totp: 5, group: 6 });
  assert.deepEqual(csv.mapCsvHeader(['网站名称', '地址', '账户', '口令']), { name: 0, url: 1, username: 2, password: 3, note: 4, totp: -1, group: -1 });
  assert.equal(csv.mapCsvHeader(['名称', '密码']).url, -1);
});

const FORMAT_CASES = [
  ['chrome.csv', [
    { name: 'example.com', url: 'https://www.example.com/login', username: 'alice@example.com', password: 'p,w"1', totp: '', note: '', group: '' },
    { name: 'Forum', url: 'https://forum.example.org/', username: 'bob', password: 'hunter2', totp: '', note: 'line one\nline two', group: '' },
  ]],
  ['firefox.csv', [{ name: 'accounts.example.net', url: 'https://accounts.example.net', username: 'carol', password: 'c4r0l', totp: '', note: '', group: '' }]],
  ['safari.csv', [{ name: 'Shop (dave)', url: 'https://shop.example.com/', username: 'dave', password: 'd4ve!', totp: 'otpauth://totp/Shop:dave?secret=JBSWY3DPEHPK3PXP&issuer=Shop', note: '', group: '' }]],
  ['bitwarden.csv', [{ name: 'Git Server', url: 'https://git.example.com', username: 'erin', password: '3r1n', totp: 'JBSWY3DPEHPK3PXP', note: 'deploy key inside', group: 'Work' }]],
  ['onepassword.csv', [{ name: 'Mail', url: 'https://mail.example.com', username: 'frank@example.com', password: 'fr4nk', totp: 'otpauth://totp/Mail:frank?secret=GEZDGNBVGY3TQOJQ', note: 'frank notes', group: '' }]],
  ['lastpass.csv', [{ name: 'Bank', url: 'https://bank.example.com', username: 'grace', password: 'gr4ce', totp: '', note: 'PIN hint: birthday', group: 'Finance' }]],
  ['keepassxc.csv', [{ name: 'Router', url: 'http://192.168.1.1', username: 'admin', password: 'r0uter', totp: '', note: '', group: 'Root/Internet' }]],
];

for (const [file, expected] of FORMAT_CASES) {
  test(`export of ${file.replace('.csv', '')} reads into preview rows`, () => {
    const text = fixture(file);
    assert.equal(imp.importSourceOf(file, text), 'csv');
    const result = imp.csvRowsFromText(text);
    assert.equal(result.status, 'rows');
    assert.deepEqual(pick(result.rows), expected);
  });
}

test('KeePass XML: entries with group paths; history copies and the recycle bin left out', () => {
  const text = fixture('keepass.xml');
  assert.equal(imp.importSourceOf('db.xml', text), 'xml');
  assert.deepEqual(pick(imp.keepassRowsFromText(text)), [
    { name: 'NAS & Backup', url: 'https://nas.example.lan', username: 'heidi', password: 'h<3idi', totp: 'otpauth://totp/NAS:heidi?secret=JBSWY3DPEHPK3PXP', note: 'rack 2', group: '' },
    { name: 'Blog', url: 'blog.example.com', username: 'ivan', password: '1van', totp: '', note: '', group: 'Internet' },
  ]);
  assert.throws(() => imp.keepassRowsFromText('<html><body>no</body></html>'));
});

test('JSON records: Bitwarden login objects, flat extension records and our own fields', () => {
  const bw = imp.jsonContents(JSON.parse(fixture('bitwarden.json')));
  assert.equal(bw.presets, null);
  const [login, note] = imp.jsonRowsFromRecords(bw.records);
  assert.deepEqual(pick([login])[0], { name: 'Cloud Console', url: 'https://console.example.com', username: 'kate', password: 'k4te', totp: 'JBSWY3DPEHPK3PXP', note: 'root account', group: '' });
  assert.equal(note.name, 'Only a note');
  const rows = imp.jsonRowsFromRecords([
    { category: 'web', url: 'www.Shop.example', username: 'u', password: 'p', totpKey: 'K' },
    { title: 'Mine', fields: { host: '10.0.0.1', user: 'root', api_key: 'sk' }, notes: 'n' },
  ]);
  assert.deepEqual(pick(rows), [
    { name: 'shop.example', url: 'www.Shop.example', username: 'u', password: 'p', totp: 'K', note: '', group: '' },
    { name: 'Mine', url: '10.0.0.1', username: 'root', password: 'sk', totp: '', note: 'n', group: '' },
  ]);
  assert.equal(imp.jsonContents({ items: [{ id: 'x', tombstone: true }, 'text', { id: 'y' }] }).records.length, 1);
});

test('CSV edge files: header only, rows without account or password, not a CSV', () => {
  assert.deepEqual(imp.csvRowsFromText('name,url,username,password'), { status: 'empty' });
  assert.deepEqual(imp.csvRowsFromText('name,url,username,password\nOnly,https://a.example,,'), { status: 'no-rows' });
  assert.equal(imp.importSourceOf('x.txt', '[1,2]'), 'json');
  assert.equal(imp.importSourceOf('backup.tqvault', 'garbage'), 'json');
});

test('file bytes: UTF-8, legacy GBK, binary refused', () => {
  const gbk = Uint8Array.from([...Buffer.from('name,url,username,password\n'), 0xd6, 0xd0, 0xce, 0xc4, ...Buffer.from(',https://a.cn,u,p\n')]);
  assert.equal(imp.csvRowsFromText(imp.decodeImportBytes(gbk)).rows[0].name, '中文');
  assert.throws(() => imp.decodeImportBytes(Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0x0d])), imp.ImportFileError);
  assert.equal(imp.decodeImportBytes(new TextEncoder().encode('  {"a":1}\n')), '{"a":1}');
});

test('cleanHost: lower-cased host without www, the text itself when no URL', () => {
  for (const [input, host] of [['', ''], ['https://WWW.Example.com:8443/x', 'example.com'], ['example.org/login', 'example.org'], ['http://[bad', 'http://[bad']]) {
    assert.equal(imp.cleanHost(input), host, input);
  }
  // Plain hosts skip the URL parser: every answer is still the parser's.
  const parsed = (text) => {
    try {
      return new URL(text.startsWith('http') ? text : `https://${text}`).hostname.toLowerCase().replace(/^www\./, '');
    } catch {
      return text;
    }
  };
  const inputs = ['https://WWW.Example.com/x', 'http://a.b.c', 'HTTPS://A.COM', 'https://a.com?q', 'https://a.com#f', 'www.example.org',
    'https://-a-.com/', 'https://www', 'https://www./', 'https://1.2.3.4/', 'https://01.2.3.4/', 'https://a.0x1f/', 'https://a.123',
    'https://a.1b', 'https://a.0x', 'https://xn--fiqs8s.cn/', 'https://xn--bad/', 'https://a..b/', 'https://a.b./', 'https://例子.cn',
    'https://user@a.com/', 'https://a.com:99999/', 'https://a.com\\path', ' https://a.com', 'https://a.com ', 'https://a_b.com/',
    'httpx.com', 'ftp://a.com', 'https://a.com\tb', 'https://%41.com/'];
  for (const input of inputs) assert.equal(imp.cleanHost(input), parsed(input), input);
});

const vaultItem = (id, username, url, extra = {}) => ({ id, type: 'login', title: id, vault: 'personal', updatedAt: '', notes: '', fields: { username, url, password: 'x' }, ...extra });

test('duplicates: same account and host (trash included); JSON also by id, never by an empty account', () => {
  const items = [vaultItem('a', 'Alice@Example.com', 'https://www.example.com/x'), vaultItem('b', '', '', { isDeleted: true })];
  const csvRows = imp.csvRowsFromText('name,url,username,password\nA,example.com,alice@example.com,p\nB,,,p2\nC,other.example,alice@example.com,p3').rows;
  imp.markDuplicates(csvRows, items);
  assert.deepEqual(csvRows.map((r) => [r.isDuplicate, r.selected]), [[true, false], [true, false], [false, true]]);
  const jsonRows = imp.jsonRowsFromRecords([{ id: 'a', title: 'same id' }, { password: 'p' }, { username: 'ALICE@example.com', url: 'https://example.com' }]);
  imp.markDuplicates(jsonRows, items);
  assert.deepEqual(jsonRows.map((r) => r.isDuplicate), [true, false, true]);
});

test('reading a whole file (the worker\'s part) ends as the window\'s steps do', () => {
  const enc = (text) => new TextEncoder().encode(text);
  const accounts = imp.vaultAccountsOf([vaultItem('a', 'Alice@Example.com', 'https://www.example.com/x'), vaultItem('b', 'bob', '', { isDeleted: true })]);
  assert.deepEqual(accounts, { users: ['Alice@Example.com', 'bob'], urls: ['https://www.example.com/x', ''] });
  const stages = [];
  const read = (bytes, name = 'x.csv') => imp.readImportBytes(bytes, name, accounts, (s) => stages.push(s));
  const gbk = Uint8Array.from([0x6e, 0x61, 0x6d, 0x65, 0x2c, 0x75, 0x73, 0x65, 0x72, 0x6e, 0x61, 0x6d, 0x65, 0x2c, 0x70, 0x61, 0x73, 0x73, 0x77, 0x6f, 0x72, 0x64, 0x0a, 0xd6, 0xd0, 0xce, 0xc4, 0x2c, 0x75, 0x2c, 0x70]);
  for (const [label, bytes, want] of [
    ['not text', Uint8Array.from([0x89, 0x50, 0, 0]), { kind: 'file-error', message: imp.IMPORT_TEXTS.notText }],
    ['JSON by its text', enc(' [{"id":1}] '), { kind: 'text', source: 'json', text: '[{"id":1}]' }],
    ['XML by its text', enc('<KeePassFile/>'), { kind: 'text', source: 'xml', text: '<KeePassFile/>' }],
    ['a quote never closed: the line the window would name', enc('name,url,username,password\nA,a.example,u,p\n"open,x\nnext,1'), { kind: 'csv-quote', line: 3 }],
    ['header only', enc('name,url,username,password\n'), { kind: 'csv-empty' }],
    ['rows without account or password', enc('name,url,username,password\nA,a.example,,'), { kind: 'csv-no-rows' }],
  ]) assert.deepEqual(read(bytes), want, label);
  let quoteLine = 0;
  try { imp.csvRowsFromText('name,url,username,password\nA,a.example,u,p\n"open,x\nnext,1'); } catch (err) { quoteLine = err.line; }
  assert.equal(quoteLine, 3);

  stages.length = 0;
  const marked = read(enc('name,url,username,password\nA,example.com,ALICE@example.com,p\nB,,bob,p\nC,other.example,alice@example.com,p3'));
  assert.deepEqual(stages, ['parsing', 'duplicates']);
  assert.deepEqual(marked.rows.map((r) => [r.name, r.isDuplicate, r.selected]), [['A', true, false], ['B', true, false], ['C', false, true]]);
  // GB 18030 text is read as the window reads it.
  assert.deepEqual(read(gbk).rows.map((r) => r.name), ['中文']);
});

test('selection: skip duplicates, select all, counts', () => {
  const rows = imp.csvRowsFromText('name,url,username,password\nA,a.example,u,p\nB,b.example,u,p\nC,c.example,u,p').rows;
  imp.markDuplicates(rows, [vaultItem('x', 'u', 'https://b.example')]);
  assert.deepEqual(imp.previewCounts(rows, true), { total: 3, active: 2, selected: 2 });
  imp.applySkipDuplicates(rows, false);
  assert.deepEqual(imp.previewCounts(rows, false), { total: 3, active: 3, selected: 2 });
  imp.applySelectAll(rows, true, false);
  assert.equal(imp.chosenRows(rows, false).length, 3);
  imp.applySkipDuplicates(rows, true);
  assert.deepEqual(imp.chosenRows(rows, true).map((r) => r.name), ['A', 'C']);
  imp.applySelectAll(rows, false, true);
  assert.deepEqual(imp.previewCounts(rows, true), { total: 3, active: 2, selected: 0 });
});

test('imported items: ids kept unless taken, types by the category rule, fields overlaid by the record', () => {
  const ctx = {
    epochMs: 1700000000000, nowText: '2024-05-06 13:05', fallbackVault: 'work', usedIds: new Set(['taken']),
    normalizeHistory: (list, max) => core.normalizePasswordHistory(list, max),
  };
  const rows = imp.jsonRowsFromRecords([
    { id: 'taken', category: 'web', username: 'u', password: 'p', url: 'https://a.example', tags: 'no' },
    { id: 'fresh', type: 'server', space: 'company', title: 'Box', fields: { host: 'h', password: 'own' }, isFav: true, isDeleted: true,
      passwordHistory: [1, 2, 3, 4].map((n) => ({ password: `old${n}`, changedAt: `2024-0${n}-01 00:00` })), updatedAt: '2023-01-01 00:00', tags: ['t'] },
  ]);
  const [a, b] = rows.map((r, i) => newItems.buildImportedItem(r, i, ctx));
  assert.equal(a.id, 'item-imp-1700000000000-0');
  assert.equal(a.type, 'login');
  assert.equal(a.vault, 'work');
  assert.equal(a.updatedAt, '2024-05-06 13:05');
  assert.equal(a.notes, '来自全平台备份导入');
  assert.deepEqual(a.tags, []);
  assert.deepEqual(a.fields, { url: 'https://a.example', username: 'u', password: 'p', totp: '' });
  assert.equal(b.id, 'fresh');
  assert.equal(b.type, 'server');
  assert.equal(b.vault, 'work');
  assert.deepEqual([b.isFavorite, b.isDeleted, b.updatedAt], [true, true, '2023-01-01 00:00']);
  assert.equal(b.fields.password, 'own');
  assert.equal(b.fields.host, 'h');
  assert.equal(b.passwordHistory.length, 3);
  const csvItem = newItems.buildImportedItem(imp.csvRowsFromText(fixture('lastpass.csv')).rows[0], 0, { ...ctx, fallbackVault: 'personal' });
  assert.deepEqual([csvItem.type, csvItem.vault, csvItem.tags], ['login', 'personal', ['Finance']]);
  assert.equal(newItems.fallbackImportVault('all', ['personal', 'work']), 'personal');
  assert.equal(newItems.fallbackImportVault('work', ['personal', 'work']), 'work');
});

// ---- exports ----

const exportSource = (items) => ({ items, categories: model.appState.customVaults, customItemTypes: model.appState.customItemTypes, identityPresets: model.appState.identityPresets });

test('CSV export: BOM, fixed header, quoted cells, one line per item (trash too), type titles and category names', () => {
  model.appState.customItemTypes = [{ id: 'ctype_1', title: '会员卡', col: 1, icon: 'layers', badgeBg: '', fields: [], isCustom: true }];
  const items = [
    vaultItem('1', 'u', 'https://a.example', { title: 'Say "hi"', notes: 'one\r\ntwo\n\nthree', isFavorite: true, updatedAt: '2024-01-01 10:00' }),
    { id: '2', type: 'ctype_1', title: 'Card', vault: 'gone-category', updatedAt: '', notes: '', fields: { host: 'h', api_key: 'k' }, isDeleted: true },
  ];
  const text = exp.buildCsvExport(exportSource(items));
  assert.ok(text.startsWith('\ufeffID,标题,类型,归属分类,用户名/账号,密码/机密,网址/主机,星标,修改时间,备注\r\n'));
  const lines = text.slice(1).split('\r\n');
  assert.equal(lines.length, 3);
  assert.equal(lines[1], '"1","Say ""hi""","登录信息","私人","u","x","https://a.example","是","2024-01-01 10:00","one two three"');
  assert.equal(lines[2], '"2","Card","会员卡","gone-category","","k","h","否","",""');
  // Read back by our own parser, the cells come out as written.
  assert.deepEqual(csv.parseCsvString(text)[1].slice(0, 2), ['1', 'Say "hi"']);
});

test('JSON backup: member order, trash counted, secrets in clear', () => {
  const items = [vaultItem('1', 'u', ''), vaultItem('2', 'v', '', { isDeleted: true })];
  const parsed = JSON.parse(exp.buildJsonBackup(exportSource(items), '2024-05-06T05:05:00.000Z'));
  assert.deepEqual(Object.keys(parsed), ['client', 'version', 'exportedAt', 'totalItems', 'vaults', 'spaces', 'customItemTypes', 'identityPresets', 'items']);
  assert.equal(parsed.totalItems, 2);
  assert.equal(parsed.items[1].fields.password, 'x');
  // The backup reads back through the JSON import with every item found as a duplicate.
  const rows = imp.jsonRowsFromRecords(imp.jsonContents(parsed).records);
  imp.markDuplicates(rows, items);
  assert.ok(rows.every((r) => r.isDuplicate));
});

test('file names, package password rule and the emergency card', () => {
  const d = new Date(2024, 4, 6, 13, 5);
  assert.deepEqual([exp.EXPORT_FILE_NAMES.json(d), exp.EXPORT_FILE_NAMES.csv(d), exp.EXPORT_FILE_NAMES.tqvault(d), exp.EXPORT_FILE_NAMES.card(d)],
    ['Tessary_backup_20240506_1305.json', 'Tessary_export_20240506_1305.csv', 'Tessary_encrypted_20240506_1305.tqvault', 'Tessary_Emergency_Kit_20240506.html']);
  assert.deepEqual(['12345', '      ', '       x', ' abcdef'].map(exp.isPackagePasswordLongEnough), [false, false, false, true]);
  const a = exp.recoveryFingerprint();
  assert.match(a, /^[0-9A-F]{4}(-[0-9A-F]{4}){5}$/);
  assert.notEqual(a, exp.recoveryFingerprint());
  model.appState.vaultItems = [vaultItem('1', 'secret-user', 'https://secret.example', { title: '<b>Secret title</b>' })];
  const html = exp.buildEmergencyCardHtml({ fingerprint: a, timeText: '2024-05-06 13:05', categoryCount: 4, itemCount: 1 });
  assert.ok(html.includes(a) && html.includes('保管库数量：4 个') && html.includes('加密凭据总数：1 条'));
  assert.ok(!/secret|Secret/.test(html), 'the card holds no item content');
});

test('.tqvault package: our export opens in another client core, and its package opens here (also without an iteration count)', async () => {
  model.appState.vaultItems = [vaultItem('p1', 'pkg-user', 'https://pkg.example', { title: 'Pkg' })];
  model.appState.identityPresets = { emails: [{ id: 'e1', value: 'me@example.com', label: '主邮箱', isDefault: true, updatedAt: '2024-01-01T00:00:00.000Z' }], phones: [], usernames: [] };
  const doc = exp.packageDocument(mapping.buildDesktopVaultDocument(), '2024-05-06T05:05:00.000Z');
  const envelope = await core.encryptJson(doc, ' secret6');
  const other = await loadOtherCore();
  const opened = await other.decryptJson(JSON.parse(JSON.stringify(envelope, null, 2)), ' secret6');
  assert.equal(opened.client, 'Tessary YanZhou Vault');
  await assert.rejects(other.decryptJson(envelope, 'secret6'));
  const { presets, records } = imp.jsonContents(opened);
  assert.equal(Array.isArray(presets) && presets.length, 1);
  assert.deepEqual(pick(imp.jsonRowsFromRecords(records)), [{ name: 'Pkg', url: 'https://pkg.example', username: 'pkg-user', password: 'x', totp: '', note: '', group: '' }]);

  // A package of another client with 200,000 iterations and the member missing.
  const legacy = await other.encryptJson({ items: [{ id: 'l1', username: 'old', password: 'pw' }] }, 'legacy-pass');
  assert.equal(legacy.iterations, 600000);
  const reKeyed = await reencrypt(other, { items: [{ id: 'l1', username: 'old', password: 'pw' }] }, 'legacy-pass', 200000);
  delete reKeyed.iterations;
  await assert.rejects(other.decryptJson(reKeyed, 'legacy-pass'));
  assert.deepEqual(await other.decryptJson({ ...reKeyed, iterations: imp.IMPORT_LIMITS.legacyIterations[1] }, 'legacy-pass'), { items: [{ id: 'l1', username: 'old', password: 'pw' }] });
});

/** A second, separately loaded core: what another client runs. */
async function loadOtherCore() {
  const { buildCoreModule } = await import('../../vault-core/build.mjs');
  const { mkdtempSync, writeFileSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { createRequire } = await import('node:module');
  const file = join(mkdtempSync(join(tmpdir(), 'tessary-other-')), 'core.cjs');
  writeFileSync(file, await buildCoreModule());
  return createRequire(import.meta.url)(file);
}

/** An envelope made with a given iteration count, as older clients wrote them. */
async function reencrypt(c, value, password, iterations) {
  const { webcrypto } = await import('node:crypto');
  const salt = webcrypto.getRandomValues(new Uint8Array(16));
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const base = await webcrypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
  const key = await webcrypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const data = new Uint8Array(await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(value))));
  const b64 = (b) => Buffer.from(b).toString('base64');
  const shape = await c.encryptJson({}, 'x');
  return { ...shape, iterations, salt: b64(salt), iv: b64(iv), ciphertext: b64(data) };
}
