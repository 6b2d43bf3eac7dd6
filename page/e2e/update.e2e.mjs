// The update check and install ping against a real tessary-server, the About
// and help dialogs: a newer release shows the card and its download, "跳过"
// hides that version until a newer one, the ping goes out once per day and
// version and never when switched off, and a feed that is down or broken shows
// nothing and breaks nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, screenshot, unlockVault, watchToasts } from './harness.mjs';
import { startServer } from '../../server/tests/harness.mjs';

const { version: VERSION } = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));

const PING = '/api/v1/vault/telemetry/ping';
const FEED = '/downloads/tessary/latest.json';
const scratch = mkdtempSync(join(tmpdir(), 'tessary-update-e2e-'));
const feedFile = join(scratch, 'latest.json');
let browser, server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ args: ['--update-feed', feedFile] });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

/** Publishes a feed as an operator would: written beside, then moved into place. */
function publish(feed) {
  const next = `${feedFile}.next`;
  writeFileSync(next, typeof feed === 'string' ? feed : JSON.stringify(feed));
  renameSync(next, feedFile);
}
const release = (version, extra = {}) => ({
  tag_name: `v${version}`, body: '修复若干问题', published_at: '2026-12-01T08:00:00Z', html_url: `https://rel.example/${version}`,
  assets: [
    { name: `tessary-${version}-setup.exe`, browser_download_url: `https://dl.example/${version}/setup.exe`, size: 41 },
    { name: `tessary-${version}-windows.exe`, browser_download_url: `https://dl.example/${version}/portable.exe`, size: 40 },
  ],
  ...extra,
});

/** Requests the server logged for `path` (the access log), with the client field if any. */
const served = (method, path) => server.logs.map((l) => JSON.parse(l))
  .filter((l) => l.event === 'request' && l.method === method && l.path === path);

/** One app start: a test host whose official server is `base`, its page on a clock the test moves. */
async function openApp(base = server.url) {
  const host = await startHost({ env: { TESSARY_OFFICIAL_SYNC_BASE: base } });
  const { page, context, errors } = await openPage(browser, host, { clock: true });
  // Each start reloads the whole page: generous waits for a machine under load.
  context.setDefaultTimeout(90000);
  await page.waitForSelector('#desktop-gate:not(.hidden)', { timeout: 90000 });
  return { host, page, context, errors, async close() { await context.close(); await host.stop(); } };
}

/** Lets the start-up timers run at once: the check (2.5 s) and the ping (6 s). */
async function runStartup(page) {
  await page.clock.runFor(6500);
}

/** Waits until `condition()` holds (requests the server logged, say). */
async function until(condition, what, timeout = 90000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The addresses the host opened in the browser, once there are `n`. */
async function opened(host, n) {
  let addresses = [];
  const end = Date.now() + 30000;
  while ((addresses = (await host.desktopRecord()).addresses).length < n) {
    if (Date.now() > end) throw new Error(`expected ${n} opened addresses, got ${JSON.stringify(addresses)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return addresses;
}

/** Time for a request that should not come to arrive anyway. */
const quiet = (page) => page.waitForTimeout(1200);

async function restart(app) {
  await app.page.reload({ timeout: 90000 });
  await app.page.waitForSelector('#desktop-gate:not(.hidden)', { timeout: 90000 });
}

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const cardShown = (page) => page.isVisible('#tqUpdateToast:not(.hidden)');

async function openAbout(page) {
  await page.click('button[data-action="about"] >> nth=1'); // the version badge
  await page.waitForSelector('#companyModal:not(.hidden) [role="dialog"]');
}

const toasts = (page) => page.evaluate(() => window.__toasts ?? []);

test('a newer release shows the card; its download opens the asset; "跳过" hides it until a newer one', async () => {
  publish(release('2.6.0'));
  // Counted before the start: on a busy machine the check may run before the clock is moved.
  const feedsBefore = served('GET', FEED).length;
  const app = await openApp();
  const { page } = app;
  try {
    await runStartup(page);
    await page.waitForSelector('#tqUpdateToast:not(.hidden)');
    assert.equal((await page.textContent('#tqUpdateTitle')).trim(), '砚舟密码本 v2.6.0 已发布');
    assert.match(await page.textContent('#tqUpdateToast'), /当前版本 v2\.5\.18/);
    await until(() => served('GET', FEED).length === feedsBefore + 1, 'one feed request');
    assert.match(await storage(page, 'tessary_last_update_check_at'), /^\d{13}$/);
    await screenshot(page, 'update-card');

    // The test host's data folder lies beside the program: a portable installation.
    await page.click('[data-action="update-card-download"]');
    assert.equal(await cardShown(page), false);
    assert.deepEqual(await opened(app.host, 1), ['https://dl.example/2.6.0/portable.exe']);

    // "详情" opens the About dialog with the new version's box; its download goes to the same place.
    await page.evaluate(() => localStorage.removeItem('tessary_last_update_check_at'));
    await restart(app);
    await watchToasts(page);
    await runStartup(page);
    await page.waitForSelector('#tqUpdateToast:not(.hidden)');
    await page.click('[data-action="update-card-details"]');
    await page.waitForSelector('#companyModal:not(.hidden) #aboutNewVersionBox:not(.hidden)');
    assert.equal(await cardShown(page), false);
    assert.equal(await page.textContent('#aboutUpdateStatus'), `当前版本 v${VERSION} · 发现新版本 v2.6.0`);
    assert.equal(await page.textContent('#aboutNewVersionTitle'), '发现新版本 v2.6.0 (tessary-2.6.0-windows.exe)');
    await page.click('#companyModal [data-action="about-download"]');
    await page.click('#companyModal [data-action="about-releases-page"]');
    const [, asset, releases] = await opened(app.host, 3);
    assert.equal(asset, 'https://dl.example/2.6.0/portable.exe');
    assert.match(releases, /^https:\/\/[^/]+\/tessary\.html#download$/);

    // Skipped: the next automatic check shows nothing for 2.6.0 …
    await page.click('#aboutCheckUpdateBtn');
    await page.waitForSelector('#tqUpdateToast:not(.hidden)');
    await page.click('#companyModal [data-action="about-close"] >> nth=1');
    await page.click('[data-action="update-card-skip"]');
    assert.ok((await toasts(page)).includes('已跳过 v2.6.0 更新提示'));
    assert.equal(await storage(page, 'tessary_skipped_update_ver'), '2.6.0');
    await page.evaluate(() => localStorage.removeItem('tessary_last_update_check_at'));
    const feeds = served('GET', FEED).length;
    await restart(app);
    await runStartup(page);
    await until(() => served('GET', FEED).length === feeds + 1, 'the automatic check');
    await page.waitForFunction(() => localStorage.getItem('tessary_last_update_check_at'));
    assert.equal(await cardShown(page), false);

    // … a manual check still does …
    await openAbout(page);
    await page.click('#aboutCheckUpdateBtn');
    await page.waitForSelector('#tqUpdateToast:not(.hidden)');
    assert.equal(await page.textContent('#aboutCheckUpdateBtn'), '检查更新');
    await page.click('[data-action="update-card-close"]');
    await page.click('#companyModal [data-action="about-close"] >> nth=1');

    // … and a newer release shows again.
    publish(release('2.6.1'));
    await page.evaluate(() => localStorage.removeItem('tessary_last_update_check_at'));
    await restart(app);
    await runStartup(page);
    await page.waitForSelector('#tqUpdateToast:not(.hidden)');
    assert.equal((await page.textContent('#tqUpdateTitle')).trim(), '砚舟密码本 v2.6.1 已发布');

    // Within 24 hours of a good check, a start does not ask again.
    const checked = served('GET', FEED).length;
    await restart(app);
    await runStartup(page);
    await quiet(page);
    assert.equal(served('GET', FEED).length, checked);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the install ping: once per UTC day and version, only its five fields, never when switched off', async () => {
  publish(release(VERSION));
  const pings = () => served('POST', PING).length;
  const before = pings();
  const app = await openApp();
  const { page } = app;
  try {
    await runStartup(page);
    await until(() => pings() === before + 1, 'the first ping');
    await page.waitForFunction(() => localStorage.getItem('tessary_telemetry_last_ver'));
    const id = await storage(page, 'tessary_anon_install_id');
    assert.match(id, /^[0-9a-f]{32}$/);
    assert.equal(await storage(page, 'tessary_telemetry_last_day'), new Date().toISOString().slice(0, 10));
    assert.equal(await storage(page, 'tessary_telemetry_last_ver'), VERSION);
    // The log line of a ping leaves the client's address out.
    for (const line of served('POST', PING)) assert.equal(line.client, undefined);

    // A second start the same day sends nothing.
    await restart(app);
    await runStartup(page);
    await quiet(page);
    assert.equal(pings(), before + 1);

    // A new UTC day, then an upgrade on that day, each send one (with the same install id).
    await page.evaluate(() => localStorage.setItem('tessary_telemetry_last_day', '2000-01-01'));
    await restart(app);
    await runStartup(page);
    await until(() => pings() === before + 2, 'the ping of a new day');
    await page.waitForFunction(() => localStorage.getItem('tessary_telemetry_last_day') !== '2000-01-01');
    await page.evaluate(() => localStorage.setItem('tessary_telemetry_last_ver', '2.5.17'));
    await restart(app);
    await runStartup(page);
    await until(() => pings() === before + 3, 'the ping after an upgrade');
    await page.waitForFunction((v) => localStorage.getItem('tessary_telemetry_last_ver') === v, VERSION);
    assert.equal(await storage(page, 'tessary_anon_install_id'), id);

    // Switched off in the About dialog: no ping, whatever the day.
    await watchToasts(page);
    await openAbout(page);
    assert.equal(await page.isChecked('#aboutTelemetryToggle'), true);
    assert.match(await page.textContent('#aboutTelemetryContents'), /随机安装编号.*操作系统.*软件版本号/);
    await page.uncheck('#aboutTelemetryToggle');
    assert.ok((await toasts(page)).includes('⏸️ 已关闭匿名启动统计'));
    assert.equal(await storage(page, 'tessary_telemetry_enabled'), '0');
    await page.evaluate(() => localStorage.setItem('tessary_telemetry_last_day', '2000-01-01'));
    await restart(app);
    await runStartup(page);
    await quiet(page);
    assert.equal(pings(), before + 3);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('with the daily check off only the button checks; a broken or unreachable feed shows nothing and breaks nothing', async () => {
  publish(release('2.6.0'));
  const app = await openApp();
  const { page } = app;
  try {
    await openAbout(page);
    await page.uncheck('#aboutAutoUpdateToggle');
    assert.equal(await storage(page, 'tessary_auto_update_check'), '0');
    await page.click('#companyModal [data-action="about-close"] >> nth=1');
    await page.evaluate(() => localStorage.removeItem('tessary_last_update_check_at'));
    const feeds = served('GET', FEED).length;
    await restart(app);
    await runStartup(page);
    await quiet(page);
    assert.equal(served('GET', FEED).length, feeds);
    assert.equal(await cardShown(page), false);

    // A broken feed: the manual check says so; the last good check time is not replaced.
    publish('{"tag_name": "v2.7');
    await watchToasts(page);
    await openAbout(page);
    await page.click('#aboutCheckUpdateBtn');
    await page.waitForFunction(() => window.__toasts.includes('⚠️ 无法连接更新服务器，请稍后再试'));
    assert.equal(await page.textContent('#aboutUpdateStatus'), `当前版本 v${VERSION} · 检查更新失败，请检查网络连接`);
    assert.equal(await storage(page, 'tessary_last_update_check_at'), null);
    assert.equal(await cardShown(page), false);

    // A feed of the wrong shape counts as no news.
    publish({ tag_name: { evil: true }, assets: 'none' });
    await page.click('#aboutCheckUpdateBtn');
    await page.waitForFunction((v) => window.__toasts.includes(`✅ 当前已是最新版本 v${v}`), VERSION);
    assert.equal(await page.textContent('#aboutUpdateStatus'), `已是最新版本 v${VERSION}`);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }

  // Nothing listens at the official address: the start is silent, the app works.
  const closed = await new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
  const down = await openApp(`http://127.0.0.1:${closed}`);
  try {
    await watchToasts(down.page);
    await runStartup(down.page);
    await quiet(down.page);
    assert.deepEqual(await toasts(down.page), []);
    assert.equal(await cardShown(down.page), false);
    assert.equal(await storage(down.page, 'tessary_telemetry_last_day'), null, 'a failed ping is tried again next start');
    await openAbout(down.page);
    assert.equal(await down.page.textContent('#aboutUpdateStatus'), `当前版本 v${VERSION} · 每天启动自动检查 1 次`);
    await down.page.click('#companyModal [data-action="about-close"] >> nth=1');
    await unlockVault(down.page, 'Update-check-master-1');
    await down.page.click('[data-action="open-help"]');
    await down.page.waitForSelector('#helpDocsModal:not(.hidden) [role="dialog"]');
    assert.deepEqual(down.errors, []);
  } finally {
    await down.close();
  }
});

test('the help button opens the four-tab guide, one tab at a time; the logo opens About', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await watchToasts(page);
    await page.click('[data-action="open-help"]');
    await page.waitForSelector('#helpDocsModal:not(.hidden) [role="dialog"]');
    assert.equal(await page.textContent('#helpDocsTitle'), '砚舟密码本 · 安全架构解析与全平台使用指南');
    const tabs = await page.$$eval('#helpDocsModal [role="tab"]', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(tabs, ['1. 为什么绝对安全 (零知识数学保密)', '2. Windows 客户端操作手册', '3. 浏览器插件安装与自动秒填', '4. 常见问题排查与技术白皮书']);
    const shown = () => page.$$eval('#helpDocsModal [role="tabpanel"]', (els) => els.filter((e) => !e.classList.contains('hidden')).map((e) => e.id));
    assert.deepEqual(await shown(), ['helpPanel-sec']);
    assert.match(await page.textContent('#helpPanel-sec'), /600,000/);
    await page.click('#helpTab-faq');
    assert.deepEqual(await shown(), ['helpPanel-faq']);
    assert.match(await page.textContent('#helpPanel-faq'), /忘记了主口令/);
    await screenshot(page, 'help-dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#helpDocsModal [role="dialog"]'), false);

    await page.click('img[data-action="about"]'); // the logo
    await page.waitForSelector('#companyModal:not(.hidden) [role="dialog"]');
    assert.equal(await page.textContent('#companyModalTitle'), 'Tessary · 砚舟密码本');
    await page.click('[data-action="about-open-website"]');
    await page.click('[data-action="about-mail"]');
    const addresses = await opened(app.host, 2);
    assert.equal(addresses.length, 2);
    assert.match(addresses[0], /^https:\/\//);
    assert.match(addresses[1], /^mailto:/);
    await screenshot(page, 'about-dialog');
    assert.deepEqual(await toasts(page), [], 'no "coming soon" toast');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
