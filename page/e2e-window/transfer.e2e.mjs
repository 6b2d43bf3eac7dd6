// Import and exports in the real window: a CSV handed to the import dialog, the
// JSON export and the emergency card saved as downloads into the download folder
// the host reports (a second card under a free name), and the card printed to a
// PDF file through the window's own printing (the host prints to a file without
// its dialog when TESSARY_PRINT_TO_FILE names one).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ROOT, SCREENSHOT_DIR, unlockVault } from '../e2e/harness.mjs';
import { startDisplay, startWindow } from './harness.mjs';

const MASTER = 'Window-transfer-master-2025';
const run = promisify(execFile);
let display;
let app;
let printTarget;
let downloads;

before(async () => {
  display = await startDisplay();
  const base = mkdtempSync(join(tmpdir(), 'tessary-window-transfer-'));
  mkdirSync(join(base, 'home', 'Downloads'), { recursive: true });
  printTarget = join(base, 'printed', 'card.pdf');
  mkdirSync(join(base, 'printed'));
  app = await startWindow({ display, base, env: { TESSARY_PRINT_TO_FILE: printTarget } });
});
after(async () => {
  await app?.stop();
  await display?.stop();
  if (app) rmSync(app.root, { recursive: true, force: true });
});

async function waitFile(test, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const found = test();
    if (found) return found;
    await new Promise((r) => setTimeout(r, 200));
  }
  return test();
}

/** The folders the downloads were written in go once they are moved out. */
async function assertNoStagingLeft() {
  assert.ok(await waitFile(() => readdirSync(downloads).every((f) => !f.startsWith('.')) || null), readdirSync(downloads).join(', '));
}

/** Hands a file's bytes to the import dialog, confirms and waits for the count imported. */
async function importFile(page, name, bytes, count) {
  await page.evaluate(() => document.querySelector('[data-action="import"]').click());
  await page.waitForSelector('#importModal > div');
  await page.evaluate(({ name, bytes }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], name, { type: 'text/csv' }));
    const input = document.getElementById('importFileInput');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, { name, bytes: [...bytes] });
  await page.waitForFunction((n) => document.getElementById('importConfirmBtn')?.textContent === `确认导入 (${n} 项)`, count);
  await page.click('#importConfirmBtn');
  await page.waitForFunction((n) => (document.getElementById('app-notice-main')?.textContent ?? '').startsWith(`成功导入 ${n} 个`), count, { timeout: 60000 });
  await dismissNotice(page);
}

async function dismissNotice(page) {
  await page.waitForSelector('#app-notice');
  await page.evaluate(() => document.querySelector('#app-notice [data-action="dismiss"]').click());
}

describe('import and export in the WebKitGTK window', () => {

  it('imports a browser CSV handed to the dialog', async () => {
    const { page } = app;
    await unlockVault(page, MASTER, { timeout: 60000 });
    downloads = await page.evaluate(() => window.tessaryHost.invoke('get_system_download_dir'));
    assert.equal(downloads, join(app.root, 'home', 'Downloads'));

    await importFile(page, 'Chrome Passwords.csv', readFileSync(join(ROOT, 'page', 'tests', 'fixtures', 'import', 'chrome.csv')), 2);
  });

  it('saves the JSON export into the exports folder and as a download', async () => {
    const { page } = app;
    await page.evaluate(() => document.querySelector('[data-action="export"]').click());
    await page.waitForSelector('#exportModal > div');
    await page.click('#exportModal [data-action="export-json"]');
    const name = await waitFile(() => readdirSync(downloads).find((f) => f.endsWith('.json')));
    assert.match(name ?? '', /^Tessary_backup_\d{8}_\d{4}\.json$/);
    // A download is written out of sight and shows up under its name whole and owner-only:
    // a plaintext export is never readable by others, in the exports folder or as a download.
    assert.equal(statSync(join(downloads, name)).mode & 0o777, 0o600);
    const saved = readFileSync(join(downloads, name), 'utf8');
    assert.equal(saved, readFileSync(join(app.dataDir, 'exports', name), 'utf8'));
    assert.equal(JSON.parse(saved).totalItems, 2);
    assert.equal(statSync(join(app.dataDir, 'exports', name)).mode & 0o777, 0o600);
    await page.waitForFunction((n) => (document.getElementById('app-toast')?.textContent ?? '').includes(n), name);
    await dismissNotice(page);
  });

  it('downloads two emergency cards under free names', async () => {
    const { page } = app;
    await page.click('#exportModal [data-action="export-card"]');
    await page.click('#exportModal [data-action="export-card"]');
    const found = await waitFile(() => {
      const names = readdirSync(downloads).filter((f) => f.startsWith('Tessary_Emergency_Kit_')).sort();
      return names.length === 2 ? names : null;
    });
    assert.ok(found, 'two cards downloaded');
    const texts = found.map((f) => readFileSync(join(downloads, f), 'utf8'));
    assert.ok(texts.every((t) => t.trimEnd().endsWith('</html>')), 'each card is whole once it has its name');
    await assertNoStagingLeft();
    assert.match(found[0], /^Tessary_Emergency_Kit_\d{8} \(2\)\.html$/);
    const prints = texts.map((t) => t.match(/[0-9A-F]{4}(?:-[0-9A-F]{4}){5}/)?.[0]);
    assert.ok(prints[0] && prints[1], 'each card shows its fingerprint');
    assert.notEqual(prints[0], prints[1]);
  });

  it('shows a large download under its name only once it is whole and owner-only', async () => {
    const { page } = app;
    const size = 30 * 1024 * 1024;
    await page.evaluate((n) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['x'.repeat(n)], { type: 'text/plain' }));
      a.download = 'large-export.txt';
      a.click();
    }, size);
    // Watched while the engine writes it: every sight of the name is of the whole, private file.
    const sights = [];
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline && !sights.some((s) => s.size === size)) {
      try {
        const st = statSync(join(downloads, 'large-export.txt'));
        sights.push({ size: st.size, mode: st.mode & 0o777 });
      } catch { /* not there yet */ }
      await new Promise((r) => setTimeout(r, 5));
    }
    assert.ok(sights.length, 'the download landed');
    assert.deepEqual(sights.filter((s) => s.size !== size || s.mode !== 0o600), []);
    await assertNoStagingLeft();
  });
});

/** The first page in grey levels, one pixel per point. */
async function greyPage(pdf) {
  const { stdout } = await run('pdftoppm', ['-r', '72', '-gray', '-singlefile', pdf], { encoding: 'buffer', maxBuffer: 1 << 24 });
  const [, width, height] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.toString('latin1', 0, 40)).map(Number);
  const pixels = stdout.subarray(stdout.length - width * height);
  /** The darkest level inside a box of points. */
  const darkest = (x0, y0, x1, y1) => {
    let min = 255;
    for (let y = Math.max(0, Math.floor(y0)); y < Math.min(height, Math.ceil(y1)); y++) {
      for (let x = Math.max(0, Math.floor(x0)); x < Math.min(width, Math.ceil(x1)); x++) min = Math.min(min, pixels[y * width + x]);
    }
    return min;
  };
  return { width, height, darkest };
}

/** Boxes (points) of the words on the first page whose text is `word`. */
async function wordBoxes(pdf, word) {
  const { stdout } = await run('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']);
  return [...stdout.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .filter((m) => m[5].normalize('NFKC') === word).map((m) => m.slice(1, 5).map(Number));
}

describe('printing the emergency card in the WebKitGTK window', () => {
  // The imported items' secrets and names, none of which belongs on the card.
  const NOT_ON_CARD = [MASTER, 'hunter2', 'p,w"1', 'alice@example.com', 'forum.example.org', 'line one'];

  it('prints the last card alone to a PDF, without the app around it or any secret', async () => {
    const { page } = app;
    // The second card made (saved under the free name) is the one printed.
    const lastCard = readdirSync(downloads).find((f) => /^Tessary_Emergency_Kit_\d{8} \(2\)\.html$/.test(f));
    const fingerprint = readFileSync(join(downloads, lastCard), 'utf8').match(/[0-9A-F]{4}(?:-[0-9A-F]{4}){5}/)[0];
    // In the dark theme, so that the app's background would show on the paper.
    await page.evaluate(() => document.querySelector('[data-action="set-theme"][data-theme="dark"]').click());
    await page.click('#exportModal [data-action="export-card-print"]');
    const done = await waitFile(() => existsSync(`${printTarget}.error`) || (existsSync(printTarget)
      && readFileSync(printTarget, 'latin1').trimEnd().endsWith('%%EOF')), 60000);
    assert.ok(!existsSync(`${printTarget}.error`), existsSync(`${printTarget}.error`) ? readFileSync(`${printTarget}.error`, 'utf8') : '');
    assert.ok(done, 'a PDF file appears');
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    copyFileSync(printTarget, join(SCREENSHOT_DIR, 'window-emergency-card.pdf'));
    const { stdout: info } = await run('pdfinfo', [printTarget]);
    assert.match(info, /^Pages:\s+1$/m, 'the card fits on one page');
    // Fonts map some ideographs to their radical look-alikes (⾈ for 舟): compared in NFKC.
    const stdout = (await run('pdftotext', ['-enc', 'UTF-8', printTarget, '-'])).stdout.normalize('NFKC');
    const squeeze = (t) => t.normalize('NFKC').replace(/\s+/g, '');
    const text = squeeze(stdout);
    for (const expected of ['砚舟密码本 Tessary 紧急恢复卡', 'CONFIDENTIAL · 绝密档案', '保险库唯一安全指纹', fingerprint, '加密凭据总数：2 条']) {
      assert.ok(text.includes(squeeze(expected)), `the printed card shows ${expected}:\n${stdout}`);
    }
    // The window's chrome: export dialog, list and sidebar texts, item titles.
    for (const absent of ['保管库数据导出与保存', '生成恢复卡', 'example.com', 'Forum', ...NOT_ON_CARD]) {
      assert.ok(!text.includes(squeeze(absent)), `the printed page shows ${absent}:\n${stdout}`);
    }
    // On white paper whatever the theme, and the card's own dark ink (the window's light
    // text colour of the dark theme must not reach it).
    const paper = await greyPage(printTarget);
    assert.equal(paper.darkest(0, paper.height * 0.75, paper.width, paper.height), 255, 'the paper below the card is white');
    const [box] = await wordBoxes(printTarget, fingerprint);
    assert.ok(box, 'the fingerprint is one word on the page');
    assert.ok(paper.darkest(...box) < 100, `the fingerprint is printed in dark ink (darkest grey ${paper.darkest(...box)})`);
    // Printing leaves the page as it was: the card's print holder is gone again.
    await page.waitForFunction(() => !document.getElementById('emergencyCardPrint'));
  });

  it('says so when the print fails', async () => {
    const { page } = app;
    // A folder where the PDF should go: the print job cannot write it.
    rmSync(printTarget);
    mkdirSync(printTarget);
    await page.click('#exportModal [data-action="export-card-print"]');
    await page.waitForFunction(() => (document.getElementById('app-toast')?.textContent ?? '').includes('打印紧急恢复卡失败'));
    assert.ok(existsSync(`${printTarget}.error`));
    await page.waitForFunction(() => !document.getElementById('emergencyCardPrint'));
  });
});

describe('a CSV saved in the legacy Chinese encoding, in the WebKitGTK window', () => {
  it('imports with its Chinese text intact', async () => {
    const { page } = app;
    await page.evaluate(() => document.querySelector('#exportModal [data-action="export-close"]').click());
    // "中文站点,https://gbk.example.cn,用户甲,gbk-secret-1" in GBK, as spreadsheet programs here save it.
    const gbk = Buffer.concat([Buffer.from('name,url,username,password\n'), Buffer.from('d6d0cec4d5beb5e3', 'hex'),
      Buffer.from(',https://gbk.example.cn,'), Buffer.from('d3c3bba7bcd7', 'hex'), Buffer.from(',gbk-secret-1\n')]);
    await importFile(page, 'gbk.csv', gbk, 1);
    await page.waitForFunction(() => [...document.querySelectorAll('#vault-list [data-action="select-item"]')]
      .some((el) => el.textContent.includes('中文站点')));
  });
});
