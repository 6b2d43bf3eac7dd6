// Account sync against a real tessary-server: registration and sign-in in the
// app, unlock of a new machine from the server's backup, three app instances
// editing one account concurrently with automatic sync until they agree, and the
// failures users meet (wrong account password, expired login, server down, a
// storm of conflicting uploads), each with its message and nothing lost.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, openVaultFile, screenshot, unlockVault, watchToasts } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';
import { api, registerAccount, startScratchPostgres, startServer } from '../../server/tests/harness.mjs';

const core = await loadTessaryCore();
const MASTER = 'Shared-master-pass-2025';
const ACCOUNT_PASSWORD = 'account-pass-77';
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// ---- helpers -------------------------------------------------------------------------

/** One app instance (test host + page) whose official sync server is `server`. */
async function openApp(server) {
  const host = await startHost({ env: { TESSARY_OFFICIAL_SYNC_BASE: server.url } });
  const { page, context, errors } = await openPage(browser, host);
  await watchToasts(page);
  return { host, page, context, errors, async close() { await context.close(); await host.stop(); } };
}

const toasts = (app) => app.page.evaluate(() => window.__toasts);
/** Waits for a toast matching `pattern` among those from the `since`-th on. */
async function waitToast(app, pattern, { since = 0, timeout = 30000 } = {}) {
  await app.page.waitForFunction(([src, n]) => window.__toasts.slice(n).some((t) => new RegExp(src).test(t)), [pattern.source, since], { timeout });
}

async function openAccount(app) {
  await app.page.click('[data-action="open-account"]');
  await app.page.waitForSelector('#authModal:not(.hidden) .modal-backdrop', { state: 'visible' });
}

async function register(app, email) {
  await openAccount(app);
  await app.page.click('#authModal [data-action="auth-tab"][data-tab="register"]');
  await app.page.fill('#reg-email', email);
  await app.page.fill('#reg-password', ACCOUNT_PASSWORD);
  await app.page.fill('#reg-confirm', ACCOUNT_PASSWORD);
  await app.page.click('#auth-register-btn');
}

async function login(app, account, password = ACCOUNT_PASSWORD) {
  await openAccount(app);
  await app.page.fill('#auth-account', account);
  await app.page.fill('#auth-password', password);
  await app.page.click('#auth-login-btn');
}

async function addItem(app, title, password) {
  await app.page.click('[data-action="new-item"]');
  await app.page.fill('#editorTitleInput', title);
  await app.page.fill('#editorField-username', `${title}@example.com`);
  await app.page.fill('#editorField-password', password);
  await app.page.click('#editorSaveBtn');
  await app.page.waitForFunction((t) => document.getElementById('detailTitle')?.textContent === t, title);
}

async function selectItem(app, title) {
  await app.page.click(`#vault-list [data-action="select-item"]:has-text("${title}")`);
  await app.page.waitForFunction((t) => document.getElementById('detailTitle')?.textContent === t, title);
}

async function editPassword(app, title, password) {
  await selectItem(app, title);
  await app.page.click('#vault-detail [data-action="edit"]');
  await app.page.fill('#editorField-password', password);
  await app.page.click('#editorSaveBtn');
}

async function trashItem(app, title) {
  await selectItem(app, title);
  await app.page.click('#vault-detail [data-action="trash"]');
  await waitToast(app, /已移入废纸篓/);
}

const syncIdle = (app) => app.page.waitForFunction(() => document.querySelector('[data-action="open-sync-settings"]')?.dataset.syncRunning !== 'true', null, { timeout: 60000 });

/** Runs "立即同步" from the account card and waits for its outcome (again if an automatic sync was running). */
async function syncNow(app) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await syncIdle(app);
    const before = (await toasts(app)).length;
    await openAccount(app);
    await app.page.click('#authModal [data-action="auth-sync-now"]');
    try {
      await app.page.waitForFunction((n) => window.__toasts.slice(n).some((t) => /双向合并完成|无需同步|同步失败/.test(t)), before, { timeout: 20000 });
      return (await toasts(app)).slice(before);
    } catch {
      // A sync started by the app itself took the click; wait for it and ask again.
    }
  }
  assert.fail('manual sync never ran');
}

function localDocument(app) {
  return openVaultFile(core, join(app.host.dataDir, 'vault_items.json'), MASTER);
}

/** The saved vault once `check(doc)` holds (saves trail the views), else the last one read. */
async function localDocumentWhen(app, check, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const doc = await localDocument(app);
    if (check(doc) || Date.now() > end) return doc;
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** The client session file as written, or null before the first write. */
function clientSession(app) {
  const file = join(app.host.dataDir, 'client_session.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

const liveTitles = (doc) => doc.items.filter((i) => !i.tombstone && !i.isDeleted).map((i) => i.title).sort();
const itemByTitle = (doc, title) => doc.items.find((i) => i.title === title);

async function serverDocument(server, token) {
  const r = await api(server.url, '/api/v1/vault/backup', { token });
  return core.readVaultDocument(await core.decryptJson(r.body.data.encryptedBlob, MASTER));
}

// ---- tests -----------------------------------------------------------------------------

/** `count` instances on one account, instance i talking to servers[i % servers.length]. */
async function registerAndSpread(servers, count) {
  const server = servers[0];
  const first = await openApp(server);
  await unlockVault(first.page, MASTER);
  await addItem(first, 'shared-a', 'a-pass-1');
  await register(first, 'team@example.com');
  await waitToast(first, /账号已创建并登录/);
  await waitToast(first, /双向合并完成：本机更新已加密上传到远程/);
  const session = clientSession(first);
  assert.equal(session.syncMode, 'official_cloud');
  assert.equal(session.cloud.username, 'team@example.com');
  assert.match(session.cloud.token, /^[0-9a-f]{64}$/);

  const apps = [first];
  for (let i = 1; i < count; i++) {
    const app = await openApp(servers[i % servers.length]);
    // A new machine: no vault file. Signing in finds the backup and unlocks from it.
    await login(app, 'TEAM@example.com');
    await app.page.waitForFunction(() => /输入主口令同步/.test(document.getElementById('gate-title')?.textContent ?? ''));
    assert.match(await app.page.textContent('#gate-hint'), /检测到云端已有 1 条加密备份/);
    await unlockVault(app.page, MASTER);
    await waitToast(app, /云端加密保险库已同步到本机（共 1 条凭据/);
    assert.deepEqual(liveTitles(await localDocument(app)), ['shared-a']);
    apps.push(app);
  }
  return { apps, token: session.cloud.token };
}

async function convergence(servers) {
  const server = servers[0];
  const { apps, token } = await registerAndSpread(servers, 3);
  const [a, b, c] = apps;
  try {
    await addItem(a, 'shared-b', 'b-pass-1');
    await addItem(a, 'shared-c', 'c-pass-1');
    for (const app of [a, b, c]) await syncNow(app);
    for (const app of [b, c]) {
      assert.deepEqual(liveTitles(await localDocument(app)), ['shared-a', 'shared-b', 'shared-c'],
        JSON.stringify(await Promise.all(apps.map(toasts))));
    }

    // Concurrent edits, each followed by the automatic sync 3 s after the last save.
    await Promise.all([
      (async () => { await editPassword(a, 'shared-a', 'a-pass-2'); await addItem(a, 'from-a', 'x'); })(),
      (async () => { await trashItem(b, 'shared-b'); await addItem(b, 'from-b', 'y'); })(),
      (async () => { await editPassword(c, 'shared-c', 'c-pass-2'); await addItem(c, 'from-c', 'z'); })(),
    ]);
    await new Promise((r) => setTimeout(r, 8000));
    // Whoever synced first has not seen the later uploads yet: one more round brings everyone in.
    for (let round = 0; round < 2; round++) for (const app of apps) await syncNow(app);

    const docs = await Promise.all(apps.map(localDocument));
    const prints = await Promise.all(docs.map((d) => core.fingerprint(d)));
    assert.equal(new Set(prints).size, 1, 'the three instances did not converge');
    assert.equal(await core.fingerprint(await serverDocument(server, token)), prints[0], 'the server copy differs from the instances');
    const doc = docs[0];
    assert.deepEqual(liveTitles(doc), ['from-a', 'from-b', 'from-c', 'shared-a', 'shared-c']);
    assert.equal(itemByTitle(doc, 'shared-a').password, 'a-pass-2');
    assert.equal(itemByTitle(doc, 'shared-c').password, 'c-pass-2');
    assert.equal(itemByTitle(doc, 'shared-b').isDeleted, true);
    for (const app of apps) assert.deepEqual(app.errors, []);
    await screenshot(a.page, 'sync-converged');
  } finally {
    await Promise.all(apps.map((app) => app.close()));
  }
}

test('three instances on one account converge (SQLite server)', async () => {
  const server = await startServer();
  try {
    await convergence([server]);
  } finally {
    await server.stop();
  }
});

test('three instances on one account converge (two server instances on PostgreSQL)', async (t) => {
  const pg = startScratchPostgres();
  if (!pg.conninfo) return t.skip(pg.skipReason);
  const servers = await Promise.all([startServer({ database: pg.conninfo }), startServer({ database: pg.conninfo })]);
  try {
    await convergence(servers);
  } finally {
    await Promise.all(servers.map((s) => s.stop()));
    pg.stop();
  }
});


test('wrong account password, server down, a storm of conflicting uploads: their messages, nothing lost', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'tessary-sync-e2e-'));
  let server = await startServer({ dataDir });
  const app = await openApp(server);
  let storm = null;
  try {
    await registerAccount(server.url, 'solo@example.com', ACCOUNT_PASSWORD);
    await unlockVault(app.page, MASTER);
    await addItem(app, 'kept-1', 'first-pass');

    // Wrong account password: the server's message, no login kept; the right one then works.
    await login(app, 'solo@example.com', 'not-the-password');
    await waitToast(app, /^❌ 账号或密码错误$/);
    assert.equal(clientSession(app)?.cloud?.token ?? '', '');
    assert.equal(await app.page.textContent('.tb-account-text'), '未登录');
    await app.page.fill('#auth-password', ACCOUNT_PASSWORD);
    await app.page.click('#auth-login-btn');
    await waitToast(app, /双向合并完成：本机更新已加密上传到远程/);
    const token = clientSession(app).cloud.token;

    // Server down: the edit stays here, the login too; once it is back the edit goes up.
    const port = new URL(server.url).port;
    await server.stop();
    await editPassword(app, 'kept-1', 'changed-offline');
    assert.ok((await syncNow(app)).includes('❌ 同步失败：无法连接同步服务器，请检查网络或服务器地址'));
    assert.equal(itemByTitle(await localDocumentWhen(app, (d) => itemByTitle(d, 'kept-1').password !== 'first-pass'), 'kept-1').password, 'changed-offline');
    assert.equal(clientSession(app).cloud.token, token);
    server = await startServer({ dataDir, args: ['--port', port] });
    assert.ok((await syncNow(app)).includes('✅ 双向合并完成：本机更新已加密上传到远程'));
    assert.equal(itemByTitle(await serverDocument(server, token), 'kept-1').password, 'changed-offline');

    // Another client keeps replacing the backup: every upload of a merge meets a changed
    // backup (409) until the merge gives up, changing nothing here.
    const envelope = JSON.stringify((await api(server.url, '/api/v1/vault/backup', { token })).body.data.encryptedBlob);
    storm = { stop: false, stores: 0 };
    storm.done = (async () => {
      for (let i = 1; !storm.stop; i++) {
        // Same content, new checksum each time: the server keeps the envelope text as sent.
        const body = `{"encryptedBlob":{${' '.repeat(i % 4096)}${envelope.slice(1)},"itemCount":1,"identityCount":0,"clientVersion":"storm"}`;
        if ((await api(server.url, '/api/v1/vault/backup', { body, token })).status === 200) storm.stores++;
      }
    })();
    await addItem(app, 'storm-item', 'storm-pass');
    assert.ok((await syncNow(app)).includes('❌ 同步失败：云端备份正被其他设备频繁更新，请稍后重试'));
    storm.stop = true;
    await storm.done;
    assert.ok(storm.stores > 0);
    assert.deepEqual(liveTitles(await localDocumentWhen(app, (d) => liveTitles(d).length === 2)), ['kept-1', 'storm-item']);
    assert.ok((await syncNow(app)).includes('✅ 双向合并完成：本机更新已加密上传到远程'));
    const remote = await serverDocument(server, token);
    assert.deepEqual(liveTitles(remote), ['kept-1', 'storm-item']);
    assert.equal(itemByTitle(remote, 'kept-1').password, 'changed-offline');
    assert.deepEqual(app.errors, []);
  } finally {
    if (storm) {
      storm.stop = true;
      await storm.done.catch(() => undefined);
    }
    await app.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('an expired login: its message, the login forgotten here, the vault kept; signing in again syncs it', async () => {
  const TTL_S = 8;
  const server = await startServer({ args: ['--token-ttl', String(TTL_S)] });
  let app = null;
  try {
    await registerAccount(server.url, 'brief@example.com', ACCOUNT_PASSWORD);
    app = await openApp(server);
    await unlockVault(app.page, MASTER);
    await addItem(app, 'before-expiry', 'first-pass');
    await login(app, 'brief@example.com');
    await waitToast(app, /登录成功/);
    const signedInAt = Date.now(); // the token was issued before this
    await waitToast(app, /双向合并完成：本机更新已加密上传到远程|同步失败/);
    await new Promise((r) => setTimeout(r, Math.max(0, signedInAt + (TTL_S + 1) * 1000 - Date.now())));
    if (!(await toasts(app)).some((t) => /登录已过期/.test(t))) {
      const seen = await syncNow(app);
      assert.ok(seen.includes('❌ 同步失败：登录已过期，请重新登录后再同步'), JSON.stringify(await toasts(app)));
    }
    const session = clientSession(app);
    assert.equal(session.cloud.token, '');
    assert.match(session.savedAccounts[0].token, /^[0-9a-f]{64}$/, 'the remembered account keeps its token until a logout or a new login');
    assert.equal(await app.page.textContent('.tb-account-text'), '未登录');
    await addItem(app, 'after-expiry', 'second-pass');
    assert.deepEqual(liveTitles(await localDocumentWhen(app, (d) => liveTitles(d).length === 2)), ['after-expiry', 'before-expiry']);

    const since = (await toasts(app)).length;
    await login(app, 'brief@example.com');
    await waitToast(app, /双向合并完成：本机更新已加密上传到远程/, { since });
    assert.deepEqual(liveTitles(await serverDocument(server, clientSession(app).cloud.token)), ['after-expiry', 'before-expiry']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app?.close();
    await server.stop();
  }
});
