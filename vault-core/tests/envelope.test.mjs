import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';
import { coreSource, loadCore, nodeDecryptText, nodeEncrypt, rejection } from './helpers.mjs';

const core = await loadCore();
const OUR_MESSAGES = [
  '缺少加密口令', '当前环境不支持 WebCrypto', '密文信封不是合法的 JSON', '密文信封缺少必要字段',
  '密文信封的迭代次数超出允许范围', '密文信封编码损坏',
];
const JSON_VALUES = [
  ['object', { b: 1, a: ['x', { y: null }], 中文: '密码 🔐', nested: { t: true, f: false, n: -1.5e-7 } }],
  ['array', [1, 'two', null, false, { three: 3 }]],
  ['empty object', {}],
  ['empty array', []],
  ['string', '口令 "quoted" \\ \n'],
  ['number', 42.125],
  ['true', true],
  ['false', false],
  ['null', null],
];

test('the module exposes exactly its public members, frozen', () => {
  assert.deepEqual(Object.keys(core).sort(), [
    'DEFAULT_SPACES', 'ENVELOPE_FORMAT', 'ENVELOPE_VERSION', 'KDF_ITERATIONS', 'MAX_PASSWORD_HISTORY',
    'SUGGESTED_SPACES', 'TOMBSTONE_TTL_MS', 'VAULT_FORMAT', 'VAULT_VERSION', 'absorbAuthIdentity',
    'absorbIdentities', 'classifyIdentityValue', 'createIdentityAbsorber', 'createVaultDocument', 'decryptJson', 'encryptJson',
    'extractIdentitiesFromItem', 'fingerprint', 'generateMasterPassphrase', 'isEnvelope', 'makeTombstone',
    'mergeRecords', 'mergeSpacesExtra', 'mergeVaultDocuments', 'newId', 'normalizeItem',
    'normalizePasswordHistory', 'normalizeSpaces', 'nowIso', 'pullRemoteOnce', 'pushRemoteOnce',
    'readVaultDocument', 'recordPasswordHistory', 'recoverOrphanSpaces', 'syncOnce', 'visible',
  ]);
  assert.equal(Object.getOwnPropertyNames(core).length, 36);
  assert.ok(Object.isFrozen(core));
  assert.equal(core.ENVELOPE_FORMAT, 'tessary-envelope');
  assert.equal(core.ENVELOPE_VERSION, 1);
  assert.equal(core.KDF_ITERATIONS, 600000);
});

test('the script defines the global TessaryCore when loaded as a page script', async () => {
  const ctx = vm.createContext({ crypto: globalThis.crypto, TextEncoder, TextDecoder, btoa });
  vm.runInContext(await coreSource(), ctx);
  assert.equal(vm.runInContext('typeof TessaryCore.encryptJson', ctx), 'function');
  assert.equal(vm.runInContext('TessaryCore.VAULT_FORMAT', ctx), 'tessary-vault');
});

test('encryptJson at 600000 iterations: JSON values round-trip both ways with an independent codec', async () => {
  // One value of each kind (the 10000-iteration test below covers the rest); each derivation is slow.
  const values = JSON_VALUES.filter(([name]) => ['object', 'array', 'string', 'number', 'null'].includes(name));
  const envelopes = await Promise.all(values.map(([, v]) => core.encryptJson(v, 'master 口令')));
  for (const [i, env] of envelopes.entries()) {
    const [name, value] = values[i];
    assert.deepEqual(Object.keys(env), ['format', 'version', 'kdf', 'iterations', 'cipher', 'salt', 'iv', 'ciphertext'], name);
    assert.equal(env.format, 'tessary-envelope');
    assert.equal(env.version, 1);
    assert.equal(env.kdf, 'PBKDF2-HMAC-SHA256');
    assert.equal(env.iterations, 600000);
    assert.equal(env.cipher, 'AES-256-GCM');
    assert.match(env.salt, /^[A-Za-z0-9+/]+=*$/);
    assert.equal(Buffer.from(env.salt, 'base64').length, 16);
    assert.equal(Buffer.from(env.iv, 'base64').length, 12);
    // Compact JSON inside: the exact text JSON.stringify gives, and the 16-byte tag appended.
    assert.equal(await nodeDecryptText(env, 'master 口令'), JSON.stringify(value), name);
    assert.equal(Buffer.from(env.ciphertext, 'base64').length, Buffer.byteLength(JSON.stringify(value)) + 16);
  }
  // The core opens its own envelope, given as JSON text, and one written elsewhere at 600000
  // without an iterations member (the default count).
  const obj = values[0][1];
  assert.deepEqual(await core.decryptJson(JSON.stringify(envelopes[0]), 'master 口令'), obj);
  const foreign = await nodeEncrypt(obj, 'master 口令', { iterations: 600000, omit: ['iterations'] });
  assert.deepEqual(await core.decryptJson(foreign, 'master 口令'), obj);
  // Same value twice: fresh salt and IV each time.
  const again = await core.encryptJson(obj, 'master 口令');
  assert.notEqual(again.salt, envelopes[0].salt);
  assert.notEqual(again.iv, envelopes[0].iv);
  assert.notEqual(again.ciphertext, envelopes[0].ciphertext);
});

test('decryptJson opens envelopes written by the independent codec for every JSON type', async () => {
  for (const [name, value] of JSON_VALUES) {
    const env = await nodeEncrypt(value, 'pw');
    assert.deepEqual(await core.decryptJson(env, 'pw'), value, name);
    assert.deepEqual(await core.decryptJson(JSON.stringify(env), 'pw'), value, name);
  }
});

test('legacy and variant envelope forms', async () => {
  const value = { legacy: true, items: [1, 2] };
  const cases = [
    ['lowercase hex without format', { encoding: 'hex', omit: ['format'] }],
    ['uppercase hex without format', { encoding: 'HEX', omit: ['format'] }],
    ['hex with another format', { encoding: 'hex', members: { format: 'something-old' } }],
    ['extension form marked schema 1', { omit: ['format', 'version', 'kdf', 'cipher'], members: { schema: 1 } }],
    ['iterations given as text', { members: { iterations: '10000' } }],
    ['unknown extra members', { members: { extra: { a: 1 }, note: 'x', version: 99, kdf: 'other', cipher: 'other' } }],
    ['base64 broken by whitespace and missing padding', { post: (e) => ({ ...e, salt: e.salt.replace(/=+$/, ''), ciphertext: e.ciphertext.replace(/(.{8})/g, '$1\r\n\t ').replace(/=+$/, '') }) }],
  ];
  for (const [name, opts] of cases) {
    let env = await nodeEncrypt(value, 'pw', opts);
    if (opts.post) env = opts.post(env);
    assert.deepEqual(await core.decryptJson(env, 'pw'), value, name);
  }
  // With the current format the members are read as Base64 even when they look hexadecimal.
  const hex = await nodeEncrypt(value, 'pw', { encoding: 'hex' });
  const err = await rejection(core.decryptJson(hex, 'pw'));
  assert.ok(!OUR_MESSAGES.includes(err.message), err.message);
});

test('iteration count conversion and bounds are checked before any key derivation', async () => {
  // A salt that is not Base64 fails after the iteration check, so an accepted count shows as
  // the encoding error and a refused one as the range error, without running PBKDF2.
  const base = { format: 'tessary-envelope', salt: '*', iv: 'AAAAAAAAAAAAAAAA', ciphertext: '' };
  const RANGE = '密文信封的迭代次数超出允许范围';
  const ENCODING = '密文信封编码损坏';
  const cases = [
    [10000, ENCODING], [5000000, ENCODING], [9999, RANGE], [5000001, RANGE],
    ['600000', ENCODING], ['5000001', RANGE], [undefined, ENCODING], [1.5, ENCODING], [9999.5, ENCODING],
    ['abc', ENCODING], [{}, ENCODING], [null, RANGE], [false, RANGE], ['', RANGE], [true, RANGE], [0, RANGE],
    [-600000, RANGE],
  ];
  for (const [iterations, message] of cases) {
    const env = iterations === undefined ? base : { ...base, iterations };
    const err = await rejection(core.decryptJson(env, 'pw'));
    assert.equal(err.message, message, `iterations ${JSON.stringify(iterations)}`);
  }
});

test('decryptJson failures', async () => {
  const good = await nodeEncrypt({ a: 1 }, 'right');
  const cases = [
    ['not JSON text', '{"salt":', '密文信封不是合法的 JSON'],
    ['JSON text of an array', '[]', '密文信封缺少必要字段'],
    ['array with the members', Object.assign([], { salt: 'a', iv: 'b', ciphertext: 'c' }), '密文信封缺少必要字段'],
    ['null', null, '密文信封缺少必要字段'],
    ['number member', { ...good, iv: 12 }, '密文信封缺少必要字段'],
    ['missing ciphertext', { salt: good.salt, iv: good.iv }, '密文信封缺少必要字段'],
    ['bad Base64 character', { ...good, ciphertext: good.ciphertext.slice(0, -4) + 'ab*=' }, '密文信封编码损坏'],
    ['Base64 of impossible length', { ...good, iv: 'AAAAA' }, '密文信封编码损坏'],
    ['padding in the middle', { ...good, salt: 'AA==AAAA' }, '密文信封编码损坏'],
  ];
  for (const [name, input, message] of cases) {
    const err = await rejection(core.decryptJson(input, 'right'));
    assert.equal(err.message, message, name);
  }
  // Tag failures carry the cryptographic layer's own error, never one of the core's texts.
  const tagCases = [
    ['wrong password', good, 'wrong'],
    ['empty password', good, ''],
    ['empty ciphertext', { ...good, ciphertext: '' }, 'right'],
    ['altered salt', { ...good, salt: Buffer.alloc(16, 7).toString('base64') }, 'right'],
  ];
  for (const [name, env, pw] of tagCases) {
    const err = await rejection(core.decryptJson(env, pw));
    assert.ok(!OUR_MESSAGES.includes(err.message), `${name}: ${err.message}`);
  }
  assert.equal(core.isEnvelope({ salt: '', iv: '', ciphertext: '' }), true);
  assert.equal(core.isEnvelope(['salt', 'iv', 'ciphertext']), false);
  assert.equal(core.isEnvelope('{"salt":"","iv":"","ciphertext":""}'), false);
});

test('plaintext decoding: a byte-order mark is dropped, broken UTF-8 becomes U+FFFD', async () => {
  const bom = await nodeEncrypt(null, 'pw', { plaintext: '\uFEFF{"a":"b"}' });
  assert.deepEqual(await core.decryptJson(bom, 'pw'), { a: 'b' });
  const broken = await nodeEncrypt(null, 'pw', { plainBytes: Buffer.from([0x22, 0x61, 0xff, 0x62, 0x22]) });
  assert.equal(await core.decryptJson(broken, 'pw'), 'a\uFFFDb');
  const notJson = await nodeEncrypt(null, 'pw', { plaintext: 'not json' });
  const err = await rejection(core.decryptJson(notJson, 'pw'));
  assert.ok(!OUR_MESSAGES.includes(err.message));
});

test('encryptJson refuses a missing password; no Web Crypto is reported as such', async () => {
  for (const pw of ['', undefined, null]) {
    assert.equal((await rejection(core.encryptJson({}, pw))).message, '缺少加密口令');
  }
  const ctx = vm.createContext({ TextEncoder, TextDecoder, btoa });
  vm.runInContext(await coreSource(), ctx);
  const bare = vm.runInContext('TessaryCore', ctx);
  assert.equal((await rejection(bare.encryptJson({}, 'pw'))).message, '当前环境不支持 WebCrypto');
  const env = await nodeEncrypt({}, 'pw');
  assert.equal((await rejection(bare.decryptJson(env, 'pw'))).message, '当前环境不支持 WebCrypto');
  assert.throws(() => bare.newId(), { message: '当前环境不支持 WebCrypto' });
});
