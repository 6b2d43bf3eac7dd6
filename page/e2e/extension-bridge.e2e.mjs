// One-click login against the test host's real extension bridge. Node plays the
// browser extension (an extension Origin, polling and acknowledging over HTTP);
// a page served from another local port in Chromium plays a hostile web site.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchBrowser, openUnlocked, startHostWithVault } from './harness.mjs';

const MASTER = 'Bridge-master-2025';
const STAMP = '2025-01-01T00:00:00.000Z';
const USER = 'me@example.com';
const PASSWORD = 'Bridge-Secret-Pass-77';
const record = (id, title, fields) => ({ id, type: 'login', vault: '', title, tags: [], isFavorite: false, notes: '', updatedAt: STAMP, fields });
const RECORDS = [
  record('site', 'Example 站点', { url: 'https://www.example.com/login#keep', username: USER, password: PASSWORD, totp: 'JBSWY3DPEHPK3PXP' }),
  record('mail', 'Work mail', { url: 'https://accounts.google.com/', username: 'worker@example.com', password: 'Google-Pass-1' }),
];
const EXTENSION = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

/** The extension's side: poll and acknowledge with its own Origin. */
function extension(host, origin = EXTENSION) {
  const headers = origin ? { Origin: origin } : {};
  return {
    poll: async () => {
      const r = await fetch(`${host.bridgeUrl}/api/tq-bridge/poll?extVer=0.3.1`, { headers });
      return { status: r.status, body: await r.text(), allowOrigin: r.headers.get('access-control-allow-origin') };
    },
    ack: async (ids) => (await fetch(`${host.bridgeUrl}/api/tq-bridge/ack`, {
      method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body: JSON.stringify({ ids }),
    })).status,
  };
}

const toast = (page) => page.evaluate(() => document.getElementById('app-toast')?.textContent ?? '');
async function waitFor(check, what, tries = 100) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function selectItem(page, id) {
  await page.click(`.vault-card[data-id="${id}"]`);
  await page.waitForSelector('#detailWebsiteBar');
}

test('with the extension online, a launch hands the credentials over the bridge once and the address carries only the hand-off id',
  { timeout: 120_000 }, async () => {
    const host = await startHostWithVault(RECORDS, { master: MASTER });
    try {
      assert.match(host.bridgeUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
      const ext = extension(host);
      const { page } = await openUnlocked(browser, host, MASTER);
      assert.equal((await ext.poll()).status, 200);  // the extension makes contact
      await selectItem(page, 'site');
      await page.waitForSelector('#tqDetailBridgeBadgeSlot :text("插件协同已就绪")');
      assert.match(await page.textContent('#tqDetailBridgeSubHintSlot'), /已连接砚舟浏览器插件 v0\.3\.1：/);
      assert.equal(await page.textContent('#detailWebsiteBar b'), 'example.com 智能跳转与自动填充');
      assert.match(await page.textContent('#detailWebsiteBar'), /🔒 HTTPS · example\.com/);

      // Another status read with the same answer leaves the slots alone.
      await page.evaluate(() => {
        window.slotMutations = 0;
        new MutationObserver((m) => { window.slotMutations += m.length; })
          .observe(document.getElementById('detailWebsiteBar'), { childList: true, subtree: true, characterData: true });
        window.dispatchEvent(new Event('focus'));
      });
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => window.slotMutations), 0);

      await page.click('[data-login-action="launch"]');
      await waitFor(async () => (await toast(page)).startsWith('🧩 已打开 example.com！'), 'the hand-off toast');
      const [opened] = (await host.desktopRecord()).addresses;
      assert.match(opened, /^https:\/\/www\.example\.com\/login#keep&tq_autofill=[A-Za-z0-9_-]+$/);
      for (const secret of [USER, encodeURIComponent(USER), PASSWORD, 'JBSWY3DPEHPK3PXP']) assert.ok(!opened.includes(secret), secret);
      const token = JSON.parse(Buffer.from(opened.split('tq_autofill=')[1], 'base64url').toString('utf8'));
      assert.deepEqual(Object.keys(token), ['h', 'ts']);
      assert.equal((await host.clipboardRecord()).text, PASSWORD, 'the password is on the clipboard too');

      // A web page's Origin sees nothing, not even with the hand-off pending.
      const refused = await extension(host, 'https://evil.example').poll();
      assert.equal(refused.status, 403);
      assert.ok(!refused.body.includes(PASSWORD));
      assert.equal(refused.allowOrigin, null);

      const first = await ext.poll();
      assert.equal(first.allowOrigin, EXTENSION);
      const { handoffs } = JSON.parse(first.body);
      assert.equal(handoffs.length, 1);
      // The page sends the current code of the item's key, never the key.
      assert.match(handoffs[0].totp, /^\d{6}$/);
      assert.ok(handoffs[0].expiresMs > Date.now() && handoffs[0].expiresMs <= Date.now() + 60_000);
      assert.deepEqual({ ...handoffs[0], totp: '', expiresMs: 0 }, {
        id: token.h, url: 'https://www.example.com/login#keep', host: 'example.com', username: USER, password: PASSWORD,
        totp: '', mode: 'launch', autoSubmit: true, expiresMs: 0,
      });
      assert.equal(await ext.ack([token.h]), 200);
      assert.deepEqual(JSON.parse((await ext.poll()).body).handoffs, [], 'gone after its acknowledgement');

      // Filling the active tab: a hand-off of its own kind, and the browser brought forward.
      await page.click('[data-login-action="fill"]');
      await waitFor(async () => (await toast(page)).startsWith('⚡ 已切回浏览器'), 'the fill toast');
      const fill = JSON.parse((await ext.poll()).body).handoffs;
      assert.deepEqual(fill.map((h) => [h.mode, h.password]), [['fill_active_tab', PASSWORD]]);
      assert.ok((await host.inputRecord()).events.length > 0, 'the browser window was sought');
    } finally {
      await host.stop();
    }
  });

test('with no extension in contact, a launch opens the plain address and types; a two-step site types the user name first',
  { timeout: 120_000 }, async () => {
    const host = await startHostWithVault(RECORDS, { master: MASTER });
    try {
      const { page } = await openUnlocked(browser, host, MASTER);
      await selectItem(page, 'mail');
      assert.match(await page.textContent('#tqDetailBridgeBadgeSlot'), /未检测到插件/);
      assert.match(await page.textContent('#detailWebsiteBar'), /识别为两步分步登录/);
      assert.equal(await page.isVisible('[data-login-action="type-password"]'), true);
      assert.equal(await page.isVisible('[data-login-action="fill"]'), false);

      await page.click('[data-login-action="launch"]');
      await waitFor(async () => (await toast(page)).startsWith('🚀 已打开 Google 通行证！将通过原生 Unicode 精准键入账号并回车'), 'the typing toast');
      assert.deepEqual((await host.desktopRecord()).addresses, ['https://accounts.google.com/']);
      const typed = await waitFor(async () => {
        const record = await host.inputRecord();
        return record.idle && record.events.some((e) => e.startsWith('type')) && record.events;
      }, 'the typed user name');
      const text = typed.filter((e) => e.startsWith('type ')).map((e) => e.slice(5)).join('');
      assert.equal(text, 'worker@example.com', 'the user name only; the password waits on the clipboard');
      assert.equal((await host.clipboardRecord()).text, 'Google-Pass-1');
      assert.deepEqual(JSON.parse((await extension(host).poll()).body).handoffs, [], 'nothing was handed off');
    } finally {
      await host.stop();
    }
  });

test('a web page in Chromium cannot read the bridge or pass for the extension', { timeout: 120_000 }, async () => {
  const host = await startHostWithVault(RECORDS, { master: MASTER });
  const site = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>evil</title>');
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  try {
    await host.invoke('dispatch_extension_handoff', { url: 'https://www.example.com', username: USER, password: PASSWORD });
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${site.address().port}/`);
    const attempts = await page.evaluate(async (bridge) => {
      const out = {};
      const tryFetch = async (name, url, init) => {
        try {
          const r = await fetch(url, init);
          out[name] = `${r.type} ${r.status} ${await r.text()}`;
        } catch (e) {
          out[name] = `rejected ${e.name}`;
        }
      };
      await tryFetch('cors', `${bridge}/api/tq-bridge/poll`);
      await tryFetch('noCors', `${bridge}/api/tq-bridge/poll`, { mode: 'no-cors' });
      await tryFetch('ack', `${bridge}/api/tq-bridge/ack`, { method: 'POST', mode: 'no-cors', body: '{"ids":[]}' });
      await tryFetch('localhost', bridge.replace('127.0.0.1', 'localhost') + '/api/tq-bridge/poll');
      await new Promise((resolve) => {
        const img = new Image();
        img.onload = img.onerror = resolve;
        img.src = `${bridge}/api/tq-bridge/poll?extVer=evil`;
      });
      return out;
    }, host.bridgeUrl);
    await context.close();
    for (const [name, outcome] of Object.entries(attempts)) {
      assert.ok(!outcome.includes(PASSWORD), `${name}: ${outcome}`);
      assert.match(outcome, /^(rejected|opaque 0 $)/, `${name}: ${outcome}`);
    }
    // None of it counted as the extension's contact, and the hand-off still waits for the real one.
    const status = await host.invoke('get_extension_bridge_status');
    assert.equal(status.extensionOnline, false);
    assert.equal(JSON.parse((await extension(host).poll()).body).handoffs[0].password, PASSWORD);
  } finally {
    site.close();
    await host.stop();
  }
});
