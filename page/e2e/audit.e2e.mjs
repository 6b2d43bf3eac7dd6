// Password-health audit on a seeded vault: the sidebar counter, the "audit"
// list, the dashboard and the detail bar agree; edits, silencing, the one-click
// replacement and the two-factor switch update them without a full re-run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, screenshot } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';

const MASTER = 'audit-master-pass-2026';
const DAY = 86400000;
const recent = new Date(Date.now() - DAY).toISOString();
const longAgo = new Date(Date.now() - 800 * DAY).toISOString();

const rec = (id, title, category, fields, over = {}) => ({ id, title, category, type: category === 'web' ? 'login' : category, vault: 'personal', updatedAt: recent, fields, notes: '', tags: [], ...over });
const SEED = [
  rec('weak', 'Weak Mail', 'web', { url: 'https://mail.example.com', username: 'a', password: 'Xq7zP2' }),
  rec('leaked', 'Leaked Forum', 'web', { url: 'https://forum.example.com', username: 'b', password: 'trustno1' }),
  rec('shopA', 'Shop A', 'web', { url: 'https://shop.example.com', username: 'c', password: 'Shared-Secret-2291!x' }),
  rec('srvB', 'Srv B', 'server', { host: 'srv.example.com', username: 'root', password: 'Shared-Secret-2291!x' }, { vault: 'work' }),
  rec('http', 'Intranet', 'web', { url: 'http://intranet.example.com', username: 'd', password: 'Vx9$kLm2#Qw8!zRt5^pN' }),
  rec('card', 'Old Card', 'credit-card', { cardholder: 'Z', card_number: '4000000000000002', expiry: '01/20', cvv: '123', pin: '123456' }),
  rec('clean', 'Clean Login', 'web', { url: 'https://ok.example.com', username: 'e', password: 'Hn4&tYq8@Lz2!wPc6*Vb', totp: 'JBSWY3DPEHPK3PXP' }),
  rec('note', 'A Note', 'secure-note', { content: '123' }),
  rec('router', 'Old Router', 'wireless-router', { ssid: 'home', wifi_password: 'Gm5!rTy7&Kp3#sWq9@Dx' }, { updatedAt: longAgo }),
  rec('binned', 'Binned', 'web', { url: 'https://x.example.com', username: 'f', password: '123' }, { isDeleted: true, deletedAt: recent }),
];
// weak: weak, leaked · common: leaked · reused: shopA, srvB · http · expiring: card · old: router
const AT_RISK = 7;
const FINDINGS = 8;
const SCORE = 100 - 12 * 2 - 10 * 2 - 4 - 2;

async function seedVault(exeDir) {
  const core = await loadTessaryCore();
  const dataDir = join(exeDir, 'Tessary-data');
  mkdirSync(dataDir, { recursive: true });
  const envelope = await core.encryptJson(core.createVaultDocument(SEED, [], {}), MASTER);
  writeFileSync(join(dataDir, 'vault_items.json'), JSON.stringify(envelope));
}

// Before the page's scripts: counts the passwords handed to the strength estimator,
// and notes whether the audit list ever claimed "no issues".
const PROBE = () => {
  window.__audit = { estimated: 0, claimedClean: false };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (msg, ...rest) {
    if (msg && Array.isArray(msg.passwords)) window.__audit.estimated += msg.passwords.length;
    return post.call(this, msg, ...rest);
  };
  new MutationObserver(() => {
    if (document.getElementById('vaultListEmpty')?.textContent.includes('未发现任何安全隐患条目')) window.__audit.claimedClean = true;
  }).observe(document, { childList: true, subtree: true, characterData: true });
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function waitFor(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try { if (check()) return; } catch { /* not written yet */ }
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

const counter = (page, type) => page.textContent(`#watchtowerDashboard [data-counter="${type}"] div`);

test('seeded vault: counter, list, dashboard and detail bar agree and follow edits', async () => {
  const host = await startHost({ prepare: seedVault });
  try {
    const { page, errors } = await openPage(browser, host);
    await page.addInitScript(PROBE);
    await page.reload();
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    // The audit view is chosen before unlocking: it must wait for the audit, not claim a clean vault.
    await page.evaluate(() => document.querySelector('#sidebarView-audit')?.click());
    await page.fill('#gate-pass', MASTER);
    await page.click('#gate-submit');
    await page.waitForSelector('#desktop-gate', { state: 'hidden', timeout: 30000 });
    await page.click('#sidebarView-audit');
    await page.waitForFunction((n) => document.querySelector('#vault-sidebar [data-counter="audit"]')?.textContent === String(n), AT_RISK, { timeout: 30000 });
    await page.waitForFunction(() => !document.getElementById('watchtowerPending') && document.getElementById('watchtowerScore'), null, { timeout: 30000 });

    // List, dashboard and counters agree.
    assert.equal(await page.textContent('#vaultListCount'), String(AT_RISK));
    assert.equal(await page.textContent('#watchtowerScore'), String(SCORE));
    assert.match(await page.textContent('#watchtowerDashboard'), /高危 · 亟需整改/);
    assert.match(await page.textContent('#watchtowerDashboard h3'), new RegExp(`\\(${FINDINGS}\\)`));
    const counts = {};
    for (const t of ['weak', 'common', 'reused', 'no2fa', 'http', 'expiring', 'old']) counts[t] = await counter(page, t);
    assert.deepEqual(counts, { weak: '2', common: '1', reused: '2', no2fa: '免提醒', http: '1', expiring: '1', old: '1' });
    assert.match(await page.textContent('#watchtowerDashboard'), /该密码位列常见泄露密码榜第 37 位/);
    assert.equal(await page.evaluate(() => window.__audit.estimated), 6, 'each distinct audited password estimated once');
    await screenshot(page, 'audit-dashboard');

    // The detail bar of a reused item.
    await page.click('#watchtowerDashboard [data-action="audit-select"][data-id="shopA"]');
    await page.waitForSelector('#detailAuditBar');
    assert.match(await page.textContent('#detailAuditBar'), /Watchtower 发现 1 项安全隐患[\s\S]*跨站口令复用：与其他 1 个条目共用相同密码/);

    // An edit: only the edited password goes to the estimator, and its partner is no longer reused.
    await page.click('#vault-detail [data-action="edit"]');
    await page.waitForSelector('#editorField-password', { state: 'visible' });
    await page.fill('#editorField-password', 'password');
    await page.waitForFunction(() => document.querySelector('[data-strength-for="password"]')?.textContent.includes('常见泄露密码第'));
    await page.fill('#editorField-password', 'Fresh-Unshared-8812#q');
    await page.waitForFunction(() => document.querySelector('[data-strength-for="password"]')?.textContent.includes('离线破解'));
    const beforeSave = await page.evaluate(() => window.__audit.estimated);
    await page.click('#editorSaveBtn');
    await page.waitForFunction((n) => document.querySelector('#vault-sidebar [data-counter="audit"]')?.textContent === String(n), AT_RISK - 2);
    await page.waitForFunction(() => document.getElementById('detailAuditBar')?.textContent.includes('PASS'));
    assert.equal(await page.evaluate(() => window.__audit.estimated) - beforeSave, 1, 'the edit re-estimates its own password only');

    // One-click replacement of the weak password; the old one goes into the history.
    await page.click('#sidebarView-audit');
    await page.click('#watchtowerDashboard .audit-finding[data-type="weak"] [data-action="audit-upgrade"][data-id="weak"]');
    await page.waitForFunction((n) => document.querySelector('#vault-sidebar [data-counter="audit"]')?.textContent === String(n), AT_RISK - 3);
    await page.waitForFunction(() => document.querySelector('#watchtowerDashboard [data-counter="weak"] div')?.textContent === '1');

    // Silencing one item and restoring all.
    await page.click('#watchtowerDashboard [data-action="audit-dismiss"][data-id="http"]');
    await page.waitForFunction(() => document.querySelector('#watchtowerDashboard [data-counter="http"] div')?.textContent === '0');
    assert.match(await page.textContent('#watchtowerDashboard'), /恢复已忽略提醒 \(1\)/);
    const map = await page.evaluate(() => localStorage.getItem('quintel_dismissed_watchtower_v1'));
    assert.match(map, /^\{"http":"h1:[A-Za-z0-9_-]+"\}$/, 'the map holds a keyed digest, no part of a password');
    await page.click('#watchtowerDashboard [data-action="audit-restore-all"]');
    await page.waitForFunction(() => document.querySelector('#watchtowerDashboard [data-counter="http"] div')?.textContent === '1');

    // The two-factor switch: logins, servers, databases and API items without a key, except
    // those saved with the editor's two-factor switch off (Shop A above).
    await page.click('#watchtowerDashboard [data-action="audit-2fa-toggle"]');
    await page.waitForFunction(() => /^\d+$/.test(document.querySelector('#watchtowerDashboard [data-counter="no2fa"] div')?.textContent ?? ''));
    assert.equal(await counter(page, 'no2fa'), '4');
    // The switch is one of the client settings: kept in the session file.
    const sessionSwitch = () => JSON.parse(readFileSync(join(host.dataDir, 'client_session.json'), 'utf8')).enable2faAudit;
    await waitFor(() => sessionSwitch() === true);
    await page.click('#watchtowerDashboard [data-action="audit-2fa-toggle"]');
    await page.waitForFunction(() => document.querySelector('#watchtowerDashboard [data-counter="no2fa"] div')?.textContent === '免提醒');
    await waitFor(() => sessionSwitch() === false);

    assert.equal(await page.evaluate(() => window.__audit.claimedClean), false);
    assert.deepEqual(errors, []);
  } finally {
    await host.stop();
  }
});
