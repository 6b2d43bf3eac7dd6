// The page is laid out by feature; modules may depend on each other in one
// direction only. Type-only imports count: they tie the modules together too.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const IMPORT_RE = /(?:^|\n)\s*(?:import|export)\b[^'"]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]|import\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g;

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(p);
    return e.name.endsWith('.ts') ? [p] : [];
  });
}

function importGraph() {
  const graph = new Map();
  for (const file of sourceFiles(SRC)) {
    const deps = [];
    for (const m of readFileSync(file, 'utf8').matchAll(IMPORT_RE)) {
      const base = resolve(dirname(file), m[1] ?? m[2]);
      const target = [base, `${base}.ts`].find((p) => p.endsWith('.ts') && existsSync(p));
      if (target) deps.push(target);
    }
    graph.set(file, deps);
  }
  return graph;
}

/** One cycle as a list of files, or null. */
function findCycle(graph) {
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') return [...stack.slice(stack.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    stack.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    if (!state.has(node)) {
      const found = visit(node);
      if (found) return found;
    }
  }
  return null;
}

test('page modules import each other without a circle', () => {
  const cycle = findCycle(importGraph());
  assert.equal(cycle && cycle.map((f) => relative(SRC, f)).join(' → '), null);
});

test('the cycle finder sees a circle through a type-only import', () => {
  const a = '/a.ts', b = '/b.ts', c = '/c.ts';
  assert.deepEqual(findCycle(new Map([[a, [b]], [b, [c]], [c, [a]]])), [a, b, c, a]);
  assert.equal(findCycle(new Map([[a, [b, c]], [b, [c]], [c, []]])), null);
  const typeOnly = "import type { X } from './b';\nexport { y } from \"../c\";\nconst m = import('./d');";
  assert.deepEqual([...typeOnly.matchAll(IMPORT_RE)].map((m) => m[1] ?? m[2]), ['./b', '../c', './d']);
});

test('no page module sits outside a feature folder', () => {
  const loose = readdirSync(SRC, { withFileTypes: true }).filter((e) => e.isFile() && e.name.endsWith('.ts'));
  assert.deepEqual(loose.map((e) => e.name), []);
});
