// tessary-server as a process: the one-command start, its first line and logs,
// HTTPS, the upload limit, closed registration, restarts and shutdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SERVER_BIN, api, registerAccount, startScratchPostgres, startServer } from './harness.mjs';

const envelope = (ciphertext) => ({ format: 'tessary-envelope', version: 1, kdf: 'PBKDF2-SHA256', iterations: 600000,
  cipher: 'AES-256-GCM', salt: 'c2FsdA==', iv: 'aXY=', ciphertext });

test('one command starts a working server on SQLite; logs are JSON and hold no secret', async () => {
  const dataDir = join(mkdtempSync(join(tmpdir(), 'tessary-srv-')), 'data');
  const server = await startServer({ dataDir });
  try {
    assert.match(server.firstLine, /^\{"url":"http:\/\/127\.0\.0\.1:\d+\/"\}$/);
    const health = await api(server.url, '/api/v1/vault/health');
    assert.equal(health.status, 200);
    assert.equal(health.body.success, true);
    assert.equal(health.body.registrationOpen, true);
    assert.equal(health.headers['access-control-allow-origin'], '*');

    const password = 'very-secret-account-pass';
    const token = await registerAccount(server.url, 'olga', password);
    const login = await api(server.url, '/api/v1/vault/auth/login', { body: { username: 'olga', password } });
    assert.equal(login.status, 200);
    const store = await api(server.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('c2VjcmV0'), baseSha256: '' } });
    assert.equal(store.status, 200);

    assert.equal(statSync(dataDir).mode & 0o777, 0o700);
    assert.equal(statSync(join(dataDir, 'tessary-sync.sqlite3')).mode & 0o777, 0o600);
    await server.stop();
    const text = server.logs.join('\n');
    for (const line of server.logs) JSON.parse(line);
    assert.ok(server.logs.some((l) => JSON.parse(l).event === 'request'));
    for (const secret of [password, token, login.body.data.token, 'c2VjcmV0']) assert.ok(!text.includes(secret), 'a secret reached the log');
  } finally {
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('accounts and backups survive a restart; SIGTERM stops cleanly', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'tessary-srv-'));
  try {
    const first = await startServer({ dataDir });
    const token = await registerAccount(first.url, 'pavel');
    await api(first.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('first'), itemCount: 3 } });
    const stopped = await first.stop();
    assert.equal(stopped.code, 0);
    assert.equal(JSON.parse(first.logs.at(-1)).event, 'stopped');

    const second = await startServer({ dataDir });
    try {
      const fetched = await api(second.url, '/api/v1/vault/backup', { token });
      assert.equal(fetched.body.data.encryptedBlob.ciphertext, 'first');
      assert.equal(fetched.body.data.itemCount, 3);
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('uploads over the size limit get 413 with a JSON message', async () => {
  const server = await startServer({ args: ['--max-upload-mb', '1'] });
  try {
    const token = await registerAccount(server.url, 'quinn');
    const big = await api(server.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('x'.repeat(1_100_000)) } });
    assert.equal(big.status, 413);
    assert.equal(big.body.message, '上传内容超过服务器允许的大小');
    assert.equal(big.headers['access-control-allow-origin'], '*');
    const fits = await api(server.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('x'.repeat(900_000)) } });
    assert.equal(fits.status, 200);
  } finally {
    await server.stop();
  }
});

test('closed registration is reported by health and refused', async () => {
  const server = await startServer({ args: ['--registration', 'closed'] });
  try {
    assert.equal((await api(server.url, '/api/v1/vault/health')).body.registrationOpen, false);
    const r = await api(server.url, '/api/v1/vault/auth/register', { body: { username: 'rita', password: 'secret-pass' } });
    assert.equal(r.status, 403);
    assert.equal(r.body.message, '该服务器已关闭新用户注册');
  } finally {
    await server.stop();
  }
});

test('HTTPS with a certificate and key', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const server = await startServer({ args: ['--tls-cert', cert, '--tls-key', key] });
  try {
    assert.match(server.url, /^https:\/\/127\.0\.0\.1:\d+\/$/);
    const health = await api(server.url, '/api/v1/vault/health', { ca: readFileSync(cert) });
    assert.equal(health.body.success, true);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  const broken = spawnSync(SERVER_BIN, ['--data-dir', dir, '--port', '0', '--tls-cert', cert, '--tls-key', key], { encoding: 'utf8' });
  assert.equal(broken.status, 1);
  assert.match(broken.stderr, /TLS certificate or key/);
});

test('a mistaken command line exits 2 with the usage', () => {
  const r = spawnSync(SERVER_BIN, ['--port', '0'], { encoding: 'utf8' });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /--data-dir is required/);
  assert.match(r.stderr, /usage: tessary-server/);
});

test('two instances on one PostgreSQL share accounts, tokens and backups', async (t) => {
  const pg = startScratchPostgres();
  if (!pg.conninfo) return t.skip(pg.skipReason);
  const [a, b] = await Promise.all([startServer({ database: pg.conninfo }), startServer({ database: pg.conninfo })]);
  try {
    const token = await registerAccount(a.url, 'sven');
    const stored = await api(b.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('from b'), baseSha256: '' } });
    assert.equal(stored.status, 200);
    const conflict = await api(a.url, '/api/v1/vault/backup', { token, body: { encryptedBlob: envelope('from a'), baseSha256: '' } });
    assert.equal(conflict.status, 409);
    assert.equal(conflict.body.data.payloadSha256, stored.body.data.payloadSha256);
    const login = await api(b.url, '/api/v1/vault/auth/login', { body: { username: 'SVEN', password: 'account-pass-1' } });
    assert.equal(login.status, 200);
  } finally {
    await Promise.all([a.stop(), b.stop()]);
    pg.stop();
  }
});
