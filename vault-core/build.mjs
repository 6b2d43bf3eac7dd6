// Compiles the shared vault core into one dependency-free script that defines
// the global TessaryCore in a page and exports the same object under require().
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export async function buildCoreModule() {
  const result = await build({
    entryPoints: [join(here, 'src', 'index.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'TessaryCore',
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'none',
    write: false,
    // A frozen plain object: only the exported members, no bundler markers, nothing replaceable.
    footer: { js: "TessaryCore = Object.freeze({ ...TessaryCore });\nif (typeof module === 'object' && module.exports) module.exports = TessaryCore;" },
  });
  return result.outputFiles[0].text;
}
