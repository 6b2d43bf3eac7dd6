// Cloud-drive mirror sync across three machines sharing one mirror folder, as a
// cloud-drive client would keep it: each machine has its own data folder and
// test host; the folder watch and the merge rules must bring all three to the
// same vault without losing an edit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startHost, launchBrowser, openPage, openVaultFile, screenshot, isolatedEnv, unlockVault, WEBHOST } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';

const core = await loadTessaryCore();
const MASTER = 'Mirror-master-2025';
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function readDoc(file) {
  return openVaultFile(core, file, MASTER);
}


async function newLogin(page, title, username, password) {
  await page.click('[data-action="new-item"]');
  await page.fill('#editorTitleInput', title);
  await page.fill('#editorField-username', username);
  await page.fill('#editorField-password', password);
  await page.click('#editorSaveBtn');
  await page.waitForFunction((t) => document.getElementById('detailTitle')?.textContent === t, title);
}

async function selectByTitle(page, title) {
  const row = page.locator('#vault-list [data-action="select-item"]', { hasText: title }).first();
  await row.waitFor({ timeout: 30000 });
  await row.click();
  await page.waitForFunction((t) => document.getElementById('detailTitle')?.textContent === t, title);
}

async function openMirrorPanel(page) {
  await page.click('[data-action="open-sync-settings"]');
  await page.click('#syncModeCards [data-mode="cloud_drive"]');
  await page.waitForSelector('#cloudDriveBox:not(.hidden)');
}

async function setMirrorPath(page, dir) {
  await page.fill('#mirrorPathInput', dir);
  await page.dispatchEvent('#mirrorPathInput', 'change');
}

async function waitToast(page, pattern, timeout = 30000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('app-toast')?.textContent ?? ''), pattern.source, { timeout });
}

async function answerConfirm(page, ok) {
  await page.waitForSelector('#app-confirm:not(.hidden)', { timeout: 30000 });
  await page.click(ok ? '#app-confirm-ok' : '#app-confirm-cancel');
}

/** Waits until every machine's vault file and the mirror hold the same document; answers it. */
async function converged(hosts, mirrorFile, check = () => true, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let last = '';
  for (;;) {
    try {
      const docs = await Promise.all([...hosts.map((h) => readDoc(join(h.dataDir, 'vault_items.json'))), readDoc(mirrorFile)]);
      const prints = await Promise.all(docs.map((d) => core.fingerprint(d)));
      last = prints.join(' ');
      if (new Set(prints).size === 1 && check(docs[0])) return docs[0];
    } catch (err) {
      last = String(err);
    }
    if (Date.now() > end) assert.fail(`machines did not converge: ${last}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

const live = (doc) => doc.items.filter((r) => !r.tombstone);
const byTitle = (doc, title) => live(doc).find((r) => r.title === title);

test('three machines on one mirror folder: edits, deletions, categories and a conflict copy all meet', { timeout: 300000 }, async () => {
  const shared = mkdtempSync(join(tmpdir(), 'tessary-cloud-'));
  const mirrorDir = join(shared, 'Nutstore Files', 'TessarySync');
  const mirrorFile = join(mirrorDir, 'vault_items.json');
  const hosts = [];
  try {
    // Machine A sets up the vault, adds an item and pushes it into the mirror.
    const a = await startHost();
    hosts.push(a);
    const pa = await openPage(browser, a);
    await unlockVault(pa.page, MASTER);
    await newLogin(pa.page, 'Mail', 'me@example.com', 'mail-Pass-1');
    await openMirrorPanel(pa.page);
    await setMirrorPath(pa.page, mirrorDir);
    await pa.page.click('[data-action="mirror-push"]');
    await waitToast(pa.page, /^📤 已同步写入 坚果云网盘：/);
    assert.match(await pa.page.textContent('#mirrorStatusLine'), /^✓ 已检测到 坚果云网盘 加密库文件/);
    assert.match(await pa.page.textContent('#syncBanner'), /● 坚果云网盘已关联/);
    await screenshot(pa.page, 'mirror-settings-drive');
    await pa.page.click('[data-action="close-sync-settings"]');
    assert.equal((await readDoc(mirrorFile)).items.length, 1);
    const session = JSON.parse(readFileSync(join(a.dataDir, 'client_session.json'), 'utf8'));
    assert.equal(session.syncMode, 'cloud_drive');
    assert.equal(session.mirrorPath, mirrorDir);

    // Machine B: a new vault under the same master password, then a manual pull (a merge).
    const b = await startHost();
    hosts.push(b);
    const pb = await openPage(browser, b);
    await unlockVault(pb.page, MASTER);
    await newLogin(pb.page, 'Forum', 'bob_forum', 'forum-Pass-1');
    await openMirrorPanel(pb.page);
    await setMirrorPath(pb.page, mirrorDir);
    await pb.page.click('[data-action="mirror-pull"]');
    await answerConfirm(pb.page, true);
    await waitToast(pb.page, /^📥 已从 坚果云网盘 同步合并（共 2 条凭据）/);
    await pb.page.click('[data-action="close-sync-settings"]');

    // Machine C: a copy of A's vault file and settings that already name the mirror;
    // its unlock merges what the mirror holds by then.
    const c = await startHost({
      prepare: (exeDir) => {
        mkdirSync(join(exeDir, 'Tessary-data'), { recursive: true });
        copyFileSync(join(a.dataDir, 'vault_items.json'), join(exeDir, 'Tessary-data', 'vault_items.json'));
      },
    });
    hosts.push(c);
    const info = await c.invoke('get_local_storage_info');
    await c.invoke('save_client_session_json', {
      sessionJson: JSON.stringify({ schema: 1, exeInstanceId: info.exe_instance_id, rememberMe: true, expiresAt: 0, syncMode: 'cloud_drive', mirrorPath: mirrorDir }),
    });
    const pc = await openPage(browser, c);
    await unlockVault(pc.page, MASTER);
    await selectByTitle(pc.page, 'Forum');

    let doc = await converged(hosts, mirrorFile, (d) => live(d).length === 2);
    assert.ok(byTitle(doc, 'Mail') && byTitle(doc, 'Forum'));

    // Interleaved: A changes a password while C moves the same item to another category
    // and B adds an item; the watches merge each change into the others.
    await selectByTitle(pa.page, 'Mail');
    await pa.page.click('#vault-detail [data-action="edit"]');
    await pa.page.fill('#editorField-password', 'mail-Pass-2');
    await selectByTitle(pc.page, 'Forum');
    await pc.page.click('#vault-detail [data-action="category-popover"]');
    await Promise.all([
      pa.page.click('#editorSaveBtn'),
      pc.page.click('#detailCategoryPopover [data-assign="work"]'),
      newLogin(pb.page, 'Bank', '13800138000', 'bank-Pass-1'),
    ]);
    doc = await converged(hosts, mirrorFile, (d) => byTitle(d, 'Mail')?.password === 'mail-Pass-2' && byTitle(d, 'Forum')?.vault === 'work' && !!byTitle(d, 'Bank'));
    assert.equal(live(doc).length, 3);

    // B destroys the bank item for good: a deletion marker everyone learns of.
    await selectByTitle(pb.page, 'Bank');
    const bankId = byTitle(doc, 'Bank').id;
    await pb.page.click('#vault-detail [data-action="trash"]');
    await pb.page.click('#sidebarView-trash');
    await pb.page.click(`[data-action="select-item"][data-id="${bankId}"]`);
    await pb.page.click('#vault-detail [data-action="destroy"]');
    await pb.page.getByRole('button', { name: '彻底销毁' }).last().click();
    await pb.page.click('#sidebarView-all');
    doc = await converged(hosts, mirrorFile, (d) => d.items.some((r) => r.id === bankId && r.tombstone));
    await pa.page.waitForFunction((id) => !document.querySelector(`[data-action="select-item"][data-id="${id}"]`), bankId);

    // A cloud client leaves a conflict copy with an edit made elsewhere: merged on every
    // machine; the first to be asked removes it.
    const elsewhere = core.mergeVaultDocuments(doc, core.createVaultDocument([
      { ...byTitle(doc, 'Forum'), notes: 'edited on a fourth machine', updatedAt: new Date(Date.now() + 1000).toISOString() },
      { id: 'item-elsewhere', type: 'login', category: 'web', title: 'Elsewhere', username: 'x@example.com', password: 'e', url: '', totpKey: '', notes: '', vault: 'personal', updatedAt: new Date().toISOString(), fields: { username: 'x@example.com', password: 'e' } },
    ]));
    const copyName = 'vault_items (conflicted copy 2025-01-01).json';
    writeFileSync(join(mirrorDir, copyName), JSON.stringify(await core.encryptJson(elsewhere, MASTER)));
    // Every machine asks only after merging the copy; the first answer removes it.
    await Promise.all([pa, pb, pc].map((p) => p.page.waitForSelector('#app-confirm:not(.hidden)', { timeout: 30000 })));
    assert.match(await pa.page.textContent('#app-confirm'), /vault_items \(conflicted copy 2025-01-01\)\.json/);
    await answerConfirm(pa.page, true);
    for (const p of [pb.page, pc.page]) await answerConfirm(p, false);
    doc = await converged(hosts, mirrorFile, (d) => !!byTitle(d, 'Elsewhere') && byTitle(d, 'Forum')?.notes === 'edited on a fourth machine');
    assert.equal(existsSync(join(mirrorDir, copyName)), false);
    assert.equal(byTitle(doc, 'Mail').password, 'mail-Pass-2');
    assert.equal(byTitle(doc, 'Forum').vault, 'work');
    assert.ok(doc.items.some((r) => r.id === bankId && r.tombstone));
    await pc.page.waitForSelector('#vault-list [data-action="select-item"]:has-text("Elsewhere")');
    await screenshot(pc.page, 'mirror-three-machines');

    // A mirror written under another master password is reported, never merged.
    const foreign = core.createVaultDocument([{ id: 'item-foreign', type: 'login', category: 'web', title: 'Foreign', username: '', password: 'f', url: '', totpKey: '', notes: '', updatedAt: new Date().toISOString() }]);
    writeFileSync(mirrorFile, JSON.stringify(await core.encryptJson(foreign, 'Another-master-99')));
    await waitToast(pa.page, /无法用当前主口令解密，未自动合并/);
    assert.ok(!byTitle(await readDoc(join(a.dataDir, 'vault_items.json')), 'Foreign'));
    for (const p of [pa, pb, pc]) assert.deepEqual(p.errors, []);
  } finally {
    for (const h of hosts) await h.stop();
    rmSync(shared, { recursive: true, force: true });
  }
});

test('a host killed during a mirror write leaves the previous mirror file whole', { timeout: 120000 }, async () => {
  const base = mkdtempSync(join(tmpdir(), 'tessary-kill-'));
  const mirrorDir = join(base, 'cloud');
  const mirrorFile = join(mirrorDir, 'vault_items.json');
  try {
    const before = JSON.stringify({ format: 'previous', pad: 'p'.repeat(1000) });
    const host = await startHost({ base: join(base, 'h0') });
    await host.invoke('save_local_vault_json', { dataJson: before, mirrorPath: mirrorDir });
    await host.stop({ keep: true });
    const big = JSON.stringify({ format: 'next', pad: 'n'.repeat(24 * 1024 * 1024) });
    for (let round = 0; round < 6; round++) {
      const root = join(base, `h${round + 1}`);
      mkdirSync(join(root, 'exe'), { recursive: true });
      const child = spawn(WEBHOST, [], { env: isolatedEnv(root), stdio: ['ignore', 'pipe', 'ignore'] });
      const { url, token } = JSON.parse(await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve)));
      const save = fetch(new URL('/__host/invoke', url), {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': token },
        body: JSON.stringify({ cmd: 'save_local_vault_json', args: { dataJson: big, mirrorPath: mirrorDir } }),
      }).catch(() => null);
      await new Promise((r) => setTimeout(r, 60 + round * 70));
      child.kill('SIGKILL');
      await new Promise((r) => child.once('exit', r));
      await save;
      const text = readFileSync(mirrorFile, 'utf8');
      assert.ok(text === before || text === big, `round ${round}: a partial mirror file (${text.length} bytes)`);
      if (text === big) writeFileSync(mirrorFile, before);
    }
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
