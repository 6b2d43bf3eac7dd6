// Benchmark of the extension bridge: poll round trips (one connection each, as
// the extension makes them) at 200 polls per second for 10 s, with one pending
// hand-off, p50 and p99. Beside it, measured in the same run and the same way: a
// bare Node HTTP server answering a body of the same size on loopback.
// Usage: node bench/bridge-bench.mjs   (needs build/core/tessary-webhost)
//        BRIDGE_BENCH_SECONDS=10 BRIDGE_BENCH_RATE=200
import { createServer, request } from 'node:http';
import { existsSync } from 'node:fs';
import { startHost, WEBHOST } from '../page/e2e/harness.mjs';

const SECONDS = Number(process.env.BRIDGE_BENCH_SECONDS ?? 10);
const RATE = Number(process.env.BRIDGE_BENCH_RATE ?? 200);
const TARGET_P99_MS = 2;
const ORIGIN = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop';

if (!existsSync(WEBHOST)) {
  console.error(`missing ${WEBHOST}; build it first (cmake --build build --target tessary-webhost)`);
  process.exit(2);
}

function roundTrip(url) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const req = request(url, { agent: false, headers: { Origin: ORIGIN } }, (res) => {
      res.resume();
      res.on('end', () => resolve(Number(process.hrtime.bigint() - start) / 1e6));
    });
    req.on('error', reject);
    req.end();
  });
}

async function measure(url) {
  const times = [];
  let errors = 0;
  const pending = [];
  const interval = 1000 / RATE;
  const began = performance.now();
  for (let i = 0; i < SECONDS * RATE; i++) {
    const due = began + i * interval;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    pending.push(roundTrip(url).then((ms) => times.push(ms), () => { errors++; }));
  }
  await Promise.all(pending);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { count: times.length, errors, p50: at(0.5), p99: at(0.99), rate: times.length / ((performance.now() - began) / 1000) };
}

const host = await startHost();
try {
  await host.invoke('dispatch_extension_handoff', { url: 'https://www.example.com/login', username: 'bench@example.com', password: 'Bench-Pass-123' });
  const pollUrl = `${host.bridgeUrl}/api/tq-bridge/poll?extVer=bench`;
  const sample = await (await fetch(pollUrl, { headers: { Origin: ORIGIN } })).text();
  const baseline = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', Connection: 'close' });
    res.end(sample);
  });
  await new Promise((r) => baseline.listen(0, '127.0.0.1', r));
  const rows = [
    ['bridge poll (tessary)', await measure(pollUrl)],
    ['baseline: bare Node HTTP server', await measure(`http://127.0.0.1:${baseline.address().port}/`)],
  ];
  baseline.close();
  const num = (v, d = 2) => v.toFixed(d).padStart(9);
  console.log(`\nextension bridge, ${RATE} polls/s for ${SECONDS} s, one connection per poll, ${sample.length}-byte answer\n`);
  console.log(`${'measurement'.padEnd(34)} ${'polls'.padStart(7)} ${'per s'.padStart(9)} ${'p50 ms'.padStart(9)} ${'p99 ms'.padStart(9)}  errors`);
  for (const [name, r] of rows) {
    console.log(`${name.padEnd(34)} ${String(r.count).padStart(7)} ${num(r.rate, 1)} ${num(r.p50)} ${num(r.p99)}  ${String(r.errors).padStart(6)}`);
  }
  const bridge = rows[0][1];
  console.log(`\ntarget: bridge p99 <= ${TARGET_P99_MS} ms: ${bridge.p99 <= TARGET_P99_MS ? 'met' : 'NOT met'} (${bridge.p99.toFixed(2)} ms)`);
} finally {
  await host.stop();
}
