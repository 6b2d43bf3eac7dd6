// The companion extension, built from extension/ and loaded into Debian's
// Chromium, against the test host's real bridge: pairing confirmed in the app
// with the code both sides show, a one-click login on a local two-step login
// page under a test host name, nothing for another site, nothing after the
// pairing is removed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT, startHostWithVault, unlockVault } from './harness.mjs';

const MASTER = 'Extension-master-2025';
const STAMP = '2025-01-01T00:00:00.000Z';
const USER = 'alice@example.test';
const PASSWORD = 'Ext-Secret-Pass-42';
const TOTP_KEY = 'JBSWY3DPEHPK3PXP';
const SITE = 'login.example.test';
const OTHER = 'other.example.org';

const record = (id, title, fields) => ({ id, type: 'login', vault: '', title, tags: [], isFavorite: false, notes: '', updatedAt: STAMP, fields });

let scratch;
let loginSite;
let extensionDir;

/**
 * A two-step login: /login asks for the user name, /password for the password
 * and a one-time code; a honeypot field hidden from people rides along on both.
 */
function startLoginSite() {
  const sessions = [];
  const steps = [];
  let waiters = [];
  const page = (title, fields) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>
    <h1>${title}</h1>${fields}</body></html>`;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const html = (body) => { res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end(body); };
    if (req.method === 'GET' && url.pathname === '/login') {
      return html(page('Sign in', `<form method="post" action="/step1">
        <input name="website" style="position:absolute;left:-9999px" tabindex="-1" autocomplete="off">
        <label>Email <input id="user" name="identifier" type="email" autocomplete="username"></label>
        <button type="submit">下一步</button></form>`));
    }
    if (req.method === 'GET' && url.pathname === '/password') {
      return html(page('Password', `<form method="post" action="/session">
        <input name="website" style="display:none">
        <input id="pass" name="password" type="password" autocomplete="current-password">
        <input id="otp" name="otp" autocomplete="one-time-code" inputmode="numeric" maxlength="6">
        <button type="submit">登录</button></form>`));
    }
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        const form = Object.fromEntries(new URLSearchParams(body));
        if (url.pathname === '/step1') {
          steps.push(form);
          res.writeHead(303, { Location: '/password' });
          return res.end();
        }
        sessions.push(form);
        for (const w of waiters) w();
        waiters = [];
        html(page('Welcome', '<p id="welcome">ok</p>'));
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port, sessions, steps, server,
    nextSession: () => new Promise((r) => waiters.push(r)),
  })));
}

async function waitFor(check, what, { tries = 150, gap = 100 } = {}) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, gap));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function launchWithExtension(hostRules) {
  const profile = join(scratch, `profile-${Date.now()}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1380, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`,
      `--host-resolver-rules=${hostRules}`],
  });
  const worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', { timeout: 30_000 });
  return { context, worker, extensionId: new URL(worker.url()).host };
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tessary-ext-e2e-'));
  extensionDir = join(scratch, 'extension', 'unpacked');
  execFileSync(process.execPath, [join(ROOT, 'extension', 'build.mjs'), join(scratch, 'extension')], { stdio: 'ignore' });
  loginSite = await startLoginSite();
});
after(() => {
  loginSite?.server.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('paired once in the app, the extension logs into the item\'s site and nothing else; removed, it gets nothing',
  { timeout: 240_000 }, async () => {
    const siteUrl = `http://${SITE}:${loginSite.port}/login`;
    const host = await startHostWithVault([
      record('site', 'Example test site', { url: siteUrl, username: USER, password: PASSWORD, totp: TOTP_KEY }),
      record('other', 'Other site', { url: `http://${OTHER}:${loginSite.port}/login`, username: 'mallory', password: 'Other-Pass-1' }),
    ], { master: MASTER });
    const bridgePort = Number(new URL(host.bridgeUrl).port);
    const { context, worker, extensionId } = await launchWithExtension(`MAP ${SITE} 127.0.0.1, MAP ${OTHER} 127.0.0.1`);
    const storage = () => worker.evaluate(() => chrome.storage.local.get(null));
    try {
      // The app, in a tab of the same browser.
      const app = await context.newPage();
      await app.goto(host.login);
      await unlockVault(app, MASTER, { timeout: 120_000 });
      // Before pairing a poll gets nothing, not even the extension's own Origin.
      const unpaired = await worker.evaluate(async (base) => (await fetch(`${base}/api/tq-bridge/poll`)).status, host.bridgeUrl);
      assert.equal(unpaired, 401);

      // First contact: the extension asks to pair; the app shows the code the popup shows.
      await worker.evaluate((port) => chrome.storage.local.set({ bridgePort: port }), bridgePort);
      await app.waitForSelector('#browserPairingModal .pairing-code', { timeout: 30_000 });
      const appCode = (await app.textContent('#browserPairingModal .pairing-code')).replace(/\s/g, '');
      const popup = await context.newPage();
      await popup.goto(`chrome-extension://${extensionId}/popup.html`);
      await popup.waitForSelector('#pairCode:not([hidden])');
      assert.equal(await popup.textContent('#pairCode'), appCode);
      assert.match(appCode, /^\d{6}$/);
      await app.click('#browserPairingModal [data-pair-action="accept"]');
      await waitFor(async () => (await storage()).pairing?.state === 'paired', 'the extension to learn it is paired');
      await popup.waitForSelector('#status[data-state="paired"]');
      await popup.close();
      // The key lives in the data folder, readable by the user only.
      const stat = await import('node:fs').then((fs) => fs.statSync(join(host.dataDir, 'browser_pairings.json')));
      assert.equal(stat.mode & 0o777, 0o600);

      await app.click('#browserPairingModal [data-pair-action="close"]');

      // One click in the app: a hand-off, and the site opened with the hand-off's id in its address.
      await app.click('.vault-card[data-id="site"]');
      await app.waitForSelector('#tqDetailBridgeBadgeSlot :text("插件协同已就绪")', { timeout: 30_000 });
      await app.click('[data-login-action="launch"]');
      const opened = await waitFor(async () => (await host.desktopRecord()).addresses.at(-1), 'the opened address');
      assert.ok(opened.startsWith(`${siteUrl}#tq_autofill=`), opened);
      assert.ok(!opened.includes(PASSWORD) && !opened.includes(encodeURIComponent(USER)));
      const session = loginSite.nextSession();
      const site = await context.newPage();  // the desktop's opener, played by the test
      await site.goto(opened);
      await Promise.race([session, new Promise((_, reject) => setTimeout(() => reject(new Error('no login within 30 s')), 30_000))]);
      assert.deepEqual(loginSite.steps, [{ website: '', identifier: USER }], 'first step: the user name only, the honeypot empty');
      // The item's one-time key travels as its current code.
      assert.equal(loginSite.sessions.length, 1);
      assert.match(loginSite.sessions[0].otp, /^\d{6}$/);
      assert.deepEqual({ ...loginSite.sessions[0], otp: '' }, { website: '', password: PASSWORD, otp: '' });
      await site.waitForSelector('#welcome');

      // A hand-off for another site is not filled into the tab in front.
      await site.goto(siteUrl);
      await site.bringToFront();
      await host.invoke('dispatch_extension_handoff', {
        url: `http://${OTHER}:${loginSite.port}/login`, username: 'mallory', password: 'Other-Pass-1', mode: 'fill_active_tab', focusBrowser: false,
      });
      await new Promise((r) => setTimeout(r, 4000));
      assert.equal(await site.inputValue('#user'), '');
      assert.equal(loginSite.steps.length, 1);
      // …while one for this site is (the same tab, the same moment).
      await host.invoke('dispatch_extension_handoff', { url: siteUrl, username: 'second@example.test', password: 'x', mode: 'fill_active_tab', autoSubmit: false, focusBrowser: false });
      await waitFor(async () => (await site.inputValue('#user')) === 'second@example.test', 'the fill of the right site');

      // Removed in the app's settings: the extension learns it and receives nothing more.
      await app.bringToFront();
      await app.click('#sidebarBrowserPairings');
      await app.waitForSelector('#browserPairingModal [data-pair-action="remove"]');
      await app.click('#browserPairingModal [data-pair-action="remove"]');
      await waitFor(async () => (await app.$$('#browserPairingModal .paired-browser')).length === 0, 'the list without the browser');
      await waitFor(async () => !(await storage()).pairing, 'the extension to drop its pairing');
      await site.bringToFront();
      await site.goto(siteUrl);
      await host.invoke('dispatch_extension_handoff', { url: siteUrl, username: 'third@example.test', password: 'y', mode: 'fill_active_tab', focusBrowser: false });
      await new Promise((r) => setTimeout(r, 4000));
      assert.equal(await site.inputValue('#user'), '');
      // Its last signed poll keeps it shown as connected for 8 s; its refused polls do not renew that.
      await waitFor(async () => (await host.invoke('get_extension_bridge_status')).extensionOnline === false, 'a removed browser to count as gone');
      assert.deepEqual((await host.invoke('list_browser_pairings')).pending, [], 'and it does not ask again by itself');
    } finally {
      await context.close();
      await host.stop();
    }
  });
