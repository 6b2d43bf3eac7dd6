// Benchmark of the desktop window (Tessary_core, WebKitGTK) under a private Xvfb
// with a window manager, each figure beside a bare WebKitGTK window measured in
// the same run:
//   cold start — window mapped and page ready (unlock field focusable), fresh and
//                warm caches, on a quiet and on a busy machine (two spinning cores);
//   memory     — host + web + network processes (RSS and PSS), empty vault locked
//                and 10,000 items unlocked;
//   idle CPU   — share of one core over 30 s with nobody touching the window,
//                locked and unlocked.
// Usage: node bench/window-bench.mjs   (needs build/core/Tessary_core and tessary-bare-window)
//        BENCH_RUNS=5 BENCH_IDLE_S=10 node bench/window-bench.mjs   (quicker, rougher)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Worker } from 'node:worker_threads';
import { BUILD_DIR } from '../page/e2e/harness.mjs';
import { CORE, processTree, startDisplay, startWindow, windowEnv } from '../page/e2e-window/harness.mjs';
import { loadTessaryCore } from '../page/tests/core-loader.mjs';

const BARE = join(BUILD_DIR, 'core', 'tessary-bare-window');
const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const IDLE_MS = Number(process.env.BENCH_IDLE_S ?? 30) * 1000;
const ITEMS = 10000;
const PASSWORD = 'Bench-master-2025-xyz';
const MAPPED_TARGET_MS = 400;
const READY_TARGET_RATIO = 1.3;
const MEMORY_TARGET_MB = 300;
const IDLE_TARGET_PERCENT = 2;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

for (const binary of [CORE, BARE]) {
  if (!existsSync(binary)) {
    console.error(`missing ${binary}; build it first (cmake --build build)`);
    process.exit(2);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const max = (xs) => Math.max(...xs);

// ---- process figures --------------------------------------------------------------

function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch { /* ended */ }
  }
  return ticks;
}

/** Per process: name, RSS and PSS in MiB. */
function memory(pids) {
  return pids.map((pid) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      return { name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), rss: kib('Rss') / 1024, pss: kib('Pss') / 1024 };
    } catch { return null; }
  }).filter(Boolean);
}
const total = (rows, key) => rows.reduce((sum, r) => sum + r[key], 0);

// ---- one start under the probe -------------------------------------------------------

/** Starts a program with the start-up probe; resolves with its timings, then `hold` runs before it is ended. */
async function probedStart(binary, env, hold) {
  const t0 = performance.now();
  const child = spawn(binary, [], { env: { ...env, TESSARY_STARTUP_PROBE: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  const times = {};
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const what = /^startup-probe: (\w+)/.exec(line)?.[1];
      if (!what) return;
      times[what] = performance.now() - t0;
      if (what === 'ready') resolve();
      if (what === 'error') reject(new Error(line));
    });
    child.once('exit', (code) => reject(new Error(`${binary} exited (${code}) before it was ready`)));
  });
  const timeout = sleep(120000).then(() => { throw new Error(`${binary} not ready after 120 s`); });
  try {
    await Promise.race([ready, timeout]);
    if (hold) times.held = await hold(child.pid);
  } finally {
    const tree = processTree(child.pid);
    const exited = new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    child.kill('SIGTERM');
    await exited;
    for (const pid of tree.slice(1)) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
    for (let i = 0; i < 50 && tree.some((pid) => existsSync(`/proc/${pid}/stat`) && !/\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))); i++) await sleep(100);
  }
  return times;
}

const scratchEnv = (display, root) => windowEnv(root, display.display);

async function coldStarts(display, binary, { fresh }) {
  const results = [];
  const warmRoot = mkdtempSync(join(tmpdir(), 'tessary-bench-warm-'));
  try {
    if (!fresh) await probedStart(binary, scratchEnv(display, warmRoot)); // fills the caches
    for (let i = 0; i < RUNS; i++) {
      const root = fresh ? mkdtempSync(join(tmpdir(), 'tessary-bench-fresh-')) : warmRoot;
      try {
        results.push(await probedStart(binary, scratchEnv(display, root)));
      } finally {
        if (fresh) rmSync(root, { recursive: true, force: true });
      }
      await sleep(300);
    }
  } finally {
    rmSync(warmRoot, { recursive: true, force: true });
  }
  return { mapped: results.map((r) => r.mapped), ready: results.map((r) => r.ready) };
}

/** Two threads spinning for as long as `work` runs: a busy machine. */
async function whileBusy(work) {
  const spin = 'const end = Date.now() + 1e9; let x = 0; while (Date.now() < end) x += Math.sqrt(x + 1);';
  const workers = [new Worker(spin, { eval: true }), new Worker(spin, { eval: true })];
  try {
    return await work();
  } finally {
    await Promise.all(workers.map((w) => w.terminate()));
  }
}

async function idlePercent(pid) {
  const tree = processTree(pid);
  const before = cpuTicks(tree);
  await sleep(IDLE_MS);
  return ((cpuTicks(processTree(pid)) - before) / TICKS_PER_SECOND / (IDLE_MS / 1000)) * 100;
}

async function writeVault(exeDir) {
  const core = await loadTessaryCore();
  const items = Array.from({ length: ITEMS }, (_, i) => ({
    id: `bench-${i}`, type: 'login', title: `站点 ${i} Site`, username: `user${i}@example.com`, password: `Pw-${i}-${(i * 7919) % 10007}`,
    url: `https://site${i}.example.com/login`, notes: i % 3 ? '' : `备注 ${i}`, updatedAt: new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString(),
    fields: { url: `https://site${i}.example.com/login`, username: `user${i}@example.com`, password: `Pw-${i}-${(i * 7919) % 10007}` },
  }));
  const envelope = await core.encryptJson(core.createVaultDocument(items, [], {}), PASSWORD);
  mkdirSync(join(exeDir, 'Tessary-data'), { recursive: true });
  writeFileSync(join(exeDir, 'Tessary-data', 'vault_items.json'), JSON.stringify(envelope));
}

// ---- run -------------------------------------------------------------------------------

const display = await startDisplay();
const rows = [];
const notes = [];
try {
  // Cold start.
  const starts = {
    tessaryFresh: await coldStarts(display, CORE, { fresh: true }),
    tessaryWarm: await coldStarts(display, CORE, { fresh: false }),
    bare: await coldStarts(display, BARE, { fresh: true }),
  };
  const busy = await whileBusy(async () => ({
    tessary: await coldStarts(display, CORE, { fresh: false }),
    bare: await coldStarts(display, BARE, { fresh: true }),
  }));

  // Memory and idle CPU: locked on an empty vault, under the probe (no automation)...
  const lockedRoot = mkdtempSync(join(tmpdir(), 'tessary-bench-locked-'));
  let locked;
  let bareFigures;
  try {
    locked = (await probedStart(CORE, scratchEnv(display, lockedRoot), async (pid) => {
      await sleep(3000);
      return { memory: memory(processTree(pid)), idle: await idlePercent(pid) };
    })).held;
    bareFigures = (await probedStart(BARE, scratchEnv(display, lockedRoot), async (pid) => {
      await sleep(3000);
      return { memory: memory(processTree(pid)), idle: await idlePercent(pid) };
    })).held;
  } finally {
    rmSync(lockedRoot, { recursive: true, force: true });
  }
  // ...and with 10,000 items unlocked, through the WebKitGTK lane.
  const app = await startWindow({ display, prepare: writeVault });
  let unlocked;
  try {
    const { page } = app;
    await page.waitForFunction(() => document.getElementById('gate-submit')?.textContent?.includes('解锁'), null, { timeout: 60000 });
    await page.fill('#gate-pass', PASSWORD);
    await page.click('#gate-submit');
    await page.waitForSelector('#desktop-gate', { state: 'hidden', timeout: 180000 });
    const shown = Number(await page.textContent('#vaultListCount'));
    if (shown !== ITEMS) throw new Error(`list shows ${shown} items, expected ${ITEMS}`);
    await sleep(5000);
    unlocked = { memory: memory(processTree(app.pid)), idle: await idlePercent(app.pid) };
  } finally {
    await app.stop();
  }

  // ---- tables ----
  const ms = (v) => `${Math.round(v)} ms`;
  const startRow = (label, s) => [label, ms(median(s.mapped)), ms(max(s.mapped)), ms(median(s.ready)), ms(max(s.ready))];
  const startTable = [
    startRow('Tessary, fresh caches', starts.tessaryFresh),
    startRow('Tessary, warm caches', starts.tessaryWarm),
    startRow('bare WebKitGTK window (baseline)', starts.bare),
    startRow('busy machine: Tessary, warm caches', busy.tessary),
    startRow('busy machine: bare window (baseline)', busy.bare),
  ];
  printTable(`Cold start under Xvfb + openbox, ${RUNS} runs each (ready = unlock field focusable; bare: page painted)`,
    ['start', 'mapped (median)', 'mapped (max)', 'ready (median)', 'ready (max)'], startTable);
  for (const [label, t, b] of [['quiet', starts.tessaryWarm, starts.bare], ['busy', busy.tessary, busy.bare]]) {
    const ratio = median(t.ready) / median(b.ready);
    const mapped = median(t.mapped);
    notes.push(`${label}: mapped ${ms(mapped)} (target ≤ ${MAPPED_TARGET_MS} ms) — ${mapped <= MAPPED_TARGET_MS ? 'met' : 'MISSED'}; ` +
      `ready ${ratio.toFixed(2)}× the bare window's paint (target ≤ ${READY_TARGET_RATIO}×) — ${ratio <= READY_TARGET_RATIO ? 'met' : 'MISSED'}; ` +
      `the bare window itself maps after ${ms(median(b.mapped))}`);
  }

  const mb = (v) => `${v.toFixed(0)} MB`;
  const byName = (m, name) => m.filter((r) => r.name.startsWith(name));
  const memRow = (label, m) => [label, mb(total(m, 'rss')), mb(total(m, 'pss')),
    mb(total(byName(m, 'Tessary_core').concat(byName(m, 'tessary-bare'), byName(m, 'MiniBrowser')), 'pss')),
    mb(total(byName(m, 'WebKitWebProces'), 'pss')), mb(total(byName(m, 'WebKitNetworkPr'), 'pss')), String(m.length)];
  printTable('Memory: the program and its WebKit processes (PSS counts shared pages once)',
    ['state', 'RSS total', 'PSS total', 'host PSS', 'web PSS', 'network PSS', 'processes'],
    [memRow('bare WebKitGTK window (baseline)', bareFigures.memory), memRow('Tessary, empty vault, locked', locked.memory),
      memRow(`Tessary, ${ITEMS.toLocaleString('en')} items unlocked`, unlocked.memory)]);
  const unlockedPss = total(unlocked.memory, 'pss');
  notes.push(`memory with ${ITEMS.toLocaleString('en')} items open: ${mb(unlockedPss)} PSS, ${mb(total(unlocked.memory, 'rss'))} RSS (target ≤ ${MEMORY_TARGET_MB} MB) — ` +
    `${unlockedPss <= MEMORY_TARGET_MB ? 'met (PSS)' : 'MISSED'}; the bare window alone: ${mb(total(bareFigures.memory, 'pss'))} PSS`);

  const pct = (v) => `${v.toFixed(1)} %`;
  printTable(`Idle CPU over ${IDLE_MS / 1000} s, share of one core, all processes of the program`,
    ['state', 'idle CPU'],
    [['bare WebKitGTK window (baseline)', pct(bareFigures.idle)], ['Tessary, locked', pct(locked.idle)],
      [`Tessary, ${ITEMS.toLocaleString('en')} items unlocked`, pct(unlocked.idle)]]);
  const idleWorst = Math.max(locked.idle, unlocked.idle);
  notes.push(`idle: ${pct(idleWorst)} at worst (target ≤ ${IDLE_TARGET_PERCENT} %) — ${idleWorst <= IDLE_TARGET_PERCENT ? 'met' : 'MISSED'}`);
  console.log();
  for (const n of notes) console.log(n);
} finally {
  await display.stop();
}

function printTable(title, head, table) {
  const widths = head.map((h, i) => Math.max(h.length, ...table.map((r) => r[i].length)));
  const line = (cells) => `| ${cells.map((c, i) => (i ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join(' | ')} |`;
  console.log(`\n## ${title}\n`);
  console.log(line(head));
  console.log(`|${widths.map((w, i) => (i ? '-'.repeat(w + 1) + ':' : '-'.repeat(w + 2))).join('|')}|`);
  for (const r of table) console.log(line(r));
}
