import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startHost, launchBrowser, openPage, screenshot, ROOT } from './harness.mjs';

const MASTER = 'correct-horse-battery-42';
const TOTP_KEY = 'JBSWY3DPEHPK3PXP';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function readVaultDocument(host) {
  const { execFileSync } = await import('node:child_process');
  execFileSync(process.execPath, [join(ROOT, 'scripts', 'build-page.mjs'), join(host.root, 'assets')], { stdio: 'ignore' });
  const require = createRequire(import.meta.url);
  const core = require(join(host.root, 'assets', 'tessary-core.js'));
  const envelope = JSON.parse(readFileSync(join(host.dataDir, 'vault_items.json'), 'utf8'));
  return core.decryptJson(envelope, MASTER);
}

test('login with a one-time code: edit, history restore, trash, destroy, duplicate, categories', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    await page.fill('#gate-pass', MASTER);
    if (await page.isVisible('#gate-confirm')) await page.fill('#gate-confirm', MASTER);
    await page.click('#gate-submit');
    await page.waitForSelector('#desktop-gate', { state: 'hidden', timeout: 30000 });

    // Create a login with a TOTP key. A field entered before the editor's own focus
    // lands keeps the focus (and so the typing).
    await page.evaluate(() => {
      document.querySelector('[data-action="new-item"]').click();
      document.getElementById('editorField-url').focus();
    });
    await page.waitForTimeout(150);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'editorField-url');
    await page.fill('#editorTitleInput', 'Mail <b>');
    await page.fill('#editorField-url', 'mail.example.com/login');
    await page.fill('#editorField-username', 'me@example.com');
    await page.fill('#editorField-password', 'first-Pass-111');
    await page.check('#editorTotpSwitch');
    await page.fill('#editorField-totp', TOTP_KEY.toLowerCase());
    await page.click('#editorSaveBtn');
    await page.waitForSelector('#detailTotpCodeVal');
    await page.waitForFunction(() => /^\d{3} \d{3}$/.test(document.getElementById('detailTotpCodeVal').textContent));
    // The host's own routine as reference. Asking before and after allows a step boundary
    // in between; a display one step behind gets a second look after its next refresh.
    let codes = [];
    let shown = '';
    for (let attempt = 0; attempt < 3; attempt++) {
      const before = await host.invoke('generate_totp', { secret: TOTP_KEY });
      shown = await page.evaluate(() => document.getElementById('detailTotpCodeVal').dataset.rawCode);
      codes = [before, await host.invoke('generate_totp', { secret: TOTP_KEY })];
      if (codes.includes(shown)) break;
      await page.waitForTimeout(1100);
    }
    assert.ok(codes.includes(shown), `${shown} not in ${codes}`);
    assert.equal(await page.textContent('#detailTitle'), 'Mail <b>');
    await screenshot(page, 'vault-views-detail');

    // Edit: the old password lands in history; restore it.
    await page.click('#vault-detail [data-action="edit"]');
    await page.fill('#editorField-password', 'second-Pass-222');
    await page.click('#editorSaveBtn');
    await page.waitForSelector('#detailHistory');
    await page.click('[data-action="history-restore"][data-index="0"]');
    await page.waitForFunction(() => document.querySelector('[data-history-value]')?.dataset.historyValue === 'second-Pass-222');
    let doc = await readVaultDocument(host);
    let rec = doc.items.find((i) => i.title === 'Mail <b>');
    assert.equal(rec.fields.password, 'first-Pass-111');

    // Duplicate, re-assign a category via the pop-over.
    await page.click('#vault-detail [data-action="duplicate"]');
    await page.waitForFunction(() => document.getElementById('detailTitle')?.textContent === 'Mail <b> (副本)');
    await page.click('#vault-detail [data-action="category-popover"]');
    await page.click('#detailCategoryPopover [data-assign="work"]');
    await page.waitForFunction(() => document.querySelector('#vault-detail [data-action="category-popover"]')?.textContent.includes('公司'));

    // Trash, restore, trash again and destroy.
    const copyId = await page.evaluate(() => document.querySelector('[data-item-id]').dataset.itemId);
    await page.click('#vault-detail [data-action="trash"]');
    await page.click('#sidebarView-trash');
    await page.click(`[data-action="select-item"][data-id="${copyId}"]`);
    await page.click('#vault-detail [data-action="restore"]');
    await page.waitForFunction(() => !document.querySelector('#vault-detail [data-action="restore"]'));
    await page.click('#vault-detail [data-action="trash"]');
    await page.click(`[data-action="select-item"][data-id="${copyId}"]`);
    await page.click('#vault-detail [data-action="destroy"]');
    await page.getByRole('button', { name: '彻底销毁' }).last().click();
    await page.waitForFunction((id) => !document.querySelector(`[data-action="select-item"][data-id="${id}"]`), copyId);

    // Delete the work category: its items become unassigned.
    await page.click('#sidebarView-all');
    await page.click('[data-action="toggle-switcher"]');
    await page.click('[data-action="delete-vault"][data-vault="ops"]');
    await page.getByRole('button', { name: '确认删除' }).last().click();
    await page.waitForFunction(() => !document.querySelector('[data-action="pill"][data-vault="ops"]'));
    await page.waitForTimeout(1500);
    doc = await readVaultDocument(host);
    assert.ok(doc.items.some((i) => i.id === copyId && i.tombstone), 'destroyed item leaves a tombstone');
    assert.equal(doc.items.filter((i) => !i.tombstone).length, 1);
    assert.ok(doc.extras.desktop.deletedSpaceIds.includes('ops'));
    await screenshot(page, 'vault-views-list');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
