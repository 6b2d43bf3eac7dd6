// Builds the page assets into one folder (default build/assets).
// Usage: node scripts/build-page.mjs [outDir]
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildCoreModule } from '../vault-core/build.mjs';
import { buildPageScript, buildStrengthWorkerScript } from '../page/build.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = resolve(process.argv[2] ?? join(root, 'build', 'assets'));
mkdirSync(outDir, { recursive: true });

function writeIfChanged(file, content) {
  try {
    if (readFileSync(file).equals(Buffer.from(content))) return;
  } catch { /* missing */ }
  writeFileSync(file, content);
}

writeIfChanged(join(outDir, 'tessary-core.js'), await buildCoreModule());

const template = readFileSync(join(root, 'page', 'src', 'index.html'), 'utf8');
const pageScript = await buildPageScript();
// A literal "</script" inside the bundle would end the inline script early; so would
// "<!--" followed later by "<script" (the parser then skips the real end tag).
// "\x3C" reads as "<" in strings and patterns alike.
const inlineScript = pageScript.replace(/<\/script/gi, '<\\/script').replace(/<!--/g, '\\x3C!--');
if (!template.includes('<!--PAGE_SCRIPT-->')) throw new Error('index.html lacks <!--PAGE_SCRIPT-->');
const { version } = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
writeIfChanged(join(outDir, 'index.html'), template
  .replace('{{APP_VERSION}}', version)
  .replace('<!--PAGE_SCRIPT-->', () => `<script>${inlineScript}</script>`));
writeIfChanged(join(outDir, 'strength-estimator.js'), await buildStrengthWorkerScript());

const tailwindOut = join(tmpdir(), `tessary-tailwind-${process.pid}.css`);
execFileSync(process.execPath, [
  join(root, 'node_modules', 'tailwindcss', 'lib', 'cli.js'),
  '-c', join(root, 'page', 'tailwind.config.cjs'),
  '-i', join(root, 'page', 'src', 'styles', 'tailwind.css'),
  '-o', tailwindOut, '--minify',
], { stdio: ['ignore', 'ignore', 'inherit'] });
writeIfChanged(join(outDir, 'tailwind_compiled.css'), readFileSync(tailwindOut));
rmSync(tailwindOut, { force: true });

writeIfChanged(join(outDir, 'lucide.min.js'), readFileSync(join(root, 'node_modules', 'lucide', 'dist', 'umd', 'lucide.min.js')));
for (const name of ['tools_plugin_styles.css', 'app-icon.svg', 'favicon-32.png']) {
  writeIfChanged(join(outDir, name), readFileSync(join(root, 'page', 'static', name)));
}
