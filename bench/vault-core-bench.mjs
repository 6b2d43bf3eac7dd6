// Benchmark of the shared vault core: merge of two 10,000-item documents, fingerprint of one,
// and the canonical-text step against the reference RFC 8785 package, timed in the same run.
// Usage: node bench/vault-core-bench.mjs [items]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import canonicalize from 'canonicalize';
import { buildCoreModule } from '../vault-core/build.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ITEMS = Number(process.argv[2]) || 10000;
const RUNS = 21;
const MERGE_TARGET_MS = 150;
const CANON_TARGET_RATIO = 1.0;

const dir = mkdtempSync(join(tmpdir(), 'tessary-core-bench-'));
const corePath = join(dir, 'tessary-core.js');
writeFileSync(corePath, await buildCoreModule());
const core = createRequire(import.meta.url)(corePath);
// The canonical-text routine is internal to the shipped script; bundle the same source on its own.
const canonBundle = await build({
  entryPoints: [join(root, 'vault-core', 'src', 'canonical.ts')],
  bundle: true, format: 'esm', write: false, target: 'es2022',
});
const canonPath = join(dir, 'canonical.mjs');
writeFileSync(canonPath, canonBundle.outputFiles[0].text);
const { stableStringify } = await import(canonPath);

// Deterministic pseudo-random data so runs are comparable.
let seed = 0x9e3779b9;
function rnd() {
  seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
}
function word(n) {
  const a = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let s = '';
  for (let i = 0; i < n; i++) s += a[Math.floor(rnd() * a.length)];
  return s;
}
const base = Date.UTC(2025, 0, 1);
function iso(offsetMin) { return new Date(base + offsetMin * 60000).toISOString(); }

function makeItem(i) {
  const user = `user${i}@${word(6)}.com`;
  const password = word(16);
  const url = `https://${word(8)}.example.com/login`;
  return {
    id: `item_${i.toString(36)}_${word(12)}`,
    category: 'web',
    title: `站点 ${i} ${word(5)}`,
    username: user,
    password,
    url,
    totpKey: i % 5 === 0 ? word(32).toUpperCase() : '',
    notes: i % 3 === 0 ? `备注 ${word(40)}` : '',
    passwordHistory: i % 4 === 0 ? [{ password: word(12), changedAt: '2024-05-06 07:08' }] : [],
    updatedAt: iso(i),
    type: 'login',
    vault: ['personal', 'work', 'family', 'ops'][i % 4],
    isFavorite: i % 7 === 0,
    totpDisabled: false,
    fields: { url, username: user, password, totp: '' },
    customFields: i % 6 === 0 ? [{ label: '安全问题', value: word(10) }] : [],
    tags: i % 2 === 0 ? ['常用', word(4)] : [],
    isDeleted: false,
    deletedAt: '',
  };
}

function makeDocs(n) {
  const shared = Math.floor(n * 0.9);
  const own = n - shared;
  const common = [];
  for (let i = 0; i < shared; i++) common.push(makeItem(i));
  const local = common.map((it) => ({ ...it }));
  const remote = common.map((it, i) => {
    if (i % 10 === 1) return { ...it, password: word(16), updatedAt: iso(i + 100000) }; // edited elsewhere later
    if (i % 10 === 2) return { ...it, title: it.title + ' v2' }; // same time, different content
    if (i % 50 === 3) return { id: it.id, tombstone: true, updatedAt: iso(i + 100000) };
    return { ...it };
  });
  for (let i = 0; i < own; i++) local.push(makeItem(shared + i));
  for (let i = 0; i < own; i++) remote.push(makeItem(shared + own + i));
  const presets = (side) => Array.from({ length: 50 }, (_, i) => ({
    id: `idp_email_${i}`, type: 'email', value: `p${i}@x.com`, label: side, isDefault: i === 0, updatedAt: iso(i),
  }));
  const extras = (t) => ({
    spaces: { updatedAt: iso(t), list: [{ id: 'work', name: '公司', updatedAt: iso(t) }], deleted: {} },
    desktop: { updatedAt: iso(t), customVaults: [], customItemTypes: [], deletedSpaceIds: [] },
  });
  return {
    local: { format: 'tessary-vault', version: 1, updatedAt: iso(0), items: local, identityPresets: presets('l'), extras: extras(1) },
    remote: { format: 'tessary-vault', version: 1, updatedAt: iso(0), items: remote, identityPresets: presets('r'), extras: extras(2) },
  };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function time(fn) {
  for (let i = 0; i < 3; i++) await fn(); // warm-up
  const t = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await fn();
    t.push(performance.now() - start);
  }
  return median(t);
}

const { local, remote } = makeDocs(ITEMS);
const now = base + 200000 * 60000;
let merged;
const mergeMs = await time(() => { merged = core.mergeVaultDocuments(local, remote, now); });
const fingerprintMs = await time(() => core.fingerprint(local));

// The canonical-text step of the fingerprint, on the same object for both implementations.
const sortById = (l) => [...l].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
const fpObject = { items: sortById(local.items), identityPresets: sortById(local.identityPresets), extras: local.extras };
const ours = stableStringify(fpObject);
const theirs = canonicalize(fpObject);
if (ours !== theirs) throw new Error('canonical texts differ from the reference');
const oursMs = await time(() => stableStringify(fpObject));
const refMs = await time(() => canonicalize(fpObject));
const ratio = oursMs / refMs;

rmSync(dir, { recursive: true, force: true });

const rows = [
  ['mergeVaultDocuments (2 × ' + ITEMS + ' items)', mergeMs, `< ${MERGE_TARGET_MS} ms`, mergeMs < MERGE_TARGET_MS],
  ['fingerprint (' + ITEMS + ' items)', fingerprintMs, '', null],
  ['canonical text, ours', oursMs, '', null],
  ['canonical text, reference (canonicalize)', refMs, '', null],
];
console.log(`vault core benchmark — median of ${RUNS} runs, ${(ours.length / 1e6).toFixed(2)} MB canonical text, ${merged.items.length} merged records`);
console.log('| step | ms | target | met |');
console.log('|---|---:|---|---|');
for (const [name, ms, target, ok] of rows) {
  console.log(`| ${name} | ${ms.toFixed(1)} | ${target} | ${ok === null ? '' : ok ? 'yes' : 'NO'} |`);
}
console.log(`| canonical ratio (ours / reference) | ${ratio.toFixed(2)} | ≤ ${CANON_TARGET_RATIO.toFixed(1)} | ${ratio <= CANON_TARGET_RATIO ? 'yes' : 'NO'} |`);
