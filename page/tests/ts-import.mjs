// Imports a page TypeScript module in node tests: bundles it with esbuild into
// a temporary ES module (JSON and sibling modules included).
import { build } from 'esbuild';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const outDir = mkdtempSync(join(tmpdir(), 'tessary-ts-'));
let counter = 0;

/** importTs('page/src/vault/model.ts') → the module's exports. */
export async function importTs(relativePath) {
  const result = await build({
    entryPoints: [join(ROOT, relativePath)],
    bundle: true, format: 'esm', platform: 'node', target: 'node20', write: false,
    loader: { '.json': 'json' },
  });
  const file = join(outDir, `m${counter++}.mjs`);
  writeFileSync(file, result.outputFiles[0].text);
  return import(pathToFileURL(file).href);
}
