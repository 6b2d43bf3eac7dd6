import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const share = await importTs('page/src/share/share-card.ts');

const item = (fields, title = 'Mail & 邮箱') => ({ id: 'x', type: 'login', title, fields });

test('share fields, the code image text and both cards', () => {
  const s = share.shareFields(item({ url: 'https://mail.example.com', username: 'me@example.com', password: 'Correct-Horse-42' }));
  assert.equal(share.shareQrText(s), 'TESSARY://Mail%20%26%20%E9%82%AE%E7%AE%B1|me%40example.com|https%3A%2F%2Fmail.example.com');
  assert.equal(share.shareCardText(s, false), [
    '【砚舟密码本 Tessary 凭据分享】', '📌 标题：Mail & 邮箱', '🌐 地址：https://mail.example.com', '👤 账号：me@example.com',
    '🔑 口令：Co********42', '🛡️ 零知识端到端安全凭据 · 请阅后即焚',
  ].join('\n'));
  assert.ok(share.shareCardText(s, true).includes('🔑 口令：Correct-Horse-42'));
  assert.equal(share.shareSecretDigest(s.secret), 'Co••••••••42');

  const totp = share.shareFields(item({ username: 'me', totp: 'jbsw y3dp ehpk 3pxp' }, 'A/B'));
  assert.equal(share.shareQrText(totp), 'otpauth://totp/A%2FB:me?secret=jbswy3dpehpk3pxp&issuer=Tessary');
  const link = share.shareFields(item({ totp: 'otpauth://totp/X?secret=ABC' }));
  assert.equal(share.shareQrText(link), 'otpauth://totp/X?secret=ABC');
});

test('masked forms never show a short secret, and fall back to dashes', () => {
  for (const secret of ['1234', 'abcdefgh', 'abcdefghijk']) {
    const s = share.shareFields(item({ password: secret }));
    assert.ok(!share.shareCardText(s, false).includes(secret.slice(0, 2)), secret);
    assert.equal(share.shareSecretDigest(secret), '••••••••');
  }
  const none = share.shareFields(item({}));
  assert.deepEqual([none.account, none.address, none.secret], ['-', '-', '']);
  assert.ok(share.shareCardText(none, false).includes('🔑 口令：-'));
  assert.equal(share.shareSecretDigest(''), '无');
  // Wi-Fi and API keys are secrets; an e-mail account's address is its account.
  assert.equal(share.shareFields({ fields: { wifi_password: 'w' } }).secret, 'w');
  assert.equal(share.shareFields({ fields: { email: 'a@b.c', password: 'p' } }).account, 'a@b.c');
});
