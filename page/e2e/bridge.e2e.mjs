// The test host's page bridge: what crosses the wire for a command, and what the
// host does with it. A snake-case twin identical to its camel-case key stays behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('invoke sends each argument once; the host reads the same values as before', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/__host/invoke')) sent.push(JSON.parse(r.postData())); });
    const vaultFile = join(host.dataDir, 'vault_items.json');
    const cases = [
      // [args, keys expected on the wire, file text expected]
      [{ dataJson: '{"v":1}', data_json: '{"v":1}', customPath: null, mirrorPath: null, mirror_path: null },
        ['customPath', 'dataJson', 'mirrorPath', 'mirror_path'], '{"v":1}'],
      [{ dataJson: '{"v":2}', data_json: '{"other":true}' }, ['dataJson', 'data_json'], '{"v":2}'],
      [{ data_json: '{"snake":"only"}' }, ['data_json'], null], // no camel-case key: the defaults
      [{ dataJson: '', data_json: '' }, ['dataJson', 'data_json'], null],
      [{ content: 'C', jsonData: 'J' }, ['content', 'jsonData'], 'J'],
    ];
    const defaults = await host.invoke('load_local_vault_json', { customPath: '/nonexistent-folder-for-defaults/x.json' });
    for (const [args, keys, want] of cases) {
      sent.length = 0;
      await page.evaluate((a) => window.tessaryHost.invoke('save_local_vault_json', a), args);
      const saves = sent.filter((c) => c.cmd === 'save_local_vault_json');
      assert.equal(saves.length, 1);
      assert.deepEqual(Object.keys(saves[0].args).sort(), keys, JSON.stringify(args));
      assert.equal(readFileSync(vaultFile, 'utf8'), want ?? defaults, JSON.stringify(args));
    }
    // Arguments that are not objects pass through as before.
    assert.equal(await page.evaluate(() => window.tessaryHost.invoke('window_is_maximized')), false);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
