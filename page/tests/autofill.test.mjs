import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const { detectWebsiteBrandMeta } = await importTs('page/src/autofill/site-recognition.ts');
const { buildAutofillBridgeUrl, encodeBase64UrlUtf8 } = await importTs('page/src/autofill/bridge-token.ts');

test('site recognition: host, protocol, brand in table order and two-step services', () => {
  const cases = [
    // [url, title, hostname, isHttps, brandName, isTwoStepLogin]
    ['https://www.GitHub.com/login', '', 'github.com', true, 'GitHub', false],
    ['http://WWW.example.org:8080/a?b#c', '', 'example.org', false, 'example.org', false],
    ['https://intranet.example/', '我的 Gmail', 'intranet.example', true, 'Google 通行证', true],
    ['https://unrelated.dev', 'colab 笔记', 'unrelated.dev', true, 'Google Colab', false],
    ['https://colab.research.google.com/', '', 'colab.research.google.com', true, 'Google Colab', true],
    ['https://accounts.google.com', '', 'accounts.google.com', true, 'Google 通行证', true],
    ['https://login.microsoftonline.com', '', 'login.microsoftonline.com', true, 'login.microsoftonline.com', true],
    ['https://www.youtube.com', '', 'youtube.com', true, 'youtube.com', true],
    ['https://www.icloud.com', '', 'icloud.com', true, 'icloud.com', true],
    ['https://gitlab.com', '', 'gitlab.com', true, 'GitLab', false],
    ['https://signin.aliyun.com', '', 'signin.aliyun.com', true, '阿里云', false],
    ['https://mail.qq.com', '', 'mail.qq.com', true, '腾讯通行证', false],
    ['https://dash.cloudflare.com', '', 'dash.cloudflare.com', true, 'Cloudflare', false],
    ['https://chatgpt.com', '', 'chatgpt.com', true, 'OpenAI', false],
    ['https://console.aws.amazon.com', '', 'console.aws.amazon.com', true, 'AWS Cloud', false],
    ['https://x.feishu.cn', '', 'x.feishu.cn', true, '飞书', false],
    ['https://passport.bilibili.com', '', 'passport.bilibili.com', true, 'Bilibili', false],
    ['https://mail.163.com', '', 'mail.163.com', true, '网易通行证', false],
    // An address that already names Google but a title naming GitHub: Google's row comes first.
    ['https://google.com', 'GitHub 备用', 'google.com', true, 'Google 通行证', true],
    ['not an address', 'x', '', false, '目标网站', false],
    ['', '', '', false, '目标网站', false],
    [null, 'Gmail', '', false, 'Google 通行证', true],
  ];
  for (const [url, title, hostname, isHttps, brandName, isTwoStepLogin] of cases) {
    assert.deepEqual(detectWebsiteBrandMeta(url, title), { hostname, isHttps, brandName, isTwoStepLogin }, `${url} / ${title}`);
  }
});

const decodeToken = (url) => {
  const value = new URL(url).hash.split('tq_autofill=')[1];
  return JSON.parse(Buffer.from(value, 'base64url').toString('utf8'));
};

test('address token: names the hand-off only, keeps an existing fragment', () => {
  const id = 'tq_3_1718000000000_0a1b2c3d';
  const plain = buildAutofillBridgeUrl('https://a.com/login', id, 1718000000123);
  assert.match(plain, /^https:\/\/a\.com\/login#tq_autofill=[A-Za-z0-9_-]+$/);
  assert.deepEqual(decodeToken(plain), { h: id, ts: 1718000000123 });

  const kept = buildAutofillBridgeUrl('https://a.com/app#/route?x=1', id, 1);
  assert.match(kept, /^https:\/\/a\.com\/app#\/route\?x=1&tq_autofill=/);
  assert.match(buildAutofillBridgeUrl('https://a.com/#', id, 1), /^https:\/\/a\.com\/#tq_autofill=/);

  assert.equal(buildAutofillBridgeUrl('', id), '');
  assert.equal(buildAutofillBridgeUrl('no address', id), 'no address');
  assert.equal(buildAutofillBridgeUrl('https://a.com/', ''), 'https://a.com/');
});

test('Base64 URL-safe text without padding, UTF-8 first', () => {
  const cases = ['', 'f', 'fo', 'foo', '密码', '\u{1F680}??>>', 'a'.repeat(1000)];
  for (const text of cases) {
    const encoded = encodeBase64UrlUtf8(text);
    assert.doesNotMatch(encoded, /[+/=]/);
    assert.equal(Buffer.from(encoded, 'base64url').toString('utf8'), text);
  }
});
