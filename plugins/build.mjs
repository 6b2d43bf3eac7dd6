// Builds our plug-in centre: one package per tool (its code bundled with the
// libraries it uses), the all-plug-ins pack, the two runtimes, catalog.json with
// measured sizes and the centre's web page. `node plugins/build.mjs OUT_DIR`
// writes them; the page build takes the catalogue from buildPluginCentre().
import { build } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CATEGORIES, TOOLS } from './catalog.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

export const PACK_FILE = 'Tessary-all-plugins-pack.tqplugin.json';
export const RUNTIME_FILES = { pdflib: 'pdf-lib.min.js', jsqr: 'jsqr.min.js' };
const VERSION = '1.0.0';

function runtimeTexts() {
  return {
    pdflib: readFileSync(require.resolve('pdf-lib/dist/pdf-lib.min.js'), 'utf8'),
    jsqr: readFileSync(require.resolve('jsqr/dist/jsQR.js'), 'utf8'),
  };
}

const catLabel = (id) => CATEGORIES.find((c) => c.id === id)?.label ?? id;

async function toolCode(tool) {
  const meta = { id: tool.id, name: tool.name, icon: tool.icon, category: catLabel(tool.cat_id), desc: tool.desc };
  const result = await build({
    stdin: {
      contents: `import { render } from './tools/${tool.id}.js';\nwindow.TessaryRegisterPlugin({ ...${JSON.stringify(meta)}, render });\n`,
      resolveDir: here,
      loader: 'js',
    },
    bundle: true, format: 'iife', target: 'es2022', minify: true, charset: 'utf8', legalComments: 'none', write: false,
    // qrcode's browser build has no use for these Node modules.
    define: { 'process.env.NODE_ENV': '"production"' },
  });
  return result.outputFiles[0].text;
}

const sizeLabel = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

export async function buildPluginCentre() {
  const runtimes = runtimeTexts();
  const files = new Map();
  const catalog = [];
  const packPlugins = [];
  for (const [idx, tool] of TOOLS.entries()) {
    const pkg = { format: 'tessary-plugin-v1', id: tool.id, name: tool.name, version: VERSION, code: await toolCode(tool) };
    if (tool.requiresPdf) pkg.requiresPdf = true;
    if (tool.requiresJsQr) pkg.requiresJsQr = true;
    packPlugins.push({ ...pkg });
    // A package fetched alone carries its runtime, so it installs in one download.
    const embedded = {};
    if (tool.requiresPdf) embedded.pdflib = runtimes.pdflib;
    if (tool.requiresJsQr) embedded.jsqr = runtimes.jsqr;
    if (Object.keys(embedded).length) pkg.embeddedRuntimes = embedded;
    const text = JSON.stringify(pkg);
    files.set(`packages/${encodeURIComponent(tool.id)}.tqplugin.json`, text);
    catalog.push({
      idx, id: tool.id, name: tool.name, cat: catLabel(tool.cat_id), cat_id: tool.cat_id, icon: tool.icon, desc: tool.desc,
      version: VERSION, requiresPdf: !!tool.requiresPdf, requiresJsQr: !!tool.requiresJsQr,
      sizeLabel: sizeLabel(Buffer.byteLength(text)),
    });
  }
  files.set(`packages/${PACK_FILE}`, JSON.stringify({ format: 'tessary-plugin-pack-v1', plugins: packPlugins, runtimes }));
  files.set(`runtime/${RUNTIME_FILES.pdflib}`, runtimes.pdflib);
  files.set(`runtime/${RUNTIME_FILES.jsqr}`, runtimes.jsqr);
  files.set('catalog.json', JSON.stringify({ plugins: catalog }, null, 1));
  files.set('index.html', centrePage(catalog));
  return { files, catalog, categories: CATEGORIES };
}

function centrePage(catalog) {
  const esc = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  const rows = catalog.map((e) => `<li>${esc(e.icon)} <a href="packages/${encodeURIComponent(e.id)}.tqplugin.json" download>${esc(e.name)}</a>
    <small>${esc(e.cat)} · ${esc(e.sizeLabel)}</small><br>${esc(e.desc)}</li>`).join('\n');
  return `<!doctype html><html lang="zh-CN"><meta charset="utf-8"><title>砚舟插件扩展中心</title>
<style>body{font:15px/1.6 system-ui,sans-serif;max-width:860px;margin:2em auto;padding:0 1em}li{margin:.6em 0}small{color:#667}</style>
<h1>砚舟插件扩展中心</h1>
<p>下载 .tqplugin.json 后，在砚舟密码本的“插件市场”中选择“导入本地插件包”即可使用。所有工具均离线运行在独立沙箱中，无法访问网络与保险库。</p>
<p><a href="packages/${PACK_FILE}" download>⬇️ 下载全部 ${catalog.length} 款插件合集包</a></p>
<ul>${rows}</ul></html>\n`;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const out = process.argv[2];
  if (!out) throw new Error('usage: node plugins/build.mjs OUT_DIR');
  const { files } = await buildPluginCentre();
  for (const [path, text] of files) {
    mkdirSync(dirname(join(out, path)), { recursive: true });
    writeFileSync(join(out, path), text);
  }
}
