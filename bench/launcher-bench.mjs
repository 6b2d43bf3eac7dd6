// Benchmark of the launcher: how long `Tessary` takes to get the core running,
// beside a bare fork+exec of the same installed core, timed in the same run.
// Each core runs without a display, so it exits right after loading; a case
// ends when the core has exited (the launcher's and the core's output pipes
// close), and the launcher's share is the difference of the two medians. Loading
// the core's libraries dominates both and varies with the machine's load, so the
// launcher's own time is also shown against a bare fork+exec of `true`.
// Usage: node bench/launcher-bench.mjs [build-dir] [runs]
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = resolve(root, process.argv[2] || 'build');
const RUNS = Number(process.argv[3]) || 31;
const FIRST_RUNS = 5;
const SHARE_TARGET_MS = 50;

const work = mkdtempSync(join(tmpdir(), 'tessary-launcher-bench-'));
const portable = join(work, 'portable');
mkdirSync(portable);
const launcher = join(portable, 'Tessary');
copyFileSync(join(buildDir, 'launcher', 'Tessary'), launcher);

function envWith(dataHome) {
  const env = { ...process.env, HOME: join(work, 'home'), XDG_DATA_HOME: dataHome, NO_AT_BRIDGE: '1' };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QUINTEL_EXE_DIR', 'QUINTEL_LAUNCHER_EXE']) delete env[name];
  return env;
}

// Milliseconds until the program and everything it started with its output have
// finished, and until the program itself exited.
function timeRun(file, env) {
  return new Promise((resolvePromise, reject) => {
    const start = process.hrtime.bigint();
    let exitedAt = null;
    const child = spawn(file, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.resume();
    child.stderr.resume();
    child.on('error', reject);
    child.on('exit', () => { exitedAt = process.hrtime.bigint(); });
    child.on('close', () => {
      const end = process.hrtime.bigint();
      resolvePromise({ total: Number(end - start) / 1e6, own: Number((exitedAt ?? end) - start) / 1e6 });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

// First runs: an empty install folder each time, so the core is written.
const firstRuns = [];
for (let i = 0; i < FIRST_RUNS; i++) {
  const dataHome = join(work, `first-${i}`);
  firstRuns.push((await timeRun(launcher, envWith(dataHome))).total);
  rmSync(dataHome, { recursive: true, force: true });
}

// Later runs: install once, then alternate the bare start and the launcher.
const dataHome = join(work, 'data');
await timeRun(launcher, envWith(dataHome));
const bin = join(dataHome, 'Quintel', 'bin');
const core = join(bin, readdirSync(bin).find((name) => name.startsWith('Tessary_core_v')));
const bare = [];
const launched = [];
const launcherAlone = [];
const trivial = [];
for (let i = 0; i < RUNS; i++) {
  trivial.push((await timeRun('/bin/true', envWith(dataHome))).total);
  bare.push((await timeRun(core, envWith(dataHome))).total);
  const run = await timeRun(launcher, envWith(dataHome));
  launched.push(run.total);
  launcherAlone.push(run.own);
}
rmSync(work, { recursive: true, force: true });

const share = median(launched) - median(bare);
const ownWork = median(launcherAlone) - median(trivial);
const rows = [
  ['bare fork+exec of the installed core, until it exits', median(bare), p90(bare), ''],
  ['launcher, core unchanged: until the core exits', median(launched), p90(launched), ''],
  ['  launcher\'s share (difference of medians)', share, null, `≤ ${SHARE_TARGET_MS} ms: ${share <= SHARE_TARGET_MS ? 'met' : 'MISSED'}`],
  ['  launcher process alone, until it exits', median(launcherAlone), p90(launcherAlone), ''],
  ['  bare fork+exec of /bin/true, until it exits', median(trivial), p90(trivial), ''],
  ['  launcher\'s own work (difference of medians)', ownWork, null, `≤ ${SHARE_TARGET_MS} ms: ${ownWork <= SHARE_TARGET_MS ? 'met' : 'MISSED'}`],
  ['launcher, first run (writes the core): until the core exits', median(firstRuns), p90(firstRuns), ''],
];
const fmt = (x) => (x === null ? '' : x.toFixed(1));
console.log(`launcher benchmark: ${RUNS} runs (first run: ${FIRST_RUNS}), milliseconds; load average ${loadavg()[0].toFixed(1)}`);
console.log(`${'case'.padEnd(64)} ${'median'.padStart(8)} ${'p90'.padStart(8)}  target`);
for (const [name, med, high, target] of rows) {
  console.log(`${name.padEnd(64)} ${fmt(med).padStart(8)} ${fmt(high).padStart(8)}  ${target}`);
}
