// The test host's page bridge: what crosses the wire for a command, and what the
// host does with it. A snake-case twin identical to its camel-case key stays behind;
// a long text argument follows the call's JSON verbatim after a newline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage } from './harness.mjs';

let browser;
// The call as the host rebuilds it from a request body.
function sentCall(body) {
  const newline = body.indexOf('\n');
  if (newline < 0) return JSON.parse(body);
  const head = JSON.parse(body.slice(0, newline));
  head.args[head.rawArg] = body.slice(newline + 1);
  return head;
}

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('invoke sends each argument once; the host reads the same values as before', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/__host/invoke')) sent.push(sentCall(r.postData())); });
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

test('a long argument crosses verbatim, whatever it holds', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    const bodies = [];
    page.on('request', (r) => { if (r.url().endsWith('/__host/invoke')) bodies.push(r.postData()); });
    const vaultFile = join(host.dataDir, 'vault_items.json');
    // Newlines, quotes, backslashes, JSON look-alikes and non-ASCII text inside the long part.
    const long = `{"rawArg":"x"}\n"引号" \\ \u2028 ${'密'.repeat(70000)}\n{"cmd":"vault_lock"}\n`;
    const cases = [
      [{ dataJson: long, data_json: long, customPath: null }, long],
      [{ dataJson: long.slice(0, 65535), customPath: null }, long.slice(0, 65535)], // just below the limit: inside the JSON
      [{ dataJson: 'short', content: long }, 'short'], // the longest is framed, the one read stays in the head
    ];
    for (const [args, want] of cases) {
      bodies.length = 0;
      await page.evaluate((a) => window.tessaryHost.invoke('save_local_vault_json', a), args);
      assert.equal(readFileSync(vaultFile, 'utf8'), want);
      assert.equal(await page.evaluate(() => window.tessaryHost.invoke('load_local_vault_json', {})), want);
      const save = bodies.map(sentCall).find((c) => c.cmd === 'save_local_vault_json');
      assert.equal(save.args.dataJson, args.dataJson);
    }
    // The page's own background calls (status polls) may fall in between; only the test's two count.
    const own = bodies.filter((body) => ['save_local_vault_json', 'load_local_vault_json'].includes(sentCall(body).cmd));
    assert.equal(own.length, 2);
    assert.ok(own[0].includes('"rawArg":"content"}\n'), 'the long argument follows the head');
    // The text's UTF-8 bytes, as a Blob or a Uint8Array (a worker's file), stand for the text, short or long, under both names.
    for (const [text, kind] of [long, '{"v":3}', ''].flatMap((t) => [[t, 'blob'], [t, 'bytes']])) {
      const saved = await page.evaluate(async ([t, k]) => {
        const bytes = k === 'blob' ? new Blob([t]) : new TextEncoder().encode(t);
        await window.tessaryHost.invoke('save_local_vault_json', { dataJson: bytes, data_json: bytes, customPath: null });
        return window.tessaryHost.invoke('load_local_vault_json', {});
      }, [text, kind]);
      assert.equal(saved, text || readFileSync(vaultFile, 'utf8'));
      if (text) assert.equal(readFileSync(vaultFile, 'utf8'), text);
    }
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('a save whose mirror copy fails answers the path, and invokeReply also names the copy not written', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    // A file where the mirror folder should be: the copy cannot be written.
    writeFileSync(join(host.dataDir, 'blocker'), 'x');
    const mirrorPath = join(host.dataDir, 'blocker', 'cloud');
    const args = { dataJson: '{"v":1}', mirrorPath };
    const path = await page.evaluate((a) => window.tessaryHost.invoke('save_local_vault_json', a), args);
    assert.equal(path, join(host.dataDir, 'vault_items.json'));
    const reply = await page.evaluate((a) => window.tessaryHost.invokeReply('save_local_vault_json', a), args);
    assert.equal(reply.value, path);
    assert.equal(reply.notWritten.length, 1);
    assert.equal(reply.notWritten[0].part, 'mirror');
    assert.equal(reply.notWritten[0].file, join(mirrorPath, 'vault_items.json'));
    assert.match(reply.notWritten[0].error, /os error 20/);
    const plain = await page.evaluate(() => window.tessaryHost.invokeReply('save_local_vault_json', { dataJson: '{"v":2}' }));
    assert.deepEqual(plain, { value: path, notWritten: [] });
    await assert.rejects(page.evaluate(() => window.tessaryHost.invokeReply('no_such_command')), /not found/);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
