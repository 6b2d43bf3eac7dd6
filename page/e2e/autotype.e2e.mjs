// Auto-type into a real browser: Debian's Chromium, headed, on a private Xvfb
// server with a window manager; the test host types through XTest and the
// values are read back from the page over CDP.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { chromium } from 'playwright-core';
import { startDisplay } from '../e2e-window/harness.mjs';
import { startHost } from './harness.mjs';

const USERNAME = '用户-ä@x.io';
const PASSWORD = `p@$$ w0rd!#%^&*()_+-=[]{};:'",.<>/?\\|\`~密`;

// Records what reaches the page: the submitted values and every key event's modifiers.
const PAGE_SCRIPT = `
  window.keyEvents = [];
  for (const type of ['keydown', 'keyup']) {
    document.addEventListener(type, (e) => window.keyEvents.push({ type, key: e.key, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey }), true);
  }
  document.querySelector('form').addEventListener('submit', (e) => {
    if (!document.querySelector('#pass')) return;  // first step: a real navigation
    e.preventDefault();
    window.submitted = { user: document.querySelector('#user')?.value ?? new URLSearchParams(location.search).get('user'),
      pass: document.querySelector('#pass').value };
  });`;

const page = (title, fields, action = '') => `<!doctype html><meta charset="utf-8"><title>${title}</title>
  <form method="get" action="${action}">${fields}<button>登录</button></form><script>${PAGE_SCRIPT}</script>`;

const PAGES = {
  '/login': page('登录测试', '<input id="user" name="user" autofocus><input id="pass" type="password">'),
  '/step1': page('第一步', '<input id="user" name="user" autofocus>', '/step2'),
  '/step2': page('第二步', '<input id="pass" type="password" autofocus>'),
};

function startSite() {
  const server = createServer((req, res) => {
    const body = PAGES[new URL(req.url, 'http://x').pathname];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body ?? '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs xdotool (it speaks XTEST and EWMH) on the display; its output.
const xdotool = (x, ...args) => new Promise((resolve, reject) => {
  const child = spawn('xdotool', args, { env: x.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.once('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(`xdotool ${args.join(' ')}: ${code}`))));
});

// A window of another program that takes the focus from the browser, as the
// password manager's own window would once the user clicks it. Activated on
// purpose once mapped: the window manager may keep a new window from taking the focus
// while the browser has just had keystrokes.
async function focusOtherWindow(x) {
  const before = await x.activeWindow();
  const name = `other-${Date.now()}`;
  const other = spawn('xmessage', ['-name', name, '另一个程序'], { env: x.env, stdio: 'ignore' });
  const [id] = (await xdotool(x, 'search', '--sync', '--onlyvisible', '--classname', name)).split('\n');
  await xdotool(x, 'windowactivate', '--sync', id);
  assert.notEqual(await x.activeWindow(), before, 'the other window took the focus');
  return other;
}

test('credentials typed into a real Chromium window arrive exactly', { timeout: 180_000 }, async (t) => {
  const x = await startDisplay();
  t.after(() => x.stop());
  const site = await startSite();
  t.after(() => site.close());
  const base = `http://127.0.0.1:${site.address().port}`;

  const browser = await chromium.launch({
    executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
    headless: false,
    env: x.env,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--password-store=basic', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-size=1000,700'],
  });
  t.after(() => browser.close());
  const tab = await browser.newPage();
  // The private X server is the whole desktop, even when the tests run inside a Wayland session.
  const host = await startHost({ env: { DISPLAY: x.display, WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'x11' }, args: ['--input', 'x11'] });
  t.after(() => host.stop());
  const others = [];
  t.after(() => others.forEach((o) => o.kill()));

  // Waits for the page to reach a state; on a time-out, says what the page, the
  // browser's other tabs and the desktop hold instead.
  const awaitPage = async (wait) => {
    try {
      await wait();
    } catch (error) {
      const state = await tab.evaluate(() => ({ url: location.href, focused: document.hasFocus(),
        user: document.querySelector('#user')?.value, pass: document.querySelector('#pass')?.value,
        keys: window.keyEvents?.map((e) => `${e.type}:${e.key}${e.ctrl || e.alt || e.meta ? '+mod' : ''}`),
        active: document.activeElement?.id ?? null })).catch((e) => `unreadable: ${e.message}`);
      const tabs = browser.contexts().flatMap((c) => c.pages()).map((p) => p.url());
      const activeId = await x.activeWindow();
      const activeName = activeId ? await xdotool(x, 'getwindowname', String(parseInt(activeId, 16))).catch(() => '?') : null;
      throw new Error(`${error.message}: ${JSON.stringify({ ...state, tabs, activeWindow: activeName })}`);
    }
  };
  const submitted = async () => {
    await awaitPage(() => tab.waitForFunction(() => window.submitted, null, { timeout: 60_000 }));
    return tab.evaluate(() => window.submitted);
  };
  const typedModifiers = () => tab.evaluate(() => window.keyEvents.filter((e) => e.ctrl || e.alt || e.meta));

  await t.test('switch_full: user name, Tab, password, Enter; Caps Lock on and Ctrl, Shift still held', async (st) => {
    await tab.goto(`${base}/login`);
    await tab.click('#user');  // the page, not the address bar, has the keyboard, as after a user's click
    others.push(await focusOtherWindow(x));
    await xdotool(x, 'key', 'Caps_Lock');
    st.after(() => xdotool(x, 'key', 'Caps_Lock'));
    await xdotool(x, 'keydown', 'ctrl', 'shift');
    assert.equal(await host.invoke('autotype_credentials',
      { sequence: 'switch_full', username: USERNAME, password: PASSWORD, delayMs: 300 }), null);
    assert.deepEqual(await submitted(), { user: USERNAME, pass: PASSWORD });
    assert.deepEqual(await typedModifiers(), []);
    const keys = await tab.evaluate(() => window.keyEvents.filter((e) => e.type === 'keydown').map((e) => e.key));
    assert.deepEqual(keys.filter((k) => k === 'Tab' || k === 'Enter'), ['Tab', 'Enter']);
  });

  await t.test('two-step login: switch_user_next, then switch_pass_submit on the next page', async () => {
    await tab.goto(`${base}/step1`);
    await tab.click('#user');
    others.push(await focusOtherWindow(x));
    await host.invoke('autotype_credentials', { sequence: 'switch_user_next', username: USERNAME, password: PASSWORD });
    await awaitPage(() => tab.waitForURL(/\/step2\?/, { timeout: 60_000 }));
    assert.equal(new URL(tab.url()).searchParams.get('user'), USERNAME);
    // Autofocus may land after the load event; the user leaves once the field has the caret.
    await awaitPage(() => tab.waitForFunction(() => document.activeElement?.id === 'pass', null, { timeout: 30_000 }));

    others.push(await focusOtherWindow(x));
    await host.invoke('autotype_credentials', { sequence: 'switch_pass_submit', username: USERNAME, password: PASSWORD });
    assert.deepEqual(await submitted(), { user: USERNAME, pass: PASSWORD });
    assert.deepEqual(await typedModifiers(), []);
  });
});

test('the test host records keystrokes unless told to type for real', async () => {
  const host = await startHost();
  try {
    assert.equal(await host.invoke('autotype_credentials', { sequence: 'switch_user_next', username: 'ab', delayMs: 0 }), null);
    let record = await host.inputRecord();
    for (let i = 0; i < 100 && !record.idle; i += 1) record = await new Promise((r) => setTimeout(r, 20)).then(host.inputRecord);
    assert.deepEqual(record.events.filter((e) => e.startsWith('type') || e.startsWith('down')),
      ['down Alt', 'down Tab', 'type a', 'type b', 'down Enter']);  // no windows recorded: Alt+Tab first

    assert.deepEqual(await host.call('autotype_credentials', { sequence: 'launch_full', url: 'javascript:alert(1)', username: 'a' }),
      { ok: false, error: '仅支持 http/https 协议的网址跳转与自动填充' });
    assert.deepEqual((await host.desktopRecord()).addresses, []);
  } finally {
    await host.stop();
  }
});
