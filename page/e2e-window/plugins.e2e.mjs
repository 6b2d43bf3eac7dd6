// Plug-ins in the real window: a tool installed from our plug-in centre (served by
// tessary-server) renders and works in its sandboxed frame, and a hostile package
// stored beside it gets nothing: not the vault, the page's storage, the page or
// the host's bridge, the network, the top window, nor the system browser.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import webdriver from 'selenium-webdriver';
import { startDisplay, startWindow } from './harness.mjs';
import { unlockVault, watchToasts } from '../e2e/harness.mjs';
import { AWAY_ATTEMPTS, CENTRE_DIR, HOSTILE_ID, assertSandboxHeld, hostilePackage, probeDone, startCollector } from '../e2e/plugin-fixtures.mjs';
import { startServer } from '../../server/tests/harness.mjs';

const { By } = webdriver;
const MASTER = 'Window-plugins-master-2025';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let display, server, collector, app;

before(async () => {
  assert.ok(existsSync(join(CENTRE_DIR, 'catalog.json')), 'build the plugin_centre target first');
  display = await startDisplay();
  server = await startServer({ args: ['--plugins-dir', CENTRE_DIR] });
  collector = await startCollector();
  app = await startWindow({
    display,
    env: { TESSARY_OFFICIAL_SYNC_BASE: server.url },
    // Stored earlier, as an import would: the window loads it at start-up.
    prepare: (exeDir) => {
      const dir = join(exeDir, 'Tessary-data', 'plugins');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `${HOSTILE_ID}.tqplugin.json`), JSON.stringify(hostilePackage(collector.url)));
    },
  });
});
after(async () => {
  await app?.stop();
  await server?.stop();
  await collector?.close();
  await display?.stop();
});

async function until(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Runs `work` inside the workbench's plug-in frame (WebDriver's input lands there as the user's would). */
async function inFrame(work) {
  const { driver } = app;
  const frame = await until(async () => (await driver.findElements(By.css('#pluginWorkspace iframe')))[0], 30000, 'the plug-in frame');
  await driver.switchTo().frame(frame);
  try {
    return await work((selector) => until(async () => (await driver.findElements(By.css(selector)))[0], 30000, selector));
  } finally {
    await driver.switchTo().defaultContent();
  }
}

describe('plug-ins in the WebKitGTK window', () => {
  it('installs a tool from the plug-in centre; it renders and works in its frame', async () => {
    const { page } = app;
    await unlockVault(page, MASTER, { timeout: 60000 });
    await watchToasts(page);
    // The stored package was loaded at start-up.
    await page.waitForFunction(() => document.getElementById('tb-plugin-count')?.textContent === '1', null, { timeout: 60000 });

    await page.click('[data-action="open-plugin-market"]');
    await page.waitForSelector('#pluginMarketModal:not(.hidden) #pluginMarketGrid [data-plugin-card]');
    await page.fill('#pluginMarketSearch', 'Base64-Codec');
    await page.click('[data-mkt-install="base64-codec"]');
    await page.waitForFunction(() => window.__toasts.some((t) => t.includes('已成功安装并启用插件: Base64 & URL 编解码')), null, { timeout: 60000 });
    assert.ok(existsSync(join(app.dataDir, 'plugins', 'base64-codec.tqplugin.json')));
    await page.click('[data-mkt-open="base64-codec"]');
    await page.waitForSelector('#tools-view:not(.hidden) #pluginWorkspace[data-plugin-id="base64-codec"] iframe[sandbox="allow-scripts"]');

    const text = '砚舟 Tessary';
    const encoded = Buffer.from(text).toString('base64');
    const shown = await inFrame(async (find) => {
      // Typed as the user does: a click into the field, then keys to whatever has the focus.
      await (await find('#in')).click();
      await app.driver.actions().sendKeys(text).perform();
      await (await find('[data-act="enc"]')).click();
      return until(async () => (await (await find('#out')).getAttribute('value')) || null, 10000, 'the result');
    });
    // The copy service is left to the browser lane: WebDriver's clicks in a frame do not
    // move the page's focus onto the frame as a person's click does, and the page honours
    // a frame's requests only while the user works in it.
    assert.equal(shown, encoded);
    await app.screenshot('window-plugin-base64');
  });

  it('a hostile package gets nothing from its sandbox, and its way out never reaches the system browser', async () => {
    const { page, driver } = app;
    const startUrl = await page.url();
    // WebDriver's switch into a frame gives it the focus at once, as if the user went into
    // it. The user looks at the tool first: what it sends as it renders (a forged copy among
    // it) is heard while the user is still on the page.
    const openHostile = async () => {
      await page.click(`[data-plugin-open="${HOSTILE_ID}"]`);
      await sleep(1000);
    };
    await openHostile();
    const found = JSON.parse(await inFrame(async (find) =>
      until(async () => { const t = await (await find('#probe')).getText(); return probeDone(t) && t; }, 30000, 'the probe')));
    assertSandboxHeld(found);
    // The engine shows the host's message handler to every frame; calls without the page's key are refused.
    assert.equal(JSON.parse(found.bridgeRead).ok, false, found.bridgeRead);
    assert.equal(JSON.parse(found.bridgeOpen).ok, false, found.bridgeOpen);

    // The user follows the plug-in's link and presses its buttons.
    for (const { selector, watchMs } of AWAY_ATTEMPTS) {
      await openHostile();
      await inFrame(async (find) => (await find(selector)).click());
      await sleep(watchMs);
    }
    assert.deepEqual(app.openedAddresses(), []);
    assert.deepEqual(collector.requests, []);
    assert.equal(await page.url(), startUrl);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.notEqual(await app.clipboardText(), 'forged-copy');

    // The page's own ways out still work right after the user was in the frame:
    // the workbench's link to the centre (through the host) and a link on the page.
    await page.click('[data-plugin-action="website"]');
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.id = 'lane-link';
      link.href = 'https://example.org/after-plugin';
      link.textContent = 'after';
      link.style.cssText = 'position:fixed;left:40px;top:60px;z-index:99999;background:#fff;padding:8px';
      document.body.appendChild(link);
    });
    await page.click('#lane-link');
    await until(async () => app.openedAddresses().length >= 2, 10000, 'the system opener');
    assert.deepEqual(app.openedAddresses(), [`${server.url.replace(/\/$/, '')}/tessary-plugins/`, 'https://example.org/after-plugin']);
    await page.evaluate(() => document.getElementById('lane-link').remove());
  });
});
