// Plug-in package and pack rules, the frame's message check and document, the
// market's filters, and our plug-in centre's build: every catalogue entry has a
// package that registers the tool it names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import fc from 'fast-check';
import { importTs } from './ts-import.mjs';
import { buildPluginCentre, PACK_FILE } from '../../plugins/build.mjs';

const pk = await importTs('page/src/plugins/packages.ts');
const cat = await importTs('page/src/plugins/catalogue.ts');
const sb = await importTs('page/src/plugins/sandbox.ts');
const centre = await buildPluginCentre();
const RUNS = Number(process.env.TESSARY_FUZZ_RUNS ?? 400);

const pkg = (id, over = {}) => ({ format: 'tessary-plugin-v1', id, code: 'x()', ...over });

test('name rule for ids and runtime names, as the host checks it', () => {
  const cases = [
    ['json-formatter', true], ['  a_b-9 ', true], ['a'.repeat(64), true], ['-x', true],
    ['', false], ['a'.repeat(65), false], ['_runtime_x', false], ['Json', false], ['a.b', false], ['../x', false], ['a b', false], ['插件', false], [7, false],
  ];
  for (const [name, ok] of cases) assert.equal(pk.isValidPluginName(name), ok, String(name));
});

test('a loadable package needs the format, an id and code', () => {
  const invalid = [null, [], 'text', pkg(''), pkg('  '), pkg('a', { code: '' }), pkg('a', { code: 5 }), { ...pkg('a'), format: 'tessary-plugin-pack-v1' }];
  for (const value of invalid) assert.throws(() => pk.checkPluginPackage(value), { message: '不是有效的砚舟插件包 (.tqplugin.json)' });
  assert.equal(pk.checkPluginPackage(pkg('a')).id, 'a');
  assert.deepEqual(pk.neededRuntimes(pkg('a', { requiresPdf: true, embeddedRuntimes: { jsqr: 'J' } })), [
    { name: 'pdflib', embedded: undefined }, { name: 'jsqr', embedded: 'J' },
  ]);
  assert.deepEqual(pk.neededRuntimes(pkg('a', { requiresPdf: 'yes', embeddedRuntimes: { pdflib: '' } })), []);
});

test('a pack copies its runtimes into the packages that need one and carry none', () => {
  const pack = {
    format: 'tessary-plugin-pack-v1',
    runtimes: { pdflib: 'PDF', jsqr: 'QR', other: 'ignored' },
    plugins: [pkg('p1', { requiresPdf: true }), pkg('p2', { requiresPdf: true, embeddedRuntimes: { pdflib: 'OWN' } }), pkg('p3'), pkg('p4', { requiresJsQr: true }), 'junk'],
  };
  const { runtimes, packages } = pk.readPackOrPackage(pack);
  assert.deepEqual(runtimes, { pdflib: 'PDF', jsqr: 'QR' });
  assert.deepEqual(packages.map((p) => p?.embeddedRuntimes ?? null), [{ pdflib: 'PDF' }, { pdflib: 'OWN' }, null, { jsqr: 'QR' }, null]);
  assert.equal(pack.plugins[0].embeddedRuntimes, undefined, 'the input is left as it was');
  assert.deepEqual(pk.readPackOrPackage(pkg('solo')).packages, [pkg('solo')]);
  for (const other of [{ format: 'x' }, { format: 'tessary-plugin-pack-v1', plugins: {} }, [], null]) {
    assert.throws(() => pk.readPackOrPackage(other), { message: '未知插件包格式，请确认选择官网导出的 .tqplugin.json 文件' });
  }
});

test('any JSON value read as a pack gives packages or the known refusal', () => {
  const json = fc.jsonValue({ maxDepth: 4 });
  const packLike = fc.record({ format: fc.constantFrom('tessary-plugin-pack-v1', 'tessary-plugin-v1', 'x'), plugins: fc.array(json), runtimes: json, code: json, id: json });
  fc.assert(fc.property(fc.oneof(json, packLike), (value) => {
    let contents;
    try {
      contents = pk.readPackOrPackage(value);
    } catch (err) {
      assert.equal(err.message, '未知插件包格式，请确认选择官网导出的 .tqplugin.json 文件');
      return;
    }
    for (const p of contents.packages) {
      try {
        pk.checkPluginPackage(p);
      } catch (err) {
        assert.equal(err.message, '不是有效的砚舟插件包 (.tqplugin.json)');
      }
    }
    for (const code of Object.values(contents.runtimes)) assert.equal(typeof code, 'string');
  }), { numRuns: RUNS });
});

test('the page takes only the listed frame messages with fields of the right kinds', () => {
  const m = (over) => ({ channel: 'tessary-plugin', ...over });
  const accepted = [
    [m({ type: 'copy', text: 'hi' }), { type: 'copy', text: 'hi' }],
    [m({ type: 'save-to-vault', title: 't', category: 'db', value: 'v' }), { type: 'save-to-vault', title: 't', category: 'db', value: 'v' }],
    [m({ type: 'switch-tool', id: 'regex-tester' }), { type: 'switch-tool', id: 'regex-tester' }],
    [m({ type: 'registered', id: 'a', name: 'A' }), { type: 'registered', id: 'a', name: 'A', icon: '', category: '', desc: '' }],
  ];
  for (const [msg, expected] of accepted) assert.deepEqual(sb.readFrameMessage(msg), expected);
  const download = sb.readFrameMessage(m({ type: 'download', name: 'a.pdf', mime: 'application/pdf', bytes: new Uint8Array([1, 2]) }));
  assert.deepEqual([...download.bytes], [1, 2]);
  const refused = [
    null, 'copy', { type: 'copy', text: 'no channel' }, m({ type: 'invoke', cmd: 'list_installed_plugins' }), m({ type: 'eval', code: 'x' }),
    m({ type: 'copy', text: 5 }), m({ type: 'copy', text: 'x'.repeat(1_000_001) }), m({ type: 'switch-tool', id: '' }),
    m({ type: 'registered', id: '' }), m({ type: 'download', name: 'a', mime: 'x', bytes: 'not bytes' }),
    m({ type: 'save-to-vault', title: {}, category: '', value: '' }),
  ];
  for (const msg of refused) assert.equal(sb.readFrameMessage(msg), null, JSON.stringify(msg)?.slice(0, 80));
});

test('the frame document keeps the code inside its script and allows no network', () => {
  const doc = sb.frameDocument({
    pluginId: 'a', code: 'var s = "</script><img src=x onerror=alert(1)>"; // <!-- x', runtimes: [{ name: 'pdflib', code: 'var PDFLib = {}' }],
    runtimeGlobals: { pdflib: 'PDFLib' }, css: 'body{} </STYLE><p id=escaped>', themeCss: ':root{}', theme: 'dark"><x', nonce: 'abc"def',
  });
  assert.match(doc, /connect-src 'none'/);
  assert.match(doc, /script-src 'nonce-abcdef'/);
  assert.doesNotMatch(doc, /unsafe-eval/);
  assert.equal(doc.match(/<\/script>/g).length, 4, 'bootstrap, runtime, code and the finish call');
  assert.doesNotMatch(doc, /<\/STYLE><p/);
  assert.match(doc, /<html data-theme="darkx">/);
  assert.ok(doc.indexOf('var PDFLib') < doc.indexOf('var s ='), 'runtimes run before the plug-in');
});

test('market filters, category counts and a replaced catalogue', () => {
  const list = centre.catalog;
  const installed = new Set(['json-formatter']);
  const f = (o) => cat.filterCatalogue(list, { mode: 'all', category: 'all', keyword: '', isInstalled: (id) => installed.has(id), ...o }).map((e) => e.id);
  assert.deepEqual(f({ mode: 'installed' }), ['json-formatter']);
  assert.equal(f({ mode: 'available' }).length, list.length - 1);
  assert.deepEqual(f({ keyword: '  JWT ' }), ['jwt-inspector']);
  assert.deepEqual(f({ category: 'pdf' }), ['pdf-metadata-inspector']);
  assert.deepEqual(f({ keyword: '编码与安全', category: 'text' }), []);
  assert.equal(cat.countInCategory(list, 'all'), list.length);
  assert.equal(cat.PLUGIN_CATS.slice(1).reduce((n, c) => n + cat.countInCategory(list, c.id), 0), list.length);

  assert.equal(cat.replacePluginCatalogue({ plugins: [] }), false);
  assert.equal(cat.replacePluginCatalogue('x'), false);
  const remote = Array.from({ length: 80 }, (_, i) => ({ id: `tool-${i}`, name: `Tool ${i}`, cat_id: 'data' }));
  assert.equal(cat.replacePluginCatalogue({ plugins: [...remote, { name: 'no id' }] }), true);
  assert.equal(cat.pluginCatalogue().length, 80);
  assert.equal(cat.cataloguePosition('tool-3'), 3);
  assert.equal(cat.cataloguePosition('unknown'), 999);
  assert.deepEqual(['db', 'web', 'api', 'server', 'note', 'notes', 'x'].map(cat.vaultTypeForCategory),
    ['database', 'login', 'api-credential', 'server', 'secure-note', 'secure-note', 'secure-note']);
});

test('our centre publishes a package for every catalogue entry, each registering its tool', () => {
  const { files, catalog } = centre;
  const required = ['qrcode-tool', 'crypto-hasher', 'jwt-inspector', 'base64-codec', 'password-batch-generator', 'regex-tester',
    'json-formatter', 'timestamp-converter', 'subnet-mask-calc', 'text-diff'];
  const ids = catalog.map((e) => e.id);
  for (const id of required) assert.ok(ids.includes(id), id);
  assert.ok(catalog.some((e) => e.requiresPdf), 'a PDF tool');
  assert.ok(catalog.length >= 16);
  assert.equal(new Set(ids).size, ids.length);
  assert.deepEqual(JSON.parse(files.get('catalog.json')).plugins, catalog);
  const pack = JSON.parse(files.get(`packages/${PACK_FILE}`));
  assert.deepEqual(pack.plugins.map((p) => p.id), ids);
  assert.ok(pack.runtimes.pdflib.includes('PDFLib') && pack.runtimes.jsqr.includes('jsQR'));
  for (const [idx, entry] of catalog.entries()) {
    assert.equal(entry.idx, idx);
    assert.ok(pk.isValidPluginName(entry.id), entry.id);
    assert.ok(cat.PLUGIN_CATS.some((c) => c.id === entry.cat_id && c.label === entry.cat), entry.id);
    const text = files.get(`packages/${entry.id}.tqplugin.json`);
    assert.equal(entry.sizeLabel, `${(Buffer.byteLength(text) / 1024).toFixed(1)} KB`, entry.id);
    const p = pk.checkPluginPackage(JSON.parse(text));
    assert.equal(!!p.requiresPdf, entry.requiresPdf);
    assert.equal(!!p.embeddedRuntimes?.pdflib, entry.requiresPdf);
    assert.equal(!!p.embeddedRuntimes?.jsqr, entry.requiresJsQr);
    // The code registers exactly its own id, with a render function.
    const registered = [];
    const window = { TessaryRegisterPlugin: (def) => registered.push(def) };
    vm.runInNewContext(p.code, { window, self: window, navigator: { userAgent: 'node' }, document: undefined, TextEncoder, TextDecoder, crypto: globalThis.crypto });
    assert.deepEqual(registered.map((d) => [d.id, typeof d.render, d.name]), [[entry.id, 'function', entry.name]]);
  }
});
