// Keyboard shortcuts, quick search, the context menu, relay copy, sharing and
// the automatic locks, driven as a user would in Chromium against the test host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, openUnlocked, ROOT, startHostWithVault, startPrivateBus, unlockVault } from './harness.mjs';

const MASTER = 'Shortcut-master-2025';
const STAMP = '2025-01-01T00:00:00.000Z';
const record = (id, type, title, fields, extra = {}) => ({
  id, type, vault: '', title, tags: [], isFavorite: false, notes: '', updatedAt: STAMP, fields, ...extra,
});
const RECORDS = [
  record('mail', 'login', 'Mail', { url: 'https://mail.example.com', username: 'me@example.com', password: 'Mail-Secret-Pass-77', totp: 'JBSWY3DPEHPK3PXP' },
    { notes: '备注', updatedAt: '2025-01-03T00:00:00.000Z' }),
  record('wifi', 'wireless-router', 'Home WiFi', { ssid: 'home', wifi_password: 'wifi-pass-123' }, { updatedAt: '2025-01-02T00:00:00.000Z' }),
  record('old', 'login', 'Old Shop', { username: 'shopper', password: 'old-pass' }, { isDeleted: true, deletedAt: STAMP }),
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Copies go through the host: its recording clipboard is the system clipboard here.
let host;
const clipboard = async () => (await host.clipboardRecord()).text;
/** The clipboard once a copy matching `wanted` has landed (copies finish after the click that starts them). */
async function clipboardOnce(page, wanted) {
  for (let i = 0; i < 100 && !wanted(await clipboard()); i++) await page.waitForTimeout(100);
  return clipboard();
}
const clipboardBecomes = (page, text) => clipboardOnce(page, (t) => t === text);
const clipboardIsSecret = async () => (await host.clipboardRecord()).secret;

const activeId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset?.id || document.activeElement?.tagName);
const gateShown = (page) => page.isVisible('#desktop-gate');
const toastText = (page) => page.textContent('#app-toast');

const unlockAgain = (page) => unlockVault(page, MASTER);

test('relay copy: account, then the password from a text box with Ctrl+Shift+V; a waiting relay expires after three minutes and on lock', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER, { clock: true });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('[data-action="select-item"][data-id="mail"]');
    await page.click('#vault-detail [data-action="relay"]');
    await page.waitForSelector('#relayCopyBar:not(.hidden)');
    assert.equal(await clipboardBecomes(page, 'me@example.com'), 'me@example.com');
    assert.equal(await clipboardIsSecret(), false, 'the account is no secret');
    assert.match(await page.textContent('#relayCopyBar'), /第 1\/2 步.*⚡ 接力复制 · Mail.*账号已复制（me@example.com）/s);
    assert.match(await toastText(page), /第 1\/2 步：账号已复制/);

    await page.click('#vaultSearchInput');
    await page.keyboard.press('Control+Shift+V');
    await page.waitForFunction(() => document.getElementById('relayCopyBar').textContent.includes('2/2 完成'));
    assert.equal(await clipboardBecomes(page, 'Mail-Secret-Pass-77'), 'Mail-Secret-Pass-77');
    assert.equal(await clipboardIsSecret(), true, 'the password is marked secret for clearing');
    assert.equal(await toastText(page), '🔑 第 2/2 步完成：「Mail」密码已复制（30s 后自动擦除）');
    assert.equal(await page.inputValue('#vaultSearchInput'), '', 'nothing pasted into the box');
    await page.clock.runFor(2300);
    assert.equal(await page.isVisible('#relayCopyBar'), false);

    // Left waiting, the relay ends silently after three minutes and its secret is gone.
    await page.click('[data-action="select-item"][data-id="mail"]');
    await page.keyboard.press('Control+Shift+V');
    await page.waitForSelector('#relayCopyBar:not(.hidden)');
    await clipboardBecomes(page, 'me@example.com');
    await page.clock.runFor(179_000);
    assert.equal(await page.isVisible('#relayCopyBar'), true);
    await page.clock.runFor(2_000);
    assert.equal(await page.isVisible('#relayCopyBar'), false);
    assert.ok(!(await toastText(page)).includes('已关闭接力复制引导'), 'expiry is silent');
    // The expired relay's password is gone: Ctrl+Shift+V starts over with the account.
    await page.keyboard.press('Control+Shift+V');
    assert.equal(await clipboardBecomes(page, 'me@example.com'), 'me@example.com');
    assert.match(await page.textContent('#relayCopyBar'), /第 1\/2 步/);
    await page.click('#relayCopyBar [data-action="relay-cancel"]');
    assert.equal(await toastText(page), '已关闭接力复制引导');

    // Locking drops a waiting relay at once.
    await page.click('#vault-detail [data-action="relay"]');
    await page.waitForSelector('#relayCopyBar:not(.hidden)');
    await page.keyboard.press('Control+L');
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await page.isVisible('#relayCopyBar'), false);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('auto-lock: the settings dialog, the idle limit, lock on minimise and on the session locking or sleeping', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER, { clock: true });
    assert.equal(await page.textContent('#sidebarAutoLock'), '锁屏: 5分钟');
    await page.click('#sidebarAutoLock');
    await page.waitForSelector('#autoLockSettingsModal [role="dialog"]');
    assert.equal(await page.isChecked('input[name="autoLockMinutes"][value="5"]'), true);
    assert.equal(await page.isChecked('#autoLockOnSessionLock'), true, 'on by default');
    await page.check('input[name="autoLockMinutes"][value="1"]');
    await page.click('#autoLockSaveBtn');
    assert.equal(await toastText(page), '✅ 自动锁屏设置已生效：闲置 1 分钟 自动锁定');
    assert.equal(await page.textContent('#sidebarAutoLock'), '锁屏: 1分钟');
    assert.equal(await page.getAttribute('#sidebarAutoLock', 'title'), '当前自动锁屏：1 分钟（点击修改）');

    // Activity keeps it open; a minute without any locks it within the next check.
    await page.clock.runFor(50_000);
    await page.keyboard.press('Shift');
    await page.clock.runFor(50_000);
    assert.equal(await gateShown(page), false, 'a key press counted as activity');
    await page.clock.runFor(16_000);
    assert.equal(await gateShown(page), true);
    assert.equal(await toastText(page), '🔒 闲置已达设定时间，密码保险库已自动锁定');
    await unlockAgain(page);

    // Escape closes the dialog without saving.
    await page.click('#sidebarAutoLock');
    await page.check('input[name="autoLockMinutes"][value="0"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#autoLockSettingsModal > div'), false);
    assert.equal(await page.textContent('#sidebarAutoLock'), '锁屏: 1分钟');

    // "Never", with lock on minimise.
    await page.click('#sidebarAutoLock');
    await page.check('input[name="autoLockMinutes"][value="0"]');
    await page.check('#autoLockOnMinimize');
    await page.click('#autoLockSaveBtn');
    assert.equal(await toastText(page), '✅ 自动锁屏设置已生效：从不自动锁屏 · 最小化立即锁定已开启');
    await page.clock.runFor(3_600_000);
    assert.equal(await gateShown(page), false, 'never locks by itself');
    await page.click('[data-action="win-minimize"]');
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await toastText(page), '🔒 窗口已最小化，密码保险库已自动锁定');
    // The host is asked after the lock, so its answer may come a moment after the gate shows.
    for (let i = 0; i < 50 && !(await host.windowState()).minimized; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await host.windowState()).minimized, true);
    await unlockAgain(page);

    // The session's screen lock and sleep, as host events. An open editor goes with the lock.
    await page.click('[data-action="select-item"][data-id="mail"]');
    await page.keyboard.press('Control+E');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });
    await host.emitEvent('session.locked', { source: 'org.freedesktop.ScreenSaver' });
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await toastText(page), '🔒 屏幕已锁定，密码保险库已自动锁定');
    assert.equal(await page.isVisible('#editorTitleInput'), false, 'no item left on screen behind the lock');
    await unlockAgain(page);
    await host.emitEvent('session.sleep', { source: 'org.freedesktop.login1.Manager' });
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await toastText(page), '🔒 系统即将休眠，密码保险库已自动锁定');
    await unlockAgain(page);
    await page.click('#sidebarAutoLock');
    await page.uncheck('#autoLockOnSessionLock');
    await page.click('#autoLockSaveBtn');
    await host.emitEvent('session.locked', { source: 'org.freedesktop.ScreenSaver' });
    await page.waitForTimeout(500);
    assert.equal(await gateShown(page), false, 'switched off: the session lock leaves the vault open');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the context menu on a live and a trashed item, by mouse and by keyboard', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const entries = () => page.evaluate(() => [...document.querySelectorAll('#vaultItemContextMenu [data-menu-action]')]
      .map((b) => (b.children.length ? [...b.children].map((c) => c.textContent.trim()).join(' ') : b.textContent).trim()));
    await page.click('[data-action="select-item"][data-id="mail"]', { button: 'right' });
    assert.deepEqual(await entries(), [
      '🚀 跳转并自动登录 Ctrl+O', '📋 复制账号 / 用户名 Ctrl+B', '🔑 复制密码 / 密钥 Ctrl+C', '🛡️ 复制 2FA 动态码 Ctrl+⇧+C', '🔗 复制网址', '📝 复制备注',
      '⚡ 接力复制（先粘账号，再粘密码） Ctrl+⇧+V', '管理', '私人', '公司', '家人', '研发运维',
      '⭐ 设为星标收藏', '📑 克隆凭据副本', '✏️ 编辑凭据 Ctrl+E', '🗑️ 移入废纸篓',
    ]);
    assert.match(await page.textContent('#vaultItemContextMenu'), /登录信息 · me@example.com/);
    const box = await page.locator('#vaultItemContextMenu').boundingBox();
    assert.ok(box.x >= 10 && box.y >= 10 && box.x + box.width <= 1370 && box.y + box.height <= 890, 'inside the window');
    await page.click('#vaultItemContextMenu [data-menu-action="copy-account"]');
    assert.equal(await page.isVisible('#vaultItemContextMenu'), false, 'an entry closes the menu');
    assert.equal(await clipboardBecomes(page, 'me@example.com'), 'me@example.com');

    // A chip re-assigns the item; the current category is ticked next time.
    await page.click('[data-action="select-item"][data-id="mail"]', { button: 'right' });
    await page.click('#vaultItemContextMenu [data-vault="work"]');
    await page.waitForFunction(() => document.querySelector('#vault-detail [data-action="category-popover"]').textContent.includes('公司'));
    await page.click('[data-action="select-item"][data-id="mail"]', { button: 'right' });
    assert.deepEqual((await entries()).slice(7, 13), ['管理', '私人', '✓ 公司', '家人', '研发运维', '未归类']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#vaultItemContextMenu'), false);

    // From the keyboard: the menu key on a focused card, ↓ between entries, Escape back to the card.
    await page.focus('[data-action="select-item"][data-id="wifi"]');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('#vaultItemContextMenu');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.menuAction), 'copy-account');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.menuAction), 'copy-password');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'wifi');

    // A trashed item: restore, the two copies and destruction only.
    await page.click('#sidebarView-trash');
    await page.click('[data-action="select-item"][data-id="old"]', { button: 'right' });
    assert.deepEqual(await entries(), ['♻️ 从废纸篓还原', '📋 复制账号 / 用户名', '🔑 复制密码 / 密钥', '🔥 彻底物理销毁']);
    await page.click('#vaultItemContextMenu [data-menu-action="restore"]');
    await page.waitForFunction(() => !document.querySelector('[data-action="select-item"][data-id="old"]'));
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the keyboard alone: cards by Tab and Enter, ↑/↓ to the ends, dialogs close with Escape and give the focus back, Enter saves', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    // Tab from the search box reaches the cards; Enter opens one.
    await page.focus('#vaultSearchInput');
    for (let i = 0; i < 30 && (await activeId(page)) !== 'mail'; i++) await page.keyboard.press('Tab');
    assert.equal(await activeId(page), 'mail');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#detailTitle'), 'Mail');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('#detailTitle'), 'Home WiFi');
    assert.equal(await activeId(page), 'wifi', 'the focus follows the selection');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('#detailTitle'), 'Home WiFi', '↓ on the last item keeps it');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.textContent('#detailTitle'), 'Mail');

    await page.keyboard.press('Control+B');
    assert.equal(await clipboardBecomes(page, 'me@example.com'), 'me@example.com');
    await page.keyboard.press('Control+C');
    assert.equal(await clipboardBecomes(page, 'Mail-Secret-Pass-77'), 'Mail-Secret-Pass-77');
    // With text selected, Ctrl+C copies the selection.
    await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('detailTitle'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await page.keyboard.press('Control+C');
    await page.waitForFunction(() => navigator.clipboard.readText().then((v) => v === 'Mail'), null, { timeout: 5000 });
    assert.equal(await clipboard(), 'Mail-Secret-Pass-77', 'the shortcut left the selection to the browser');
    await page.evaluate(() => getSelection().removeAllRanges());

    // Ctrl+E: Escape discards and hands the focus back.
    await page.focus('[data-action="select-item"][data-id="mail"]');
    await page.keyboard.press('Control+E');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });
    await page.fill('#editorTitleInput', 'Changed and discarded');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#editorTitleInput'), false);
    assert.equal(await page.textContent('#detailTitle'), 'Mail');
    assert.equal(await activeId(page), 'mail');
    // Enter in a single-line field saves.
    await page.keyboard.press('Control+E');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });
    await page.fill('#editorTitleInput', 'Mail (work)');
    await page.focus('#editorField-username');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('detailTitle')?.textContent === 'Mail (work)');

    // Ctrl+N, the generator and a confirm dialog close with Escape too.
    await page.focus('#vaultSearchInput');
    await page.keyboard.press('Escape');
    await page.focus('[data-action="select-item"][data-id="wifi"]');
    await page.keyboard.press('Control+N');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });
    await page.keyboard.press('Escape');
    assert.equal(await activeId(page), 'wifi');
    await page.focus('[data-action="open-generator"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#generatorModal [role="dialog"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#genResultText'), false);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'open-generator');
    await page.click('[data-action="select-item"][data-id="wifi"]');
    await page.click('#vault-detail [data-action="trash"]');
    await page.click('#sidebarView-trash');
    await page.click('[data-action="select-item"][data-id="wifi"]');
    await page.click('#vault-detail [data-action="destroy"]');
    await page.waitForSelector('#app-confirm:not(.hidden)');
    assert.equal(await activeId(page), 'app-confirm-cancel', 'a dangerous confirm starts on cancel');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#app-confirm'), false);
    assert.ok(await page.isVisible('[data-action="select-item"][data-id="wifi"]'), 'cancelled: nothing destroyed');

    // Ctrl+F, then the shortcut guide from the keyboard.
    await page.keyboard.press('Control+F');
    assert.equal(await activeId(page), 'vaultSearchInput');
    await page.focus('[data-action="shortcut-guide"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#shortcutGuidePopover');
    assert.match(await page.textContent('#shortcutGuidePopover'), /砚舟全键盘极客快捷键指南.*Ctrl \+ L.*立即锁定密码保险库/s);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#shortcutGuidePopover'), false);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'shortcut-guide');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('quick search: items, copy buttons and choosing by keyboard; locked it lists no items', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openPage(browser, host);
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#quickSearchInput', { state: 'visible' });
    assert.equal(await page.$$eval('#quickSearchResults .qs-row', (rows) => rows.length), 0);
    assert.match(await page.textContent('#quickSearchResults'), /没有匹配的密码凭据或插件/);
    await page.keyboard.type('mail');
    assert.equal(await page.$$eval('#quickSearchResults .qs-row', (rows) => rows.length), 0, 'no item while locked');
    await page.keyboard.press('Control+K');
    assert.equal(await page.isVisible('#quickSearchInput'), false);

    await page.fill('#gate-pass', MASTER);
    await page.click('#gate-submit');
    await page.waitForSelector('#desktop-gate', { state: 'hidden', timeout: 30000 });
    await page.click('[data-action="quick-search"]');
    await page.waitForSelector('#quickSearchInput', { state: 'visible' });
    assert.deepEqual(await page.$$eval('#quickSearchResults .qs-row', (rows) => rows.map((r) => ({
      title: r.querySelector('.font-semibold').textContent, sub: r.querySelector('.theme-text-muted').textContent,
      buttons: [...r.querySelectorAll('[data-action="qs-part"]')].map((b) => b.textContent), tag: r.lastElementChild.textContent,
    }))), [
      { title: 'Mail', sub: 'me@example.com · https://mail.example.com', buttons: ['📋 账号', '🔑 密码', '🛡️ 2FA', '🚀'], tag: '凭据' },
      { title: 'Home WiFi', sub: 'home', buttons: ['📋 账号', '🔑 密码'], tag: '凭据' },
    ]);
    await page.keyboard.type('wifi');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#quickSearchInput'), false);
    assert.equal(await page.textContent('#detailTitle'), 'Home WiFi');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('sharing: the masked card holds no secret, the full one does, and the code image reads back as the shared text', async () => {
  host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    // Evaluated by the test driver: the page's security policy admits no script tag of the test's.
    await page.evaluate(`(() => { const module = undefined, exports = undefined, define = undefined;\n${readFileSync(join(ROOT, 'node_modules', 'jsqr', 'dist', 'jsQR.js'), 'utf8')}\n}).call(window)`);
    for (const [id, expected] of [
      ['mail', 'otpauth://totp/Mail:me%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Tessary'],
      ['wifi', 'TESSARY://Home%20WiFi|-|-'],
    ]) {
      await page.click(`[data-action="select-item"][data-id="${id}"]`);
      await page.click('#vault-detail [data-action="share"]');
      await page.waitForSelector('#shareQrCode svg');
      const decoded = await page.evaluate(async () => {
        const svg = document.querySelector('#shareQrCode svg').outerHTML;
        const img = new Image();
        img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 320;
        const g = canvas.getContext('2d');
        g.fillStyle = '#fff';
        g.fillRect(0, 0, 320, 320);
        g.drawImage(img, 0, 0, 320, 320);
        const data = g.getImageData(0, 0, 320, 320);
        return jsQR(data.data, 320, 320)?.data ?? null;
      });
      assert.equal(decoded, expected);
      await page.keyboard.press('Escape');
    }
    await page.click('[data-action="select-item"][data-id="mail"]');
    await page.click('#vault-detail [data-action="share"]');
    assert.equal(await page.textContent('#shareDigest'), 'Ma••••••••77');
    await page.click('#shareCopyMasked');
    const masked = await clipboardOnce(page, (t) => t.includes('凭据分享'));
    assert.ok(!masked.includes('Mail-Secret-Pass-77') && masked.includes('🔑 口令：Ma********77'), masked);
    assert.equal(await clipboardIsSecret(), false);
    await page.waitForSelector('#secureShareModal > div', { state: 'hidden' });
    await page.click('#vault-detail [data-action="share"]');
    await page.click('#shareCopyFull');
    assert.ok((await clipboardOnce(page, (t) => t.includes('🔑 口令：Mail-Secret-Pass-77'))).includes('🔑 口令：Mail-Secret-Pass-77'));
    assert.equal(await clipboardIsSecret(), true, 'the full card is marked secret');
    // The full card is cleared after 30 s.
    await page.waitForSelector('#clipboardCountdownBar', { state: 'visible' });
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('↑/↓ keeps the selected card in view among 10,000 items', async () => {
  const many = Array.from({ length: 10000 }, (_, i) => record(`n${String(i).padStart(5, '0')}`, 'login', `Item ${String(i).padStart(5, '0')}`,
    { username: `u${i}` }, { updatedAt: new Date(Date.UTC(2025, 0, 1) - i * 1000).toISOString() }));
  host = await startHostWithVault(many, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    const selectedInView = () => page.evaluate(() => {
      const card = document.querySelector('#vaultListSpacer .vault-card > .theme-accent-soft')?.parentElement;
      if (!card) return null;
      const r = card.getBoundingClientRect();
      const view = document.getElementById('vaultListScroll').getBoundingClientRect();
      return { id: card.dataset.id, inView: r.top >= view.top - 1 && r.bottom <= view.bottom + 1 };
    });
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await selectedInView(), { id: 'n09999', inView: true }, '↑ without a selection takes the last');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedInView(), { id: 'n09999', inView: true }, 'and ↓ stays there');
    for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowUp');
    assert.deepEqual(await selectedInView(), { id: 'n09974', inView: true });
    assert.equal(await page.textContent('#detailTitle'), 'Item 09974');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('through D-Bus: the screen saver locking and the machine going to sleep lock the vault', async () => {
  const bus = await startPrivateBus();
  host = await startHostWithVault(RECORDS, {
    master: MASTER, args: ['--session-events', 'dbus'],
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, DBUS_SYSTEM_BUS_ADDRESS: bus.address },
  });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    await bus.emit('/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'false');
    await page.waitForTimeout(400);
    assert.equal(await gateShown(page), false, 'the screen saver ending locks nothing');
    await bus.emit('/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'true');
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await toastText(page), '🔒 屏幕已锁定，密码保险库已自动锁定');
    await unlockAgain(page);
    await bus.emit('/org/freedesktop/login1', 'org.freedesktop.login1.Manager.PrepareForSleep', 'true');
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.equal(await toastText(page), '🔒 系统即将休眠，密码保险库已自动锁定');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
    await bus.stop();
  }
});
