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

test('the page draws shadows and dialog backdrops without blur only where the host says the browser has no GPU', async () => {
  for (const [paint, marked] of [['software', true], ['gpu', false]]) {
    const host = await startHost({ args: ['--paint', paint] });
    try {
      const { page, context } = await openPage(browser, host);
      const drawn = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.className = 'shadow-xl modal-backdrop';
        document.body.append(probe);
        const style = getComputedStyle(probe);
        return { root: document.documentElement.dataset.paint ?? null, shadow: style.boxShadow, backdrop: style.backdropFilter };
      });
      await context.close();
      assert.equal(drawn.root, marked ? 'software' : null, paint);
      assert.equal(/\b0px 0px 0px 1px\b/.test(drawn.shadow), marked, `${paint}: ${drawn.shadow}`);
      assert.equal(drawn.backdrop === 'none', marked, `${paint}: ${drawn.backdrop}`);
    } finally {
      await host.stop();
    }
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
      const req = request({ host: u.hostname, port: u.port, path: '/index.html', headers: { Host: 'evil.example:80', 'X-Tessary-Token': host.token } }, (res) => resolve(res.statusCode));
      req.on('error', reject);
      req.end();
    });
    assert.equal(status, 403);
    assert.equal((await host.windowState()).closed, false);
  } finally {
    await host.stop();
  }
});

test('test host serves nothing without the token; the login address trades it for a strict cookie', async () => {
  const host = await startHost();
  try {
    const wrongLogin = `${host.url}?token=${'0'.repeat(host.token.length)}`;
    for (const path of ['/', '/index.html', '/tessary-core.js', '/tailwind_compiled.css', wrongLogin, `${host.url}?token=`]) {
      const r = await fetch(new URL(path, host.url), { redirect: 'manual' });
      assert.equal(r.status, 403, path);
      assert.ok(!(await r.text()).includes(host.token), path);
      assert.equal(r.headers.get('set-cookie'), null, path);
    }
    const login = await fetch(host.login, { redirect: 'manual' });
    assert.equal(login.status, 303);
    assert.equal(login.headers.get('location'), '/');
    const cookie = login.headers.get('set-cookie');
    const port = new URL(host.url).port;
    assert.match(cookie, new RegExp(`^tessary_token_${port}=${host.token};`));
    for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(cookie.split('; ').includes(attribute), attribute);

    const page = await fetch(host.url, { headers: { Cookie: cookie.split(';')[0] } });
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.ok(html.includes('tessaryHost') && !html.includes(host.token), 'the page gets the bridge but never the token');
    assert.equal(page.headers.get('x-frame-options'), 'DENY');
    const csp = page.headers.get('content-security-policy');
    for (const directive of ["default-src 'none'", "frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'"]) assert.ok(csp.includes(directive), directive);
    assert.doesNotMatch(csp, /script-src[^;]*'unsafe-(inline|eval)'/);
    const other = await fetch(host.url, { headers: { Cookie: `tessary_token_${Number(port) + 1}=${host.token}; tessary_token_${port}=x` } });
    assert.equal(other.status, 403, 'only this port\'s cookie counts');
  } finally {
    await host.stop();
  }
});

test('the page runs under its content security policy and reaches the host by cookie', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    const violations = [];
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
    assert.equal(await page.evaluate(() => document.cookie), '', 'the cookie is out of the page\'s reach');
    await page.reload();
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    assert.equal(await page.evaluate(() => window.tessaryHost.invoke('window_is_maximized')), false);
    assert.deepEqual(violations, []);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('idle connections do not hold up a real call', async () => {
  const host = await startHost();
  const { connect } = await import('node:net');
  const u = new URL(host.url);
  const idle = await Promise.all(Array.from({ length: 20 }, () => new Promise((resolve, reject) => {
    const socket = connect(Number(u.port), u.hostname, () => resolve(socket));
    socket.on('error', reject);
  })));
  try {
    await new Promise((r) => setTimeout(r, 200));
    const t0 = Date.now();
    assert.equal(await host.invoke('window_is_maximized'), false);
    // Generous for a call of a few milliseconds; with a fixed worker pool the idle
    // connections held it back until their keep-alive ran out (5 s and more).
    assert.ok(Date.now() - t0 < 2500, `the call took ${Date.now() - t0} ms`);
  } finally {
    for (const socket of idle) socket.destroy();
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
