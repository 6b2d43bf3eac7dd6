// Loads the built shared core into globalThis.TessaryCore for page unit tests.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildCoreModule } from '../../vault-core/build.mjs';

export async function loadTessaryCore() {
  if (globalThis.TessaryCore) return globalThis.TessaryCore;
  const file = join(mkdtempSync(join(tmpdir(), 'tessary-core-')), 'tessary-core.cjs');
  writeFileSync(file, await buildCoreModule());
  globalThis.TessaryCore = createRequire(import.meta.url)(file);
  return globalThis.TessaryCore;
}
