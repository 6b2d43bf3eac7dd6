// Bundles the page script (page/src/app/main.ts and its modules) into one IIFE text.
// The strength estimator is bundled apart and embedded as text: the page starts
// it as a worker on first use, so start-up never parses or runs its dictionaries.
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const common = { bundle: true, format: 'iife', target: 'es2022', minify: true, charset: 'utf8', legalComments: 'none', write: false };

export async function buildStrengthWorkerScript() {
  const result = await build({ ...common, entryPoints: [join(here, 'src', 'audit', 'strength-worker.ts')] });
  return result.outputFiles[0].text;
}

export async function buildPageScript() {
  const workerScript = await buildStrengthWorkerScript();
  const result = await build({
    ...common,
    entryPoints: [join(here, 'src', 'app', 'main.ts')],
    loader: { '.json': 'json' },
    define: { __STRENGTH_WORKER_SOURCE__: JSON.stringify(workerScript) },
  });
  return result.outputFiles[0].text;
}
