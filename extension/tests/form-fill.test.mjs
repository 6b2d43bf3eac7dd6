// The extension's form detection and filling on small login pages written for
// the test, in happy-dom (no layout, so visibility comes from attributes and
// styles), and the table of hosts a hand-off may or may not be filled into.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { importTs } from '../../page/tests/ts-import.mjs';

const { findLoginFields, fillLoginForm } = await importTs('extension/src/form-fill.ts');
const { siteMatches } = await importTs('extension/src/site-match.ts');

async function pageOf(html, setup) {
  const window = new Window({ url: 'https://login.example.com/' });
  window.document.write(`<!doctype html><html><body>${html}</body></html>`);
  await window.happyDOM.waitUntilComplete();
  setup?.(window.document, window);
  return window;
}
const idOf = (el) => el?.id || null;

const FIXTURES = [
  {
    name: 'plain form',
    html: `<form id="f"><input id="q" type="search" name="q"><input id="u" name="login"><input id="p" type="password"><button id="go">登录</button></form>`,
    expect: { username: 'u', password: 'p', totp: null },
  },
  {
    name: 'autocomplete hints win over order; the sign-up password is left alone',
    html: `<form><input id="email" autocomplete="email"><input id="nick" name="nickname"><input id="p" type="password" autocomplete="current-password"></form>
           <form><input id="su" name="new-user"><input id="np" type="password" autocomplete="new-password"></form>`,
    expect: { username: 'email', password: 'p', totp: null },
  },
  {
    name: 'two-step: the first page asks for the user name only',
    html: `<form><input id="ident" type="email" name="identifier"><button>下一步</button></form>`,
    expect: { username: 'ident', password: null, totp: null },
  },
  {
    name: 'two-step: the second page asks for the password; the shown user name is read-only',
    html: `<form><input id="shown" value="me@example.com" readonly><input id="pw" type="password" name="Passwd"></form>`,
    expect: { username: null, password: 'pw', totp: null },
  },
  {
    name: 'honeypots hidden from people are skipped',
    html: `<form>
      <input id="trap1" name="username" style="display:none">
      <div hidden><input id="trap2" name="email"></div>
      <input id="trap3" name="user" style="position:absolute;left:-9999px">
      <input id="trap4" name="user2" style="visibility:hidden">
      <input id="trap5" type="password" style="opacity:0">
      <input id="trap6" type="password" style="width:0px">
      <input id="trap7" type="hidden" name="login">
      <input id="real" name="username"><input id="pw" type="password"></form>`,
    expect: { username: 'real', password: 'pw', totp: null },
  },
  {
    name: 'one-time code field, by hint and by name',
    html: `<form><input id="code" autocomplete="one-time-code" inputmode="numeric"><button type="submit" id="s">验证</button></form>`,
    expect: { username: null, password: null, totp: 'code' },
  },
  {
    name: 'one-time code next to the password; a captcha is not one',
    html: `<form><input id="u" name="user"><input id="p" type="password"><input id="cap" name="captcha_code" maxlength="4">
           <input id="otp" name="otp" maxlength="6"></form>`,
    expect: { username: 'u', password: 'p', totp: 'otp' },
  },
  {
    name: 'fields inside a shadow root',
    html: `<login-box id="box"></login-box>`,
    setup: (doc) => {
      const root = doc.getElementById('box').attachShadow({ mode: 'open' });
      root.innerHTML = `<form><input id="su" autocomplete="username"><input id="sp" type="password"><button type="submit">Sign in</button></form>`;
    },
    expect: { username: 'su', password: 'sp', totp: null },
  },
  {
    name: 'fields inside a same-origin frame',
    html: `<iframe id="fr" srcdoc="<form><input id=fu name=account><input id=fp type=password></form>"></iframe>
           <iframe style="display:none" srcdoc="<input id=hidden-frame-user name=user><input type=password>"></iframe>`,
    expect: { username: 'fu', password: 'fp', totp: null },
  },
  {
    name: 'a search box alone is no login',
    html: `<form role="search"><input id="s" name="q" placeholder="搜索"></form>`,
    expect: { username: null, password: null, totp: null },
  },
];

test('form detection on login-page fixtures', async (t) => {
  for (const f of FIXTURES) {
    await t.test(f.name, async () => {
      const window = await pageOf(f.html, f.setup);
      const found = findLoginFields(window.document);
      assert.deepEqual({ username: idOf(found.username), password: idOf(found.password), totp: idOf(found.totp) }, f.expect);
      window.close();
    });
  }
});

test('filling sets values through the setter frameworks watch, fires input and change, and submits with the form button', async () => {
  const window = await pageOf(`<form id="f"><input id="u" name="user"><input id="p" type="password"><button id="go">登录</button></form>`);
  const doc = window.document;
  const seen = [];
  // A framework that keeps its own copy of the value, as React does through the prototype's setter.
  for (const id of ['u', 'p']) {
    doc.getElementById(id).addEventListener('input', (e) => seen.push(`${id}:input:${e.target.value}`));
    doc.getElementById(id).addEventListener('change', () => seen.push(`${id}:change`));
  }
  let submitted = null;
  doc.getElementById('f').addEventListener('submit', (e) => {
    e.preventDefault();
    submitted = [doc.getElementById('u').value, doc.getElementById('p').value];
  });
  const result = fillLoginForm(doc, { username: 'me@example.com', password: 'S3cret!', totp: '', autoSubmit: true });
  assert.deepEqual(result, { username: true, password: true, totp: false, submitted: true });
  assert.deepEqual(seen, ['u:input:me@example.com', 'u:change', 'p:input:S3cret!', 'p:change']);
  assert.deepEqual(submitted, ['me@example.com', 'S3cret!']);

  // Without auto-submit nothing is sent; on a two-step first page only the user name goes in.
  const step = await pageOf(`<form id="f"><input id="ident" type="email"><button>下一步</button></form>`);
  let sent = false;
  step.document.getElementById('f').addEventListener('submit', (e) => { e.preventDefault(); sent = true; });
  assert.deepEqual(fillLoginForm(step.document, { username: 'me', password: 'pw', totp: '', autoSubmit: false }),
    { username: true, password: false, totp: false, submitted: false });
  assert.equal(sent, false);
  assert.equal(step.document.getElementById('ident').value, 'me');
  window.close();
  step.close();
});

test('a hand-off fills only pages of the site its item names', () => {
  const cases = [
    // [item url, page url, fills]
    ['https://example.com/login', 'https://example.com/signin', true],
    ['https://www.example.com', 'https://example.com/', true],
    ['https://example.com', 'https://www.example.com/', true],
    ['https://example.com', 'https://accounts.example.com/', true],          // a subdomain of what the item names
    ['example.com/login', 'https://login.example.com/', true],               // a bare address counts as https
    ['https://mail.example.com', 'https://a.mail.example.com/', true],
    ['https://mail.example.com', 'https://example.com/', false],             // the parent is not named
    ['https://mail.example.com', 'https://evil.example.com/', false],        // nor a sibling
    ['https://example.com', 'https://example.com.evil.net/', false],
    ['https://example.com', 'https://notexample.com/', false],
    ['https://example.com', 'http://example.com/', false],                   // never plain http for an https item
    ['http://example.com', 'https://example.com/', true],
    ['http://login.example.test:8080/', 'http://login.example.test:8080/x', true],
    ['https://example.com:8443', 'https://example.com/', false],             // a named port must match
    ['https://github.io', 'https://someone.github.io/', false],              // a public suffix names no site
    ['https://alice.github.io', 'https://bob.github.io/', false],
    ['https://example.co.uk', 'https://shop.example.co.uk/', true],
    ['https://co.uk', 'https://example.co.uk/', false],
    ['https://192.168.1.10', 'https://192.168.1.10/', true],
    ['https://10.0.0.1', 'https://a.10.0.0.1/', false],
    ['https://example.com', 'file:///etc/passwd', false],
    ['https://example.com', 'chrome://settings', false],
    ['', 'https://example.com/', false],
    ['javascript:alert(1)', 'https://example.com/', false],
  ];
  for (const [item, page, fills] of cases) assert.equal(siteMatches(item, '', page), fills, `${item} → ${page}`);
  assert.equal(siteMatches('', 'example.com', 'https://example.com/'), true, 'the host alone, as https');
});
