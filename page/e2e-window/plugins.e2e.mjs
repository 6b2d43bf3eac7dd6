// A plug-in in the real WebKitGTK window: installed from our plug-in centre (a
// local tessary-server), it renders and works inside its sandboxed frame, whose
// policy blocks network requests in this engine too.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import webdriver from 'selenium-webdriver';
import { BUILD_DIR } from '../e2e/harness.mjs';
import { startServer } from '../../server/tests/harness.mjs';
import { startDisplay, startWindow } from './harness.mjs';

const { By } = webdriver;
const CENTRE_DIR = join(BUILD_DIR, 'plugin-centre');
let display, app, server, collector;
const requests = [];

before(async () => {
  assert.ok(existsSync(join(CENTRE_DIR, 'catalog.json')), 'build the plugin_centre target first');
  server = await startServer({ args: ['--plugins-dir', CENTRE_DIR] });
  collector = http.createServer((req, res) => { requests.push(req.url); res.end('ok'); });
  await new Promise((r) => collector.listen(0, '127.0.0.1', r));
  display = await startDisplay();
  app = await startWindow({ display, env: { TESSARY_OFFICIAL_SYNC_BASE: server.url } });
});
after(async () => {
  await app?.stop();
  await display?.stop();
  await server?.stop();
  collector?.close();
});

it('installs a tool from the centre and runs it sandboxed in the window', async () => {
  const { page, driver } = app;
  await page.evaluate(() => document.querySelector('[data-action="open-plugin-market"]').click());
  await page.waitForSelector('[data-mkt-install="hex-string-codec"]');
  await page.evaluate(() => document.querySelector('[data-mkt-install="hex-string-codec"]').click());
  await page.waitForSelector('[data-mkt-open="hex-string-codec"]', { timeout: 60000 });
  await page.evaluate(() => document.querySelector('[data-mkt-open="hex-string-codec"]').click());
  await page.waitForSelector('#pluginWorkspace iframe');

  await driver.switchTo().frame(await driver.findElement(By.css('#pluginWorkspace iframe')));
  try {
    let input;
    for (let i = 0; i < 100 && !input; i++) {
      input = (await driver.findElements(By.css('#in')))[0];
      if (!input) await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(input, 'the tool rendered');
    await input.sendKeys('abc');
    await driver.findElement(By.css('[data-act="enc"]')).click();
    assert.equal(await driver.findElement(By.css('#out')).getAttribute('value'), '616263');
    const probe = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const out = {};
      try { localStorage.length; out.storage = 'open'; } catch (e) { out.storage = e.name; }
      try { window.parent.document; out.parent = 'open'; } catch (e) { out.parent = e.name; }
      fetch(arguments[0]).then(() => done({ ...out, fetch: 'sent' }), (e) => done({ ...out, fetch: e.name }));`, `http://127.0.0.1:${collector.address().port}/leak`);
    assert.deepEqual(probe, { storage: 'SecurityError', parent: 'SecurityError', fetch: 'TypeError' });
  } finally {
    await driver.switchTo().defaultContent();
  }
  assert.deepEqual(requests, []);
});
