import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, openVaultFile, screenshot, ROOT } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';

const core = await loadTessaryCore();
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const gateVisible = (page) => page.evaluate(() => !document.getElementById('desktop-gate').classList.contains('hidden'));
const readVaultFile = (host) => readFileSync(join(host.dataDir, 'vault_items.json'), 'utf8');

async function waitGate(page, visible) {
  await page.waitForFunction((v) => document.getElementById('desktop-gate').classList.contains('hidden') !== v, visible, { timeout: 20000 });
}

async function submitGate(page, password) {
  if (password != null) await page.fill('#gate-pass', password);
  await page.press('#gate-pass', 'Enter');
}

async function answerPrompt(page, value) {
  await page.waitForSelector('#app-prompt:not(.hidden)');
  await page.fill('#app-prompt-input', value);
  await page.click('#app-prompt [data-action="prompt-ok"]');
}

async function openEnvelope(host, password, options) {
  assert.equal(JSON.parse(readVaultFile(host)).format, 'tessary-envelope');
  return openVaultFile(core, join(host.dataDir, 'vault_items.json'), password, options);
}

test('setup, lock, wrong and right password, master-password change with a lock during its save', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    await waitGate(page, true);
    assert.equal(await page.textContent('#gate-title'), '首次使用 · 设置加密主口令');
    const passphrase = await page.inputValue('#gate-pass');
    assert.equal(passphrase.length, 64);
    assert.equal(await page.getAttribute('#gate-pass', 'type'), 'text');
    assert.equal((await host.windowState()).visible, true);
    await screenshot(page, 'persistence-setup-light');

    await submitGate(page, null);
    await waitGate(page, false);
    // The fresh folder's sample items count as no items.
    assert.equal(await page.locator('#vault-list [data-action="select-item"]').count(), 0);
    const first = await openEnvelope(host, passphrase);
    assert.equal(first.format, 'tessary-vault');
    assert.deepEqual(first.items, []);
    assert.ok(!readVaultFile(host).includes('PostgreSQL'));

    await page.click('[data-action="lock-vault"]');
    await waitGate(page, true);
    assert.equal(await page.textContent('#gate-title'), '保险库已锁定');
    await submitGate(page, 'Wrong-password-123');
    await page.waitForFunction(() => document.getElementById('gate-error').textContent !== '', null, { timeout: 20000 });
    assert.equal(await page.textContent('#gate-error'), '⚠️ 主口令不正确，或数据文件已损坏');
    assert.equal(await gateVisible(page), true);
    await submitGate(page, passphrase);
    await waitGate(page, false);

    // Change the master password, lock while its save is still encrypting, unlock at once with the new one.
    const newPass = 'NewMaster-2026-xyz';
    await page.click('[data-action="change-master-password"]');
    await answerPrompt(page, passphrase);
    await answerPrompt(page, newPass);
    await answerPrompt(page, newPass);
    await page.click('[data-action="lock-vault"]');
    await waitGate(page, true);
    await submitGate(page, newPass);
    await waitGate(page, false);
    assert.equal(await page.isVisible('#gate-error'), false);

    await openEnvelope(host, newPass);
    await assert.rejects(openEnvelope(host, passphrase, { keep: false }));
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('a legacy plaintext item list is migrated into an encrypted vault; an unrecognised file is kept aside', async () => {
  const legacy = [
    { id: 'item-100', type: 'server', title: '旧服务器', vault: 'personal', updatedAt: '2024-05-06 07:08', fields: { host: '10.0.0.1', username: 'root', password: 'OldServerPw1' }, notes: '' },
    { id: 'item-101', type: 'login', title: '旧论坛', vault: 'company', updatedAt: '2024-05-06 07:09', fields: { url: 'forum.example.com', username: 'bob', password: 'ForumPw22' }, notes: 'x' },
  ];
  const host = await startHost({
    prepare: (exeDir) => {
      mkdirSync(join(exeDir, 'Tessary-data'), { recursive: true });
      writeFileSync(join(exeDir, 'Tessary-data', 'vault_items.json'), JSON.stringify(legacy));
    },
  });
  try {
    const { page, context, errors } = await openPage(browser, host);
    await waitGate(page, true);
    assert.match(await page.textContent('#gate-hint'), /检测到 2 条旧版未加密数据/);
    const password = 'Legacy-pass-2024';
    await page.fill('#gate-pass', password);
    await submitGate(page, null);
    await waitGate(page, false);
    await page.waitForSelector('#vault-list [data-id="item-100"]');
    assert.equal(await page.locator('#vault-list [data-action="select-item"]').count(), 2);
    const raw = readVaultFile(host);
    assert.ok(!raw.includes('OldServerPw1'));
    const doc = await openEnvelope(host, password);
    const server = doc.items.find((r) => r.id === 'item-100');
    assert.equal(server.category, 'server');
    assert.equal(server.vault, 'ops');
    assert.equal(server.username, 'root');
    assert.equal(doc.items.find((r) => r.id === 'item-101').vault, 'work');
    assert.equal(new Date(server.updatedAt).getTime(), new Date(2024, 4, 6, 7, 8).getTime());
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }

  const odd = '{"something":"else"}';
  const host2 = await startHost({
    prepare: (exeDir) => {
      mkdirSync(join(exeDir, 'Tessary-data'), { recursive: true });
      writeFileSync(join(exeDir, 'Tessary-data', 'vault_items.json'), odd);
    },
  });
  try {
    const { page, context } = await openPage(browser, host2);
    await waitGate(page, true);
    assert.match(await page.textContent('#gate-hint'), /现有数据文件无法识别/);
    await submitGate(page, null);
    await waitGate(page, false);
    const exports = readdirSync(join(host2.dataDir, 'exports'));
    assert.equal(exports.length, 1);
    assert.match(exports[0], /^vault_items_unrecognized_\d+\.json$/);
    assert.equal(readFileSync(join(host2.dataDir, 'exports', exports[0]), 'utf8'), odd);
    await context.close();
  } finally {
    await host2.stop();
  }
});

test('setup refuses weak or mismatched passwords; themes render without breakage', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    await waitGate(page, true);
    const cases = [
      ['abc123456', '⚠️ 主口令至少需要 10 位字符'],
      ['abcdefghijkl', '⚠️ 主口令需同时包含字母和数字'],
    ];
    for (const [pw, msg] of cases) {
      await submitGate(page, pw);
      await page.waitForFunction((m) => document.getElementById('gate-error').textContent === m, msg);
    }
    // Masked input shows the confirmation field; a different confirmation is refused.
    await page.fill('#gate-pass', 'Abcdefgh12');
    await page.click('#gate-eye');
    assert.equal(await page.isVisible('#gate-confirm'), true);
    await page.fill('#gate-confirm', 'Abcdefgh13');
    await submitGate(page, null);
    await page.waitForFunction(() => document.getElementById('gate-error').textContent === '⚠️ 两次输入的主口令不一致');

    for (const theme of ['light', 'dark', 'slate']) {
      await page.click(`[data-action="set-theme"][data-theme="${theme}"]`);
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark');
      await screenshot(page, `persistence-gate-${theme}`);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('quintel_theme')), 'slate');

    await page.fill('#gate-confirm', 'Abcdefgh12');
    await submitGate(page, null);
    await waitGate(page, false);
    await page.click('[data-action="open-help"]');
    await page.waitForSelector('#helpDocsModal:not(.hidden) [role="dialog"]');
    await screenshot(page, 'persistence-unlocked-slate');
    await page.keyboard.press('Escape');
    await page.click('[data-action="set-theme"][data-theme="dark"]');
    await page.evaluate(() => window.alert('第一行 <b>x</b>\n第二行'));
    assert.equal(await page.textContent('#app-notice-title'), '砚舟密码本提示 · 系统通知');
    assert.equal(await page.innerHTML('#app-notice-main'), '第一行 &lt;b&gt;x&lt;/b&gt;<br>第二行');
    await screenshot(page, 'persistence-alert-dark');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
