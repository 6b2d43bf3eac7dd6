// The real window, as a user meets it: first setup, an item with a one-time code
// and its password's strength, copying through the X clipboard and its clearing,
// links to the system opener, locking, a reload, and a second start on the same
// data folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AUTOMATION_TITLE_MARK, startDisplay, startWindow } from './harness.mjs';
import { startPrivateBus, unlockVault } from '../e2e/harness.mjs';
import { ESSENTIAL_CONTROLS, WINDOW_SIZES, findLayoutProblems } from '../e2e/layout-check.mjs';

const MASTER = 'Window-lane-master-2025';
const TOTP_KEY = 'JBSWY3DPEHPK3PXP';
const LOGIN = { title: 'Mail 窗口', url: 'mail.example.com/login', username: 'me@example.com', password: 'Xvfb-Pass-8841!' };
const PASSWORD_HINT = 'x-kde-passwordManagerHint';
const CLEAR_MS = 30000;

let display;
let app;
// One private bus plays the system and the session bus: the window hears sleep and screen lock on it.
let bus;

before(async () => {
  display = await startDisplay();
  bus = await startPrivateBus();
  app = await startWindow({ display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, DBUS_SYSTEM_BUS_ADDRESS: bus.address } });
});
after(async () => {
  await app?.stop();
  await bus?.stop();
  await display?.stop();
});

const unlock = (page) => unlockVault(page, MASTER, { timeout: 60000 });

async function mainWindow() {
  const [win] = await display.findWindows(AUTOMATION_TITLE_MARK);
  assert.ok(win, 'the main window exists');
  return win.id;
}

async function waitClipboard(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let text;
  while (Date.now() < deadline) {
    text = await app.clipboardText();
    if (predicate(text)) return text;
    await new Promise((r) => setTimeout(r, 200));
  }
  return text;
}

describe('the desktop window in WebKitGTK', () => {
  it('says in its title that automation is on', async () => {
    const windows = await display.findWindows(AUTOMATION_TITLE_MARK);
    assert.equal(windows.length, 1);
    assert.match(windows[0].line, /1380x900/);
  });

  it('sets up the vault, and a login with a one-time-code key shows the host\'s code', async () => {
    const { page } = app;
    await unlock(page);
    await page.click('[data-action="new-item"]');
    await page.waitForSelector('#editorTitleInput');
    await page.fill('#editorTitleInput', LOGIN.title);
    await page.fill('#editorField-url', LOGIN.url);
    await page.fill('#editorField-username', LOGIN.username);
    await page.fill('#editorField-password', LOGIN.password);
    // The strength estimator is a page asset of its own, fetched on first use and run in a worker.
    await page.waitForFunction(() => document.querySelector('[data-strength-for="password"]')?.textContent.includes('离线破解'), null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => typeof window.__tessaryStrength), 'undefined', 'not estimated on the window\'s thread');
    await page.check('#editorTotpSwitch');
    await page.fill('#editorField-totp', TOTP_KEY);
    await page.click('#editorSaveBtn');
    await page.waitForFunction(() => /^\d{3} \d{3}$/.test(document.getElementById('detailTotpCodeVal')?.textContent ?? ''));
    // Read between two host codes: a step boundary may fall in between.
    const codes = await page.evaluate(async (key) => {
      const before = await window.tessaryHost.invoke('generate_totp', { secret: key });
      const shown = document.getElementById('detailTotpCodeVal').dataset.rawCode;
      return { shown, host: [before, await window.tessaryHost.invoke('generate_totp', { secret: key })] };
    }, TOTP_KEY);
    assert.ok(codes.host.includes(codes.shown), `${codes.shown} not in ${codes.host}`);
    assert.equal(await page.textContent('#detailTitle'), LOGIN.title);
    await app.screenshot('window-detail');
  });

  it('paints without a GPU under Xvfb, and then draws no blurred shadow and no backdrop blur', async () => {
    const { page } = app;
    await page.click('#vault-detail [data-action="edit"]');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });
    const painted = await page.evaluate(() => {
      // The blur of each shadow in a computed box-shadow list (its third length).
      const blurs = (value) => (value === 'none' ? [] : value.split(/,(?![^(]*\))/).map((one) => Number(one.replace(/rgba?\([^)]*\)/, '').match(/-?[\d.]+px/g)?.[2]?.slice(0, -2) ?? 0)));
      const shadowed = [...document.querySelectorAll('.theme-card, .shadow-xl, .shadow-2xl')].filter((el) => el.getClientRects().length);
      const backdrop = document.querySelector('.modal-backdrop:not(.hidden)');
      return {
        told: window.tessaryHost.softwarePaint,
        root: document.documentElement.dataset.paint,
        shadowed: shadowed.length,
        blurred: shadowed.map((el) => getComputedStyle(el).boxShadow).filter((v) => blurs(v).some((b) => b > 0)),
        backdrop: backdrop ? getComputedStyle(backdrop).backdropFilter || getComputedStyle(backdrop).webkitBackdropFilter : 'no dialog',
      };
    });
    await page.click('[data-action="editor-cancel"]');
    assert.equal(painted.told, true);
    assert.equal(painted.root, 'software');
    assert.ok(painted.shadowed > 0, 'cards and the dialog are on screen');
    assert.deepEqual(painted.blurred, []);
    assert.equal(painted.backdrop, 'none');
  });

  it('copies the password to the X clipboard marked secret; 立即擦除 leaves a later copy of another program alone', async () => {
    const { page } = app;
    await page.click('#vault-detail [data-action="quick-copy"][data-part="password"]');
    assert.equal(await waitClipboard((t) => t === LOGIN.password, 5000), LOGIN.password);
    assert.ok((await app.clipboardTargets()).includes(PASSWORD_HINT));
    assert.equal(await app.clipboardValue(PASSWORD_HINT), 'secret');
    await page.waitForSelector('#clipboardCountdownBar');

    await app.copyElsewhere('别处复制的文字');
    await page.click('[data-action="clipboard-clear-now"]');
    await page.waitForSelector('#clipboardCountdownBar', { state: 'hidden' });
    await page.waitForTimeout(500);
    assert.equal(await app.clipboardText(), '别处复制的文字');

    // A plain copy carries no secret mark and stays.
    await page.click('#vault-detail [data-action="quick-copy"][data-part="account"]');
    assert.equal(await waitClipboard((t) => t === LOGIN.username, 5000), LOGIN.username);
    assert.ok(!(await app.clipboardTargets()).includes(PASSWORD_HINT));
  });

  it('clears the password from the X clipboard when the 30-second countdown runs out', async () => {
    const { page } = app;
    await page.click('#vault-detail [data-action="quick-copy"][data-part="password"]');
    const copiedAt = Date.now();
    assert.equal(await waitClipboard((t) => t === LOGIN.password, 5000), LOGIN.password);
    const left = await waitClipboard((t) => t !== LOGIN.password, CLEAR_MS + 15000);
    const clearedAfter = Date.now() - copiedAt;
    assert.equal(left, '', 'the clipboard is emptied');
    assert.ok(clearedAfter >= CLEAR_MS - 1000, `cleared after ${clearedAfter} ms`);
    await page.waitForSelector('#clipboardCountdownBar', { state: 'hidden', timeout: 5000 });
  });

  it('hands sites, new windows and links leaving the page to the system opener and stays on the page', async () => {
    const { page, driver } = app;
    const startUrl = await page.url();
    await page.click('#vault-detail [data-action="open-url"]');
    const site = `https://${LOGIN.url}`;
    const waitOpened = async (n) => {
      for (let i = 0; i < 100 && app.openedAddresses().length < n; i++) await page.waitForTimeout(100);
      return app.openedAddresses();
    };
    assert.deepEqual(await waitOpened(1), [site]);

    // Links and window.open of every kind, clicked by the user.
    await page.evaluate(() => {
      const area = document.createElement('div');
      area.id = 'lane-links';
      area.style.cssText = 'position:fixed;left:40px;top:60px;z-index:99999;background:#fff;display:flex;gap:12px;padding:8px';
      area.innerHTML = `<a id="blank-link" href="https://example.com/blank" target="_blank">blank</a>
        <a id="same-link" href="https://example.org/same">same</a>
        <button id="open-button" type="button">open</button>
        <a id="file-link" href="file:///etc/hostname">file</a>`;
      area.querySelector('#open-button').addEventListener('click', () => window.open('mailto:someone@example.com'));
      document.body.appendChild(area);
    });
    for (const id of ['#blank-link', '#same-link', '#open-button', '#file-link']) await page.click(id);
    await waitOpened(4);
    await page.waitForTimeout(500);
    assert.deepEqual(app.openedAddresses(), [site, 'https://example.com/blank', 'https://example.org/same', 'mailto:someone@example.com']);
    assert.equal(await page.url(), startUrl);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await page.evaluate(() => !!document.getElementById('lane-links')), true, 'the page was not replaced');
    await page.evaluate(() => document.getElementById('lane-links').remove());
  });

  it('locks, and after a reload unlocks to the same data', async () => {
    const { page } = app;
    // The title bar's lock button (Ctrl+L has its own test below).
    await page.click('[data-action="lock-vault"]');
    await page.waitForSelector('#desktop-gate');
    await page.reload();
    await page.waitForFunction(() => !!window.tessaryHost && document.readyState === 'complete');
    await page.waitForFunction(() => document.getElementById('gate-submit')?.textContent?.includes('解锁'));
    await unlock(page);
    await page.waitForFunction((title) => [...document.querySelectorAll('#vaultListSpacer .vault-card')]
      .some((card) => card.textContent.includes(title)), LOGIN.title);
  });

  it('relay copy goes through the X clipboard: the account plain, then the password marked secret', async () => {
    const { page } = app;
    // The reload before left no item selected.
    const id = await page.evaluate((title) => [...document.querySelectorAll('[data-action="select-item"]')]
      .find((card) => card.textContent.includes(title))?.dataset.id, LOGIN.title);
    await page.click(`[data-action="select-item"][data-id="${id}"]`);
    await page.waitForSelector('#vault-detail [data-action="relay"]');
    await page.click('#vault-detail [data-action="relay"]');
    assert.equal(await waitClipboard((t) => t === LOGIN.username, 5000), LOGIN.username);
    assert.ok(!(await app.clipboardTargets()).includes(PASSWORD_HINT));
    await page.click('#vaultSearchInput');
    await page.press('Control+Shift+V');
    assert.equal(await waitClipboard((t) => t === LOGIN.password, 5000), LOGIN.password);
    assert.equal(await app.clipboardValue(PASSWORD_HINT), 'secret');
    assert.equal(await page.inputValue('#vaultSearchInput'), '', 'nothing was pasted');
    await page.click('[data-action="clipboard-clear-now"]');
  });

  it('Ctrl+L locks the vault', async () => {
    const { page } = app;
    await page.click('#vaultSearchInput');
    await page.press('Control+L');
    await page.waitForSelector('#desktop-gate');
    await unlock(page);
  });

  it('locks when the session locks its screen or the machine goes to sleep (D-Bus)', async () => {
    const { page } = app;
    await bus.emit('/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'true');
    await page.waitForSelector('#desktop-gate', { timeout: 10000 });
    assert.equal(await page.textContent('#gate-title'), '保险库已锁定');
    await unlock(page);
    await bus.emit('/org/freedesktop/login1', 'org.freedesktop.login1.Manager.PrepareForSleep', 'true');
    await page.waitForSelector('#desktop-gate', { timeout: 10000 });
    await unlock(page);
  });

  it('keeps the window buttons, search boxes and sidebar controls on screen at 1024×680, 1380×900 and 1920×1080', async () => {
    const { page, driver } = app;
    for (const [width, height] of [...WINDOW_SIZES, [1380, 900]]) {
      await driver.manage().window().setRect({ x: 0, y: 0, width, height });
      await page.waitForFunction((size) => innerWidth === size.width && innerHeight === size.height, { width, height }, { timeout: 10000 });
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(findLayoutProblems, { controls: ESSENTIAL_CONTROLS, minDragWidth: 40 }), [], `${width}×${height}`);
      await app.screenshot(`window-layout-${width}x${height}`);
    }
  });


  it('a long text, a Blob or a byte-array argument crosses the bridge in parts and arrives whole, in call order', async () => {
    const { page } = app;
    const result = await page.evaluate(async () => {
      const host = window.tessaryHost;
      const part = 1 << 20;
      // A surrogate pair across the first part's end, quotes, newlines and a head look-alike.
      const long = `${'a'.repeat(part - 1)}🔑"引号"\n{"kind":"part","upload":1,"seq":0}\n${'密'.repeat(part + 5)}\u2028end`;
      const out = {};
      const roundTrip = async (content, name) => {
        const path = await host.invoke('save_vault_export_file', { filename: name, content, targetDir: null });
        return host.invoke('load_local_vault_json', { customPath: path });
      };
      out.text = (await roundTrip(long, 'bridge-long.txt')) === long;
      const blob = new Blob([long]);
      out.blob = (await roundTrip(blob, 'bridge-blob.txt')) === long;
      out.empty = (await roundTrip(new Blob([]), 'bridge-empty.txt')) === '';
      // Bytes read in place; a view into a larger buffer sends only its own bytes.
      const encoded = new TextEncoder().encode(`<${long}>`);
      out.bytes = (await roundTrip(encoded.subarray(1, encoded.length - 1), 'bridge-bytes.txt')) === long;
      // A call made while an upload is on its way still runs after it.
      const order = [];
      const first = host.invoke('save_vault_export_file', { filename: 'bridge-order.txt', content: new Blob([long]), targetDir: null })
        .then((path) => { order.push('upload'); return path; });
      const path = await host.invoke('save_vault_export_file', { filename: 'bridge-order.txt', content: 'after', targetDir: null })
        .then((p) => { order.push('short'); return p; });
      await first;
      out.order = order.join();
      out.last = await host.invoke('load_local_vault_json', { customPath: path });
      return out;
    });
    assert.deepEqual(result, { text: true, blob: true, empty: true, bytes: true, order: 'upload,short', last: 'after' });
  });

  it('a second start on the same data folder brings the window forward and ends with status 0', async () => {
    const { page } = app;
    const win = await mainWindow();
    await page.evaluate(() => window.tessaryHost.invoke('window_minimize'));
    for (let i = 0; i < 50 && (await display.isViewable(win)); i++) await page.waitForTimeout(100);
    assert.equal(await display.isViewable(win), false, 'minimised');

    const second = await app.startAgain();
    assert.equal(second.code, 0, second.output);
    for (let i = 0; i < 50 && !(await display.isViewable(win)); i++) await page.waitForTimeout(100);
    assert.equal(await display.isViewable(win), true, 'shown again');
    assert.equal(await display.activeWindow(), win, 'and active');
    assert.equal((await display.findWindows('零知识密码管理')).length, 1, 'no second window');
    // The running window still answers.
    assert.equal(await page.evaluate(() => window.tessaryHost.invoke('window_is_maximized')), false);
  });
});
