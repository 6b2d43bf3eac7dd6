// Bundles the page script (page/src/app/main.ts and its modules) into one IIFE text,
// with the import's reading worker inside it as text, and the strength estimator
// apart from it: a page asset of its own that the page fetches and starts as a worker
// on first use, so start-up never loads or parses its dictionaries.
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPluginCentre } from '../plugins/build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// TESSARY_PAGE_MINIFY=0 keeps names and lines, for readable CPU profiles.
const minify = process.env.TESSARY_PAGE_MINIFY !== '0';
const common = { bundle: true, format: 'iife', target: 'es2022', minify, charset: 'utf8', legalComments: 'none', write: false };

export async function buildStrengthWorkerScript() {
  const result = await build({ ...common, entryPoints: [join(here, 'src', 'audit', 'strength-worker.ts')] });
  return result.outputFiles[0].text;
}

/** The import's reading worker: small, so it travels inside the page script as text. */
export async function buildImportWorkerScript() {
  const result = await build({ ...common, entryPoints: [join(here, 'src', 'transfer', 'import-worker.ts')] });
  return result.outputFiles[0].text;
}

export async function buildPageScript() {
  // The built-in plug-in catalogue is exactly what our plug-in centre publishes.
  const { catalog } = await buildPluginCentre();
  const importWorker = await buildImportWorkerScript();
  const result = await build({
    ...common,
    entryPoints: [join(here, 'src', 'app', 'main.ts')],
    loader: { '.json': 'json', '.css': 'text' },
    // The official sync server (also the update feed and install ping) and website, build
    // settings (CMake TESSARY_OFFICIAL_SYNC_BASE and TESSARY_OFFICIAL_WEBSITE).
    define: {
      __TESSARY_PLUGIN_CATALOG__: JSON.stringify(catalog),
      __TESSARY_IMPORT_WORKER__: JSON.stringify(importWorker),
      ...(process.env.TESSARY_BUILD_OFFICIAL_SYNC_BASE
        ? { __TESSARY_OFFICIAL_SYNC_BASE__: JSON.stringify(process.env.TESSARY_BUILD_OFFICIAL_SYNC_BASE) }
        : {}),
      ...(process.env.TESSARY_BUILD_OFFICIAL_WEBSITE
        ? { __TESSARY_OFFICIAL_WEBSITE__: JSON.stringify(process.env.TESSARY_BUILD_OFFICIAL_WEBSITE) }
        : {}),
    },
  });
  return result.outputFiles[0].text;
}
