// The server as our plug-in centre: the built files under /tessary-plugins/,
// readable from any origin, nothing outside the folder, the API beside them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { SERVER_BIN, api, startServer } from './harness.mjs';

let server, dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tessary-centre-'));
  mkdirSync(join(dir, 'centre', 'packages'), { recursive: true });
  writeFileSync(join(dir, 'centre', 'catalog.json'), '{"plugins":[{"id":"a","name":"砚"}]}');
  writeFileSync(join(dir, 'centre', 'packages', 'a.tqplugin.json'), '{"format":"tessary-plugin-v1"}');
  writeFileSync(join(dir, 'centre', 'index.html'), '<h1>centre</h1>');
  writeFileSync(join(dir, 'secret.txt'), 'outside the centre');
  server = await startServer({ args: ['--plugins-dir', join(dir, 'centre')] });
});
after(async () => { await server?.stop(); });

/** The raw answer to a request line sent as is (fetch would normalise "..").  */
function rawGet(path) {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), '127.0.0.1', () => socket.end(`GET ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
}

test('serves the centre files with their types to any origin', async () => {
  const catalog = await fetch(new URL('/tessary-plugins/catalog.json', server.url));
  assert.equal(catalog.status, 200);
  assert.equal(catalog.headers.get('content-type'), 'application/json; charset=utf-8');
  assert.equal(catalog.headers.get('access-control-allow-origin'), '*');
  assert.deepEqual(await catalog.json(), { plugins: [{ id: 'a', name: '砚' }] });
  assert.equal((await fetch(new URL('/tessary-plugins/packages/a.tqplugin.json', server.url))).status, 200);
  assert.match(await (await fetch(new URL('/tessary-plugins/', server.url))).text(), /centre/);
  assert.equal((await fetch(new URL('/tessary-plugins/packages/missing.tqplugin.json', server.url))).status, 404);
  // The sync API still answers beside it.
  assert.equal((await api(server.url, '/api/v1/vault/health')).status, 200);
});

test('nothing outside the folder is served', async () => {
  for (const path of ['/tessary-plugins/../secret.txt', '/tessary-plugins/%2e%2e/secret.txt', '/tessary-plugins/packages/../../secret.txt']) {
    const answer = await rawGet(path);
    assert.doesNotMatch(answer, /outside the centre/, path);
  }
});

test('a plug-in folder that does not exist stops the start with a message', () => {
  const result = spawnSync(SERVER_BIN, ['--data-dir', join(dir, 'data'), '--port', '0', '--plugins-dir', join(dir, 'none')], { encoding: 'utf8', timeout: 10000 });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /--plugins-dir: .* is not a folder/);
});
