import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, ROOT } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('fresh data folder holds exactly the two default files', async () => {
  const host = await startHost();
  try {
    assert.deepEqual(readdirSync(host.dataDir).sort(), ['vault_items.json', 'vaults.json']);
    const defaults = join(ROOT, 'page', 'src', 'defaults');
    assert.ok(readFileSync(join(host.dataDir, 'vault_items.json')).equals(readFileSync(join(defaults, 'default_vault_items.json'))));
    assert.ok(readFileSync(join(host.dataDir, 'vaults.json')).equals(readFileSync(join(defaults, 'default_vaults.json'))));
  } finally {
    await host.stop();
  }
});

test('page boots and a command round-trips through the shell bridge', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    const answer = await page.evaluate(() => window.tessaryHost.invoke('window_toggle_maximize'));
    assert.equal(answer, true);
    const second = await page.evaluate(() => window.tessaryHost.invoke('window_toggle_maximize'));
    assert.equal(second, false);
    const failure = await page.evaluate(() => window.tessaryHost.invoke('no_such_command').then(() => null, (e) => e));
    assert.match(failure, /no_such_command/);
    assert.equal(await host.invoke('show_main_window'), null);
    const state = await host.windowState();
    assert.equal(state.visible, true);
    assert.equal(state.focused, true);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('test host refuses calls without the token or from another host name', async () => {
  const host = await startHost();
  try {
    const noToken = await fetch(new URL('/__host/invoke', host.url), { method: 'POST', body: '{"cmd":"window_close","args":{}}' });
    assert.equal(noToken.status, 403);
    const wrongToken = await fetch(new URL('/__host/window', host.url), { headers: { 'X-Tessary-Token': 'x' } });
    assert.equal(wrongToken.status, 403);
    const { request } = await import('node:http');
    const status = await new Promise((resolve, reject) => {
      const u = new URL(host.url);
      const req = request({ host: u.hostname, port: u.port, path: '/index.html', headers: { Host: 'evil.example:80' } }, (res) => resolve(res.statusCode));
      req.on('error', reject);
      req.end();
    });
    assert.equal(status, 403);
    assert.equal((await host.windowState()).closed, false);
  } finally {
    await host.stop();
  }
});

test('the window reveals itself about 380 ms after start-up when the page never asks', async () => {
  const host = await startHost();
  try {
    await new Promise((r) => setTimeout(r, 700));
    const state = await host.windowState();
    assert.equal(state.visible, true);
    assert.equal(state.focused, true);
  } finally {
    await host.stop();
  }
});
