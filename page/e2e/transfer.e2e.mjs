// Import and export end to end: CSV into a vault, duplicates on a second import,
// bad files leaving the vault file untouched, the three exports written by the
// host and downloaded, each imported into an empty vault on a second host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, readFileSync, readdirSync, ftruncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, openVaultFile, screenshot, unlockVault, ROOT } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';

const core = await loadTessaryCore();
const MASTER = 'transfer-master-pass-42';
const PACKAGE_PASSWORD = ' pkg-pass';
const FIXTURES = join(ROOT, 'page', 'tests', 'fixtures', 'import');
const scratch = mkdtempSync(join(tmpdir(), 'tessary-transfer-'));

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const vaultFileText = (host) => readFileSync(join(host.dataDir, 'vault_items.json'), 'utf8');
function vaultDocument(host) {
  return openVaultFile(core, join(host.dataDir, 'vault_items.json'), MASTER);
}
/** The members every client mirrors, per live item, in a stable order. */
function mirroredMembers(doc, keys = ['title', 'username', 'password', 'url', 'totpKey', 'notes', 'category', 'vault']) {
  return core.visible(doc.items).map((r) => keys.map((k) => r[k] ?? '').join('\u0001')).sort();
}

async function openImport(page) {
  await page.locator('[data-action="import"]:visible').first().click();
  await page.waitForSelector('#importModal:not(.hidden) > div');
}

async function chooseFile(page, file) {
  await page.setInputFiles('#importFileInput', file);
}

async function noticeText(page) {
  await page.waitForSelector('#app-notice:not(.hidden)');
  const text = await page.textContent('#app-notice-main');
  await page.click('#app-notice [data-action="dismiss"] >> nth=-1');
  return text;
}

async function confirmImport(page, expected) {
  await page.waitForFunction((n) => document.getElementById('importConfirmBtn').textContent === `确认导入 (${n} 项)`, expected);
  // A double click imports once, and its second click opens nothing behind the dialog.
  await page.dblclick('#importConfirmBtn');
  const text = await noticeText(page);
  assert.equal(await page.isVisible('#itemEditorModal'), false);
  return text;
}

async function answerPrompt(page, value) {
  await page.waitForSelector('#app-prompt:not(.hidden)');
  await page.fill('#app-prompt-input', value);
  await page.click('#app-prompt [data-action="prompt-ok"]');
}

async function download(page, action) {
  const [file] = await Promise.all([page.waitForEvent('download'), action()]);
  const path = join(scratch, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), path, text: readFileSync(path, 'utf8') };
}

test('CSV import, duplicates, bad files, three exports and each one imported on a second host', async () => {
  const hostA = await startHost();
  let exports;
  let expectedDoc;
  try {
    const { page, errors } = await openPage(browser, hostA);
    await unlockVault(page, MASTER);

    // Chrome CSV: two rows, both new; confirm pressed twice imports them once.
    await openImport(page);
    await chooseFile(page, join(FIXTURES, 'chrome.csv'));
    await page.waitForSelector('#importPreview:not(.hidden)');
    assert.equal(await page.textContent('#importBadge'), '共解析 2 条 (有效待导入 2 条)');
    assert.deepEqual(await page.$$eval('#importRowsSpacer [data-password]', (els) => els.map((e) => e.textContent)), ['••••••••', '••••••••']);
    await page.check('#importReveal');
    assert.deepEqual(await page.$$eval('#importRowsSpacer [data-password]', (els) => els.map((e) => e.textContent)), ['p,w"1', 'hunter2']);
    await screenshot(page, 'transfer-import-preview');
    assert.match(await confirmImport(page, 2), /^成功导入 2 个密码凭据条目/);
    await page.waitForFunction(() => document.querySelectorAll('#vault-list [data-action="select-item"]').length === 2);
    // The views are drawn one a frame behind the dialog; once it is gone they all show the import,
    // the last row first and selected.
    assert.equal(await page.textContent('#detailTitle'), 'Forum');
    assert.equal(await page.textContent('#vaultListCount'), '2');
    let doc = await vaultDocument(hostA);
    assert.equal(core.visible(doc.items).length, 2);

    // The same file again: every row is already there and nothing is chosen.
    await openImport(page);
    await chooseFile(page, join(FIXTURES, 'chrome.csv'));
    await page.waitForSelector('#importPreview:not(.hidden)');
    assert.equal(await page.locator('#importRowsSpacer :text("库内已存在")').count(), 2);
    assert.equal(await page.textContent('#importConfirmBtn'), '确认导入 (0 项)');
    assert.equal(await page.isDisabled('#importConfirmBtn'), true);

    // More formats into the same vault.
    for (const [file, count] of [['bitwarden.csv', 1], ['lastpass.csv', 1], ['keepass.xml', 2], ['bitwarden.json', 2]]) {
      await chooseFile(page, join(FIXTURES, file));
      await page.waitForFunction((n) => document.getElementById('importBadge').textContent.startsWith(`共解析 ${n} 条`), count);
      assert.match(await confirmImport(page, count), new RegExp(`^成功导入 ${count} 个`), file);
      await openImport(page);
    }

    // Bad files: each ends in a notice and the vault file stays byte for byte.
    const before = vaultFileText(hostA);
    const broken = join(scratch, 'broken.csv');
    writeFileSync(broken, 'name,url,username,password\n"open quote,https://a.example,u,p\n');
    const wrongShape = join(scratch, 'shape.json');
    writeFileSync(wrongShape, '{"items": 42, "hello": "world"}');
    const binary = join(scratch, 'picture.csv');
    writeFileSync(binary, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]));
    const huge = join(scratch, 'huge.csv');
    const fd = openSync(huge, 'w');
    ftruncateSync(fd, 50 * 1024 * 1024);
    closeSync(fd);
    for (const [file, text] of [
      [broken, /未闭合的引号/], [wrongShape, /未在 JSON\/TQVAULT 备份包中检测到有效凭据条目/],
      [binary, /不是文本格式的备份/], [huge, /文件过大（50\.0 MB）/],
    ]) {
      await chooseFile(page, file);
      assert.match(await noticeText(page), text, file);
    }
    await page.click('#importModal [data-action="import-close"] >> nth=0');
    assert.equal(vaultFileText(hostA), before);

    // Exports: JSON, CSV and the package, each written by the host and downloaded.
    doc = await vaultDocument(hostA);
    await page.locator('[data-action="export"]:visible').first().click();
    await page.waitForSelector('#exportModal:not(.hidden) > div');
    const json = await download(page, () => page.click('#exportModal [data-action="export-json"]'));
    assert.match(json.name, /^Tessary_backup_\d{8}_\d{4}\.json$/);
    assert.match(await noticeText(page), /落盘至当前 EXE 的导出目录/);
    const csv = await download(page, () => page.click('#exportModal [data-action="export-csv"]'));
    assert.match(csv.name, /^Tessary_export_\d{8}_\d{4}\.csv$/);
    await noticeText(page);
    await page.click('#exportModal [data-action="export-tqvault"]');
    await answerPrompt(page, '12345');
    await page.waitForSelector('#app-toast.is-visible:text("加密口令长度至少需要 6 位字符")');
    const pkg = await download(page, async () => {
      await page.click('#exportModal [data-action="export-tqvault"]');
      await answerPrompt(page, PACKAGE_PASSWORD);
    });
    assert.match(pkg.name, /^Tessary_encrypted_\d{8}_\d{4}\.tqvault$/);
    await noticeText(page);
    const card = await download(page, () => page.click('#exportModal [data-action="export-card"]'));
    assert.match(card.name, /^Tessary_Emergency_Kit_\d{8}\.html$/);
    assert.match(card.text, /[0-9A-F]{4}(-[0-9A-F]{4}){5}/);
    assert.ok(!card.text.includes('hunter2'));
    const exported = readdirSync(join(hostA.dataDir, 'exports')).sort();
    assert.deepEqual(exported, [csv.name, json.name, pkg.name].sort());
    for (const f of [json, csv, pkg]) assert.equal(readFileSync(join(hostA.dataDir, 'exports', f.name), 'utf8'), f.text);
    assert.equal(vaultFileText(hostA), before, 'exports never change the vault');
    assert.deepEqual(errors, []);
    exports = { json, csv, pkg };
    expectedDoc = doc;
  } finally {
    await hostA.stop();
  }
  await importIntoEmptyVaults(exports, expectedDoc);
});

/** Each export into the empty vault of a fresh host: the same items come out. */
async function importIntoEmptyVaults({ json, csv, pkg }, doc) {
  const csvKeys = ['title', 'username', 'password', 'url'];
  for (const [file, password, keys] of [[pkg, PACKAGE_PASSWORD, undefined], [json, null, undefined], [csv, null, csvKeys]]) {
    const host = await startHost();
    try {
      const { page, errors } = await openPage(browser, host);
      await unlockVault(page, MASTER);
      const expected = keys ? mirroredMembers({ items: doc.items.filter((r) => r.username || r.password) }, keys) : mirroredMembers(doc);
      await openImport(page);
      if (password) {
        // A wrong password (the same without its leading space), and the right one on a package
        // with one ciphertext bit flipped, are refused and leave the vault empty.
        const envelope = JSON.parse(file.text);
        const bytes = Buffer.from(envelope.ciphertext, 'base64');
        bytes[bytes.length >> 1] ^= 1;
        const damaged = join(scratch, `damaged-${file.name}`);
        writeFileSync(damaged, JSON.stringify({ ...envelope, ciphertext: bytes.toString('base64') }, null, 2));
        for (const [path, typed] of [[file.path, password.trim()], [damaged, password]]) {
          await chooseFile(page, path);
          await answerPrompt(page, typed);
          assert.match(await noticeText(page), /解析或解密备份文件失败/, path);
        }
        assert.equal(await page.locator('#vault-list [data-action="select-item"]').count(), 0);
      }
      await chooseFile(page, file.path);
      if (password) await answerPrompt(page, password);
      await confirmImport(page, expected.length);
      assert.deepEqual(mirroredMembers(await vaultDocument(host), keys), expected, file.name);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  }
}
