// The sync settings dialog and the identity presets, in the page against the test host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, openVaultFile, screenshot, unlockVault } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';

const core = await loadTessaryCore();
const MASTER = 'Settings-master-2025';
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });


const toast = (page) => page.evaluate(() => document.getElementById('app-toast')?.textContent ?? '');
async function waitToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('app-toast')?.textContent === t, text, { timeout: 20000 });
}
const readSession = (host) => JSON.parse(readFileSync(join(host.dataDir, 'client_session.json'), 'utf8'));
/** The session file once `key` holds `value` (its writes trail the toasts; the first may not have landed yet). */
async function sessionValue(host, key, value) {
  const current = () => {
    try {
      return readSession(host)[key];
    } catch (err) {
      if (err.code === 'ENOENT') return undefined;
      throw err;
    }
  };
  for (let i = 0; i < 100 && current() !== value; i++) await new Promise((r) => setTimeout(r, 100));
  return readSession(host)[key];
}

/** The saved vault once `check` holds (saves trail the toasts). */
async function savedDoc(host, check) {
  let doc;
  for (let i = 0; i < 150; i++) {
    doc = await openVaultFile(core, join(host.dataDir, 'vault_items.json'), MASTER);
    if (check(doc)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  return doc;
}

test('settings dialog: preview without change, activation, addresses and the stored mode', async () => {
  const pick = mkdtempSync(join(tmpdir(), 'tessary-pick-'));
  const host = await startHost({ env: { TESSARY_TEST_PICK_FOLDER: join(pick, 'OneDrive', 'Vault') } });
  try {
    const { page, errors } = await openPage(browser, host);
    await unlockVault(page, MASTER);
    assert.equal(await page.textContent('#tb-sync-badge'), '纯本地');
    await page.click('[data-action="open-sync-settings"]');
    assert.match(await page.textContent('#syncModeCards [data-mode="pure_local"]'), /✓ 当前生效/);

    // Previewing a card changes nothing until it is activated.
    await page.click('#syncModeCards [data-mode="self_hosted"]');
    assert.equal(await page.textContent('#syncActivationText'), '正在预览「自建服务器地址」配置 · 当前实际生效仍为「纯本地模式」');
    assert.match(await page.textContent('#syncModeCards [data-mode="self_hosted"]'), /正在预览/);
    await page.click('[data-action="activate-inspected"]');
    await waitToast(page, '⚠️ 请先填写您的私有自建服务器地址（例如 https://vault.example.com）');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'selfHostInput');
    await page.click('[data-action="close-sync-settings"]');
    assert.equal(await page.textContent('#tb-sync-badge'), '纯本地');

    // An official address typed as self-hosted makes the official mode effective.
    await page.click('[data-action="open-sync-settings"]');
    await page.click('#syncModeCards [data-mode="self_hosted"]');
    await page.fill('#selfHostInput', 'HTTPS://WWW.SYNC.TESSARY.APP:443/path/');
    await page.click('[data-action="save-self-host"]');
    await waitToast(page, '☁️ 已切换生效模式：砚舟官方服务器 (sync.tessary.app)');
    assert.equal(await page.textContent('#tb-sync-badge'), '砚舟服务器·待登录');
    assert.equal(await sessionValue(host, 'syncMode', 'official_cloud'), 'official_cloud');

    await page.click('#syncModeCards [data-mode="self_hosted"]');
    await page.fill('#selfHostInput', 'vault.example.com');
    await page.click('[data-action="test-self-host"]');
    assert.equal(await page.textContent('#selfHostTestResult'), '⚠️ 请输入以 http:// 或 https:// 开头的自建服务器地址');
    await page.fill('#selfHostInput', 'https://vault.example.com///');
    await page.click('[data-action="save-self-host"]');
    await waitToast(page, '🏢 已切换生效模式：自建服务器 (https://vault.example.com)');
    assert.equal(await sessionValue(host, 'selfHostBase', 'https://vault.example.com'), 'https://vault.example.com');

    // The drive card: with no folder, activation runs the picker.
    await page.click('#syncModeCards [data-mode="cloud_drive"]');
    assert.equal(await page.textContent('#mirrorStatusLine'), '请选择或输入网盘同步目录以启用实时镜像保护');
    await page.click('[data-action="activate-inspected"]');
    await waitToast(page, `📤 已同步写入 OneDrive 网盘：${join(pick, 'OneDrive', 'Vault')}`);
    assert.equal(await page.textContent('#tb-sync-badge'), 'OneDrive 网盘');
    assert.equal(await sessionValue(host, 'syncMode', 'cloud_drive'), 'cloud_drive');
    const mirrored = JSON.parse(readFileSync(join(pick, 'OneDrive', 'Vault', 'vault_items.json'), 'utf8'));
    assert.equal(core.isEnvelope(mirrored), true);
    assert.equal(readFileSync(join(host.dataDir, 'vault_items.json'), 'utf8'), JSON.stringify(mirrored));
    await page.check('#autoMirrorSyncSwitch').catch(() => undefined);
    await page.uncheck('#autoMirrorSyncSwitch');
    await waitToast(page, '⏸️ 已改为手动同步至网盘目录');
    assert.equal(await sessionValue(host, 'autoMirrorSync', false), false);
    await screenshot(page, 'sync-settings-drive');

    // A reload restores the mode from the session file.
    await page.reload();
    await page.waitForFunction(() => document.getElementById('tb-sync-badge')?.textContent === 'OneDrive 网盘');
    assert.deepEqual(errors, []);
  } finally {
    await host.stop();
    rmSync(pick, { recursive: true, force: true });
  }
});

test('identity presets: absorbed from a saved item, chips in the editor, the identity centre', async () => {
  const host = await startHost();
  try {
    const { page, errors } = await openPage(browser, host);
    await unlockVault(page, MASTER);
    await page.click('[data-action="new-item"]');
    await page.fill('#editorTitleInput', 'Shop');
    await page.fill('#editorField-username', '+86 138-0013-8000');
    await page.fill('#editorField-password', 'shop-Pass-1');
    await page.click('#editorSaveBtn');
    await page.waitForFunction(() => /并自动归类 1 项身份到常用身份库/.test(document.getElementById('app-toast')?.textContent ?? ''));
    assert.equal(await page.textContent('#tb-identity-count'), '1');

    // The centre: add, filter, search, edit (rename leaves a marker), default, delete.
    await page.click('[data-action="mode-identities"]');
    await page.fill('[data-add-value="emails"]', 'me@example.com');
    await page.click('[data-action="id-quick-purpose"][data-list="emails"][data-purpose="工作办公"]');
    await page.click('[data-action="id-add"][data-list="emails"]');
    await waitToast(page, '✅ 已添加至常用注册身份库');
    await page.fill('[data-add-value="emails"]', 'ME@example.com');
    await page.press('[data-add-value="emails"]', 'Enter');
    await waitToast(page, '⚠️ 该条目已存在，无需重复添加');
    await page.fill('[data-add-value="emails"]', 'alt@example.com');
    await page.press('[data-add-value="emails"]', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('.identity-card[data-list="emails"] .identity-entry').length === 2);
    await page.fill('#idSearchInput', 'ALT');
    await page.waitForFunction(() => document.getElementById('idSummary')?.textContent === '筛选命中 1 / 3 项');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'idSearchInput');
    await page.click('[data-action="id-reset"]');
    await page.click('[data-action="id-filter-attr"][data-attr="unlabelled"]');
    assert.equal(await page.textContent('#idSummary'), '筛选命中 1 / 3 项');
    await page.click('[data-action="id-reset"]');
    const altId = await page.getAttribute('.identity-entry[data-value="alt@example.com"] [data-action="id-edit"]', 'data-id');
    await page.click(`[data-action="id-edit"][data-id="${altId}"]:has-text("编辑")`);
    await page.fill('#idEditValue', 'renamed@example.com');
    await page.check('#idEditDefault');
    await page.press('#idEditValue', 'Enter');
    await waitToast(page, '✅ 常用身份及用途备注已保存');
    await page.click('.identity-entry[data-value="me@example.com"] [data-action="id-delete"]');
    await waitToast(page, '🗑️ 已移除该常用身份');
    await screenshot(page, 'identity-centre');

    // Chips under the editor's account field fill it.
    await page.click('[data-action="mode-vault"]');
    await page.click('[data-action="new-item"]');
    const chip = page.locator('#editorFields [data-identity-chip][data-value="renamed@example.com"]');
    await chip.click();
    assert.equal(await page.inputValue('#editorField-username'), 'renamed@example.com');
    assert.equal(await toast(page), '⚡ 已填入常用身份: renamed@example.com');
    await page.click('#itemEditorModal [data-action="editor-cancel"]');

    const doc = await savedDoc(host, (d) => d.identityPresets.filter((r) => r.tombstone).length === 2);
    const emails = doc.identityPresets.filter((r) => r.id.startsWith('idp_email_'));
    assert.deepEqual(emails.filter((r) => !r.tombstone).map((r) => [r.value, r.isDefault]), [['renamed@example.com', true]]);
    assert.equal(emails.filter((r) => r.tombstone).length, 2, 'the renamed and the deleted value leave markers');
    assert.deepEqual(doc.identityPresets.filter((r) => r.type === 'phone').map((r) => r.value), ['13800138000']);
    assert.deepEqual(errors, []);
  } finally {
    await host.stop();
  }
});
