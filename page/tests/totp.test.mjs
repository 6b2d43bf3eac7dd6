import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const t = await importTs('page/src/tools/totp.ts');

// Base32 of the ASCII key "12345678901234567890" used by the RFC 6238 vectors.
const RFC_KEY = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';

test('RFC 6238 SHA-1 vectors, reduced to six digits', async () => {
  const vectors = [
    [59, '287082', 1], [1111111109, '081804', 1], [1111111111, '050471', 29],
    [1234567890, '005924', 30], [2000000000, '279037', 10], [20000000000, '353130', 10],
  ];
  for (const [seconds, code, remaining] of vectors) {
    assert.deepEqual(await t.computeTotpCode(RFC_KEY, seconds * 1000), { code, remaining }, `t=${seconds}`);
  }
});

test('key forms that must give the same code as the clean key', async () => {
  const at = 1111111111 * 1000;
  const forms = [
    'gezd gnbv gy3t qojq gezd gnbv gy3t qojq',
    ` ${RFC_KEY}==== `,
    'GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ',
    'GEZDGNBVGY3TQOJQ0GEZDGNBVGY3TQOJQ189',
    `otpauth://totp/Acme:me?secret=${RFC_KEY.toLowerCase()}&issuer=Acme&digits=8`,
    `OTPAUTH://totp/x?secret=GEZD%20GNBV%20GY3T%20QOJQ%20GEZD%20GNBV%20GY3T%20QOJQ`,
  ];
  for (const form of forms) assert.deepEqual(await t.computeTotpCode(form, at), { code: '050471', remaining: 29 }, form);
});

test('unusable keys give null', async () => {
  for (const bad of ['', '   ', '====', '0189', 'A', 'otpauth://totp/x?issuer=y', null, undefined]) {
    assert.equal(await t.computeTotpCode(bad, 0), null, String(bad));
  }
});

test('base32ToBytes keeps whole bytes only', () => {
  const cases = [
    ['', []], ['MY', [0x66]], ['MZXW6', [0x66, 0x6f, 0x6f]], ['mzxw6ytboi', [...Buffer.from('foobar')]],
    ['MZXW6YQ=', [0x66, 0x6f, 0x6f, 0x62]], ['M', []],
  ];
  for (const [input, bytes] of cases) assert.deepEqual([...t.base32ToBytes(input)], bytes, input);
});

test('cleanTotpKeyText and widget helpers', () => {
  assert.equal(t.cleanTotpKeyText(' ab cd\tef '), 'ABCDEF');
  assert.equal(t.cleanTotpKeyText('otpauth://totp/x?secret=abc%3D'), 'ABC=');
  assert.equal(t.cleanTotpKeyText('otpauth://'), '');
  assert.equal(t.formatTotpDisplay('012345'), '012 345');
  assert.equal(t.totpProgressPercent(1), 3);
  assert.equal(t.totpProgressPercent(30), 100);
});
