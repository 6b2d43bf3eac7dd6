// Bundles the page script (page/src/app/main.ts and its modules) into one IIFE text.
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export async function buildPageScript() {
  const result = await build({
    entryPoints: [join(here, 'src', 'app', 'main.ts')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: true,
    charset: 'utf8',
    legalComments: 'none',
    write: false,
    loader: { '.json': 'json' },
  });
  return result.outputFiles[0].text;
}
