// Builds the browser extension into a folder (default build/extension/unpacked)
// and packs it as build/extension/tessary-extension.zip, ready to install.
// Usage: node extension/build.mjs [outDir]
import { build } from 'esbuild';
import JSZip from 'jszip';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const outDir = resolve(process.argv[2] ?? join(root, 'build', 'extension'));
const unpacked = join(outDir, 'unpacked');
// The extension carries the app's release number; Chromium wants digits and dots only.
const version = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).version.replace(/[^0-9.].*$/, '');

rmSync(unpacked, { recursive: true, force: true });
mkdirSync(unpacked, { recursive: true });
await build({
  entryPoints: ['background', 'content', 'popup'].map((name) => join(here, 'src', `${name}.ts`)),
  outdir: unpacked, bundle: true, format: 'iife', target: 'es2022', minify: true, charset: 'utf8', legalComments: 'none',
});
const manifest = JSON.parse(readFileSync(join(here, 'static', 'manifest.json'), 'utf8'));
manifest.version = version;
writeFileSync(join(unpacked, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
writeFileSync(join(unpacked, 'popup.html'), readFileSync(join(here, 'static', 'popup.html')));

const zip = new JSZip();
// Fixed dates, so the same sources give the same archive.
for (const name of readdirSync(unpacked).sort()) zip.file(name, readFileSync(join(unpacked, name)), { date: new Date(Date.UTC(2020, 0, 1)) });
writeFileSync(join(outDir, 'tessary-extension.zip'), await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }));
console.log(`extension ${version} → ${join(outDir, 'tessary-extension.zip')}`);
