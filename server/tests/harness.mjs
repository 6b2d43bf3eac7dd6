// Starts tessary-server (SQLite in a scratch folder, or a scratch PostgreSQL) for
// node tests, browser tests and benchmarks. Only loopback addresses, free ports.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import http from 'node:http';
import https from 'node:https';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD_DIR = process.env.TESSARY_BUILD_DIR ?? join(ROOT, 'build');
export const SERVER_BIN = join(BUILD_DIR, 'server', 'tessary-server');
const SCRATCH_PG = join(ROOT, 'server', 'tests', 'scratch-postgres.sh');

/**
 * Starts one server. Options: dataDir (default: a new scratch folder), database
 * (PostgreSQL connection string), args (more flags; unless given, the cheaper
 * password hash and limits no test run reaches). Resolves once it printed its address.
 */
export async function startServer({ dataDir, database, args = [], quiet = true } = {}) {
  const scratch = dataDir ? null : mkdtempSync(join(tmpdir(), 'tessary-server-'));
  const dir = dataDir ?? scratch;
  const flags = ['--data-dir', dir, '--port', '0'];
  if (database) flags.push('--database', database);
  if (!args.includes('--password-hash')) flags.push('--password-hash', 'interactive');
  if (!args.includes('--login-failures')) flags.push('--login-failures', '1000');
  if (!args.includes('--registrations-per-hour')) flags.push('--registrations-per-hour', '100000');
  flags.push(...args);
  const child = spawn(SERVER_BIN, flags, { stdio: ['ignore', 'pipe', 'pipe'] });
  const logs = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const firstLine = await new Promise((resolveLine, reject) => {
    lines.once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`tessary-server exited early (${code}): ${stderr}`)));
  });
  lines.on('line', (line) => { if (!quiet || logs.length < 10000) logs.push(line); });
  const { url } = JSON.parse(firstLine);
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  return {
    url, dir, child, logs, firstLine,
    stderr: () => stderr,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      if (scratch) rmSync(scratch, { recursive: true, force: true });
      return result;
    },
  };
}

/** A scratch PostgreSQL, or null (with the reason in `skipReason`) when it is not installed. */
export function startScratchPostgres() {
  const info = join(mkdtempSync(join(tmpdir(), 'tessary-pginfo-')), 'conninfo');
  const said = execFileSync('bash', [SCRATCH_PG, 'start', info], { encoding: 'utf8' });
  if (!existsSync(info)) return { conninfo: null, skipReason: said.trim(), stop() {} };
  const conninfo = readFileSync(info, 'utf8').split('\n')[0];
  return {
    conninfo,
    skipReason: '',
    stop() {
      execFileSync('bash', [SCRATCH_PG, 'stop', info]);
      rmSync(dirname(info), { recursive: true, force: true });
    },
  };
}

/**
 * JSON request against a server; answers { status, body, headers } (body parsed, or
 * null). Without `agent` the connection closes after the answer, so a server stops
 * at once instead of waiting for idle connections; pass a keep-alive http.Agent
 * to reuse connections.
 */
export function api(url, path, { method, body, token, agent = false, ca } = {}) {
  const target = new URL(path, url);
  const text = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
  const headers = {};
  if (text !== undefined) {
    headers['Content-Type'] = 'application/json';
    headers['Content-Length'] = Buffer.byteLength(text);
  }
  if (token) headers.Authorization = `Bearer ${token}`;
  const client = target.protocol === 'https:' ? https : http;
  return new Promise((resolveAnswer, reject) => {
    const req = client.request(target, { method: method ?? (text === undefined ? 'GET' : 'POST'), headers, agent, ca }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => {
        let parsed = null;
        try { parsed = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { parsed = null; }
        resolveAnswer({ status: res.statusCode, body: parsed, headers: res.headers });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(text);
  });
}

/** Registers an account and answers its token. */
export async function registerAccount(url, username, password = 'account-pass-1') {
  const r = await api(url, '/api/v1/vault/auth/register', { body: { username, password, email: '', nickname: '', phone: '' } });
  if (r.status !== 200) throw new Error(`register ${username}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body.data.token;
}
