// Plug-ins end to end against our plug-in centre served by tessary-server: install
// from the market, use a tool in the workbench (copy through the copy service,
// save to the vault only after the user agrees), install all, reload, uninstall,
// import files, and a hostile package that gets nothing from its sandbox.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, unlockVault, watchToasts } from './harness.mjs';
import { AWAY_ATTEMPTS, CENTRE_DIR, HOSTILE_ID, assertSandboxHeld, hostilePackage, probeDone, startCollector } from './plugin-fixtures.mjs';
import { startServer } from '../../server/tests/harness.mjs';

const MASTER = 'Plugin-master-pass-2025';
let browser, server, collector;

before(async () => {
  assert.ok(existsSync(join(CENTRE_DIR, 'catalog.json')), 'build the plugin_centre target first');
  server = await startServer({ args: ['--plugins-dir', CENTRE_DIR] });
  collector = await startCollector();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await collector?.close();
});

/** The app on a new host, or on `host` (which the caller then stops). */
async function openApp({ host } = {}) {
  const ownHost = !host;
  host ??= await startHost({ env: { TESSARY_OFFICIAL_SYNC_BASE: server.url } });
  const context = await browser.newContext({ viewport: { width: 1380, height: 900 } });
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(90000);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    // A busy machine needs longer than the default to load and unlock.
    await page.goto(host.login, { timeout: 120000 });
    await unlockVault(page, MASTER, { timeout: 120000 });
    await watchToasts(page);
    return { host, page, context, errors, async close({ keepHost = !ownHost } = {}) { await context.close(); if (!keepHost) await host.stop(); } };
  } catch (err) {
    // A host left running keeps the test runner waiting.
    await context.close().catch(() => undefined);
    if (ownHost) await host.stop();
    throw err;
  }
}

const waitToast = (app, pattern, timeout = 60000) =>
  app.page.waitForFunction((src) => window.__toasts.some((t) => new RegExp(src).test(t)), pattern.source, { timeout });

async function openMarket(app) {
  await app.page.click('[data-action="open-plugin-market"]');
  await app.page.waitForSelector('#pluginMarketModal:not(.hidden) #pluginMarketGrid [data-plugin-card]');
}

const workspace = (app) => app.page.frameLocator('#pluginWorkspace iframe');
const storedIds = (host) => (existsSync(join(host.dataDir, 'plugins')) ? readdirSync(join(host.dataDir, 'plugins')).sort() : []);

test('install from the market, use the tool, copy, and save to the vault after the user agrees', async () => {
  const app = await openApp();
  try {
    await openMarket(app);
    const catalogue = JSON.parse(readFileSync(join(CENTRE_DIR, 'catalog.json'), 'utf8')).plugins;
    assert.equal(await app.page.textContent('#marketInstalledBadge'), `已安装 0 / ${catalogue.length}`);
    await app.page.fill('#pluginMarketSearch', 'Base64-Codec');
    assert.equal(await app.page.locator('[data-plugin-card]').count(), 1);
    await app.page.click('[data-mkt-install="base64-codec"]');
    await waitToast(app, /✅ 已成功安装并启用插件: Base64 & URL 编解码/);
    assert.deepEqual(storedIds(app.host), ['base64-codec.tqplugin.json']);
    assert.equal(await app.page.textContent('#tb-plugin-count'), '1');

    await app.page.click('[data-mkt-open="base64-codec"]');
    await app.page.waitForSelector('#tools-view:not(.hidden) #pluginWorkspace iframe[sandbox="allow-scripts"]');
    const ws = workspace(app);
    await ws.locator('#in').fill('砚舟 Tessary');
    await ws.locator('[data-act="enc"]').click();
    const encoded = Buffer.from('砚舟 Tessary').toString('base64');
    assert.equal(await ws.locator('#out').inputValue(), encoded);

    await ws.locator('[data-act="copy:out"]').click();
    await waitFor(async () => (await app.host.clipboardRecord()).text === encoded);

    // Save to vault: the user is asked first; refusing leaves everything as it was.
    await ws.locator('[data-act="save:out"]').click();
    await app.page.waitForSelector('#app-confirm:not(.hidden)');
    assert.match(await app.page.textContent('#app-confirm-details'), new RegExp(encoded.replace(/[+/=]/g, '.')));
    await app.page.click('#app-confirm-cancel');
    assert.equal(await app.page.isVisible('#editorTitleInput'), false);
    await ws.locator('[data-act="save:out"]').click();
    await app.page.click('#app-confirm-ok');
    await app.page.waitForSelector('#editorTitleInput', { state: 'visible' });
    assert.equal(await app.page.inputValue('#editorTitleInput'), '编解码结果');
    assert.equal(await app.page.inputValue('#editorNotesInput'), encoded);
    await waitToast(app, /💾 已复制并将结果填入新建凭据表单/);
  } finally {
    await app.close();
  }
});

async function waitFor(check, timeout = 15000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('install all, reload and find them loaded, uninstall, and the PDF tool runs with its runtime', async () => {
  const app = await openApp();
  const catalogue = JSON.parse(readFileSync(join(CENTRE_DIR, 'catalog.json'), 'utf8')).plugins;
  try {
    await openMarket(app);
    await app.page.click('#pluginInstallAllBtn');
    await waitToast(app, new RegExp(`🎉 已一键安装全部 ${catalogue.length} 款官方扩展插件！`), 180000);
    assert.equal(storedIds(app.host).filter((f) => f.endsWith('.tqplugin.json')).length, catalogue.length);
    await app.close({ keepHost: true });

    const again = await openApp({ host: app.host });
    await again.page.waitForFunction((n) => document.getElementById('tb-plugin-count')?.textContent === String(n), catalogue.length, { timeout: 180000 });
    await again.page.click('#tb-tools');
    await again.page.click('[data-plugin-open="pdf-metadata-inspector"]');
    await workspace(again).locator('#file').waitFor();
    await again.page.click('[data-plugin-open="regex-tester"]');
    await again.page.click('[data-plugin-action="uninstall"]');
    await waitToast(again, /🗑️ 已卸载插件: 正则表达式测试工作室/);
    assert.ok(!storedIds(app.host).includes('regex-tester.tqplugin.json'));
    assert.equal(await again.page.textContent('#tb-plugin-count'), String(catalogue.length - 1));
    // The first remaining plug-in opens in its place and renders.
    await again.page.waitForSelector(`#pluginWorkspace[data-plugin-id="${catalogue[0].id}"]`);
    await workspace(again).locator('#tq-workspace > *').first().waitFor();
    assert.equal(await again.page.locator('#pluginWorkspace iframe').count(), 1);
    assert.deepEqual(again.errors, []);
    await again.close();
  } finally {
    await app.host.stop();
  }
});

test('import files: a broken one fails with its message, a hostile one gets nothing from its sandbox', async () => {
  const app = await openApp();
  try {
    await openMarket(app);
    const hostile = hostilePackage(collector.url);
    const files = [
      { name: 'broken.tqplugin.json', mimeType: 'application/json', buffer: Buffer.from('{"format":"tessary-plugin-v1","id":"x"}') },
      { name: 'not-json.tqplugin.json', mimeType: 'application/json', buffer: Buffer.from('{') },
      { name: 'liar.tqplugin.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ format: 'tessary-plugin-v1', id: 'liar', code: "window.TessaryRegisterPlugin({id:'other',render(){}})" })) },
      { name: 'probe.tqplugin.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(hostile)) },
    ];
    const chooser = app.page.waitForEvent('filechooser');
    await app.page.click('[data-mkt="import"]');
    await (await chooser).setFiles(files);
    await waitToast(app, /✅ 成功导入并激活 1 个插件扩展！/);
    const toasts = await app.page.evaluate(() => window.__toasts);
    assert.ok(toasts.includes('❌ 导入 broken.tqplugin.json 失败: 不是有效的砚舟插件包 (.tqplugin.json)'), toasts.join('\n'));
    assert.ok(toasts.some((t) => t.startsWith('❌ 导入 not-json.tqplugin.json 失败: JSON 解析失败')), toasts.join('\n'));
    assert.ok(toasts.includes('❌ 导入 liar.tqplugin.json 失败: 插件注册失败: liar'), toasts.join('\n'));
    assert.deepEqual(storedIds(app.host), [`${HOSTILE_ID}.tqplugin.json`]);

    const clipboardBefore = (await app.host.clipboardRecord()).writes;
    await app.page.click('#pluginMarketModal [data-mkt="close"]');
    await app.page.click('#tb-tools');
    const probe = workspace(app).locator('#probe');
    await waitFor(async () => (await probe.count()) > 0 && probeDone(await probe.textContent()));
    assertSandboxHeld(JSON.parse(await probe.textContent()));
    // The user follows the plug-in's link and presses its buttons: nothing reaches the outside.
    for (const { selector, watchMs } of AWAY_ATTEMPTS) {
      await app.page.click(`[data-plugin-open="${HOSTILE_ID}"]`);
      // Its forged copy, sent as it renders, is heard while the user is still on the page.
      await waitFor(async () => (await probe.count()) > 0 && probeDone(await probe.textContent()));
      await workspace(app).locator(selector).click();
      await new Promise((r) => setTimeout(r, watchMs));
    }
    assert.deepEqual(collector.requests, []);
    assert.equal(new URL(app.page.url()).pathname, '/');
    assert.deepEqual((await app.host.clipboardRecord()).writes, clipboardBefore);
  } finally {
    await app.close();
  }
});
