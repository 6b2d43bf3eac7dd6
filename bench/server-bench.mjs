// Benchmark of tessary-server: requests per second, p50 and p99 at 50 concurrent
// clients for backup meta requests and for 1 MB backup stores, on SQLite and on
// PostgreSQL, with one and with two server instances. Beside them, measured in the
// same run: an empty-handler request on the same HTTP stack, and a 1 MB file write
// with fsync (one file per writer, in the same temporary folder as the data), by one
// writer and by 50. The store target compares one client's store with one writer's
// write (the cost of a store); the 50-client rows show how stores queue.
// Usage: node bench/server-bench.mjs   (needs build/server/tessary-server and tessary-server-loadgen)
//        SERVER_BENCH_SECONDS=10 (per measurement), SERVER_BENCH_CLIENTS=50
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { SERVER_BIN, registerAccount, startScratchPostgres, startServer } from '../server/tests/harness.mjs';

const LOADGEN = join(dirname(SERVER_BIN), 'tessary-server-loadgen');
const SECONDS = Number(process.env.SERVER_BENCH_SECONDS ?? 10);
const CLIENTS = Number(process.env.SERVER_BENCH_CLIENTS ?? 50);
const STORE_BYTES = 1 << 20;
const META_TARGET_PER_SECOND = 2000;
const STORE_TARGET_RATIO = 2;

for (const bin of [SERVER_BIN, LOADGEN]) {
  if (!existsSync(bin)) {
    console.error(`missing ${bin}; build it first (cmake --build build --target tessary-server tessary-server-loadgen)`);
    process.exit(2);
  }
}

const scratch = mkdtempSync(join(tmpdir(), 'tessary-server-bench-'));
const tokensFile = join(scratch, 'tokens');

function load(mode, { urls = [], extra = [], clients = CLIENTS } = {}) {
  const args = [mode, '--clients', String(clients), '--seconds', String(SECONDS), ...extra];
  for (const url of urls) args.push('--url', url);
  if (mode === 'meta' || mode === 'store') args.push('--tokens', tokensFile);
  return JSON.parse(execFileSync(LOADGEN, args, { encoding: 'utf8', maxBuffer: 1 << 20 }).trim().split('\n').at(-1));
}

async function startEmptyServer() {
  const child = spawn(LOADGEN, ['serve-empty'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((r) => createInterface({ input: child.stdout }).once('line', r));
  return { url: JSON.parse(line).url, stop: () => child.kill('SIGTERM') };
}

async function registerClients(url) {
  const tokens = [];
  for (let i = 0; i < CLIENTS; i += 2) {
    tokens.push(...await Promise.all([registerAccount(url, `bench${i}`), registerAccount(url, `bench${i + 1}`)]));
  }
  writeFileSync(tokensFile, tokens.slice(0, CLIENTS).join('\n'));
}

const rows = [];
const row = (name, r, note = '') => rows.push({ name, ...r, note });

// Baselines first, then each backend with one instance and then a second one.
const empty = await startEmptyServer();
const emptyRun = load('empty', { urls: [empty.url] });
empty.stop();
row('empty handler, same HTTP stack (baseline)', emptyRun);
const writeDir = join(scratch, 'writes');
execFileSync('mkdir', ['-p', writeDir]);
const writeOne = load('write', { clients: 1, extra: ['--dir', writeDir, '--bytes', String(STORE_BYTES)] });
row('1 MB file write + fsync, 1 writer (baseline)', writeOne);
const writeRun = load('write', { extra: ['--dir', writeDir, '--bytes', String(STORE_BYTES)] });
row(`1 MB file write + fsync, ${CLIENTS} writers (baseline)`, writeRun);

async function backend(label, database) {
  const flags = ['--no-access-log', '--login-failures', '100000'];
  const first = await startServer({ dataDir: database ? undefined : join(scratch, label), database, args: flags });
  const servers = [first];
  try {
    await registerClients(first.url);
    for (const instances of [1, 2]) {
      if (instances === 2) servers.push(await startServer({ dataDir: database ? undefined : join(scratch, label), database, args: flags }));
      const urls = servers.map((s) => s.url);
      const store = load('store', { urls, extra: ['--bytes', String(STORE_BYTES)] });
      const meta = load('meta', { urls });
      const where = `${label}, ${instances} instance${instances > 1 ? 's' : ''}`;
      row(`backup meta — ${where}`, meta,
        `${(meta.perSecond / emptyRun.perSecond * 100).toFixed(0)}% of empty; target ≥ ${META_TARGET_PER_SECOND}/s ${meta.perSecond >= META_TARGET_PER_SECOND ? 'met' : 'MISSED'}`);
      row(`1 MB store — ${where}`, store, `${(writeRun.perSecond / store.perSecond).toFixed(1)}× the time per op of ${CLIENTS} writers`);
      if (instances === 1) {
        const single = load('store', { urls, clients: 1, extra: ['--bytes', String(STORE_BYTES)] });
        const ratio = single.p50 / writeOne.p50;
        row(`1 MB store, 1 client — ${where}`, single,
          `p50 ${ratio.toFixed(2)}× one raw write; target ≤ ${STORE_TARGET_RATIO}× ${ratio <= STORE_TARGET_RATIO ? 'met' : 'MISSED'}`);
      }
    }
  } finally {
    await Promise.all(servers.map((s) => s.stop()));
  }
}

try {
  await backend('SQLite');
  const pg = startScratchPostgres();
  if (pg.conninfo) {
    try {
      await backend('PostgreSQL', pg.conninfo);
    } finally {
      pg.stop();
    }
  } else {
    console.log(`PostgreSQL rows left out: ${pg.skipReason}`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const pad = (s, n) => String(s).padEnd(n);
const num = (v, d = 1) => v.toFixed(d).padStart(9);
console.log(`\ntessary-server, ${CLIENTS} concurrent clients, ${SECONDS} s per row\n`);
console.log(`${pad('measurement', 50)} ${'req/s'.padStart(9)} ${'p50 ms'.padStart(9)} ${'p99 ms'.padStart(9)}  errors  note`);
for (const r of rows) {
  console.log(`${pad(r.name, 50)} ${num(r.perSecond)} ${num(r.p50, 2)} ${num(r.p99, 2)}  ${String(r.errors).padStart(6)}  ${r.note}`);
}
