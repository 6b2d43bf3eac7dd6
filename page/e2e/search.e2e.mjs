// Search box against the real list: narrowing, widening, case, non-Latin text, and
// that a keyword never matches across the boundary of two fields.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openUnlocked as openHarnessUnlocked, startHostWithVault as startHostWithHarnessVault } from './harness.mjs';

const MASTER = 'Search-master-2025-abc';
const STAMP = '2025-01-01T00:00:00.000Z';
const login = (id, title, fields, extra = {}) => ({
  id, type: 'login', category: 'web', vault: 'personal', title, tags: [], isFavorite: false, notes: '', updatedAt: STAMP,
  username: fields.username ?? '', password: fields.password ?? '', url: fields.url ?? '', totpKey: '',
  fields: { url: '', username: '', password: '', totp: '', ...fields }, ...extra,
});
const ITEMS = [
  login('s-alpha', 'Alpha', { username: 'beta@x.io' }),
  login('s-gamma', 'Gamma', { url: 'https://alpha-db.example.com' }),
  login('s-taobao', '淘宝 个人', { username: 'shopper' }, { notes: '购物 ALPHA 备注' }),
  login('s-delta', 'Delta', { username: 'd' }, { tags: ['alphabet'] }),
  login('s-beta', 'Beta', { username: 'zeta' }),
  login('s-omega', 'Omega', { password: 'Xyz-omega-9' }),
];
const ALL = ITEMS.map((i) => i.id).sort();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const startHostWithVault = (items) => startHostWithHarnessVault(items, { master: MASTER });
const openUnlocked = (host) => openHarnessUnlocked(browser, host, MASTER);

test('each keystroke shows exactly the items holding the keyword in one field', async () => {
  const host = await startHostWithVault(ITEMS);
  try {
    const { page, context, errors } = await openUnlocked(host);
    const shown = () => page.evaluate(() => [...document.querySelectorAll('#vaultListSpacer .vault-card')].map((c) => c.dataset.id).sort());
    assert.deepEqual(await shown(), ALL);
    await page.click('#vaultSearchInput');

    const steps = [
      // [what is done, expected ids]
      [['type', 'alp'], ['s-alpha', 's-delta', 's-gamma', 's-taobao']],
      [['type', 'h'], ['s-alpha', 's-delta', 's-gamma', 's-taobao']],
      // "alpha" + "beta@…" sit in two fields of one item: no match across them.
      [['type', 'ab'], ['s-delta']],
      [['type', 'e'], ['s-delta']],
      [['type', 'x'], []],
      [['press', 'Backspace'], ['s-delta']],
      [['press', 'Backspace'], ['s-delta']],
      [['press', 'Backspace'], ['s-alpha', 's-delta', 's-gamma', 's-taobao']],
      [['fill', 'ZETA'], ['s-beta']],
      [['fill', '  Omega  '], ['s-omega']],
      [['fill', ''], ALL],
      [['type', '淘'], ['s-taobao']],
      [['type', '宝'], ['s-taobao']],
      [['fill', 'a'], ['s-alpha', 's-beta', 's-delta', 's-gamma', 's-omega', 's-taobao']],
      [['fill', '备注'], ['s-taobao']],
      [['fill', 'beta@'], ['s-alpha']],
    ];
    for (const [[how, what], want] of steps) {
      if (how === 'type') await page.keyboard.type(what);
      else if (how === 'press') await page.keyboard.press(what);
      else await page.fill('#vaultSearchInput', what);
      const label = `${how} ${JSON.stringify(what)} → ${await page.inputValue('#vaultSearchInput')}`;
      assert.deepEqual(await shown(), want, label);
      assert.equal(Number(await page.textContent('#vaultListCount')), want.length, label);
    }
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

// Cards are kept or handed to other items across keystrokes and patched: after any sequence
// of typing, Backspace, selecting and scrolling, the rows must read as if drawn afresh.
const MANY = Array.from({ length: 60 }, (_, i) => login(`m-${String(i).padStart(2, '0')}`,
  `${['Alpha', 'Beta', 'Gamma', 'Delta'][i % 4]} Abc ${i}`, { username: `user${i}@${i % 3 ? 'ab' : 'cd'}.example` },
  { updatedAt: new Date(Date.UTC(2025, 0, 1) + (60 - i) * 60000).toISOString(), isFavorite: i % 5 === 0,
    ...(i % 7 === 0 ? { totpKey: 'JBSWY3DPEHPK3PXP' } : {}) }));
const MARK = (s) => `<mark class="bg-amber-300/60 text-inherit rounded-sm">${s}</mark>`;
const highlighted = (text, k) => (k ? text.replace(new RegExp(k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi'), MARK) : text);

test('kept cards show the right item, row, highlight and selection after every step', async () => {
  const host = await startHostWithVault(MANY);
  try {
    const { page, context, errors } = await openUnlocked(host);
    const rows = () => page.evaluate(() => [...document.querySelectorAll('#vaultListSpacer > *')].map((c) => {
      const text = c.firstElementChild.children[1];
      return {
        id: c.dataset.id, index: Number(c.dataset.index), style: c.getAttribute('style'),
        title: text.firstElementChild.firstElementChild.innerHTML, second: text.children[1].innerHTML,
        selected: c.firstElementChild.classList.contains('theme-accent-soft'),
        twoFactor: text.firstElementChild.textContent.includes('2FA'), star: c.textContent.includes('★'),
      };
    }));
    // Starred first, then newest first: the order the list sorts into.
    const byRecent = [...MANY.filter((i) => i.isFavorite), ...MANY.filter((i) => !i.isFavorite)];
    await page.click('#vaultSearchInput');
    const steps = [
      // [what is done, keyword afterwards]
      [['type', 'a'], 'a'],
      [['type', 'b'], 'ab'],
      [['press', 'Backspace'], 'a'],
      [['press', 'Backspace'], ''],
      [['click', 2], ''],
      [['type', 'ab'], 'ab'],
      [['press', 'Backspace'], 'a'],
      [['type', 'L'], 'al'],
      [['scroll', 1400], 'al'],
      [['press', 'Backspace'], 'a'],
      [['scroll', 2200], 'a'],
      // A taller window shows more rows at once: they are drawn without a scroll.
      [['resize', 1500], 'a'],
      [['click', 1], 'a'],
      [['fill', 'CD.'], 'cd.'],
      [['fill', ''], ''],
      [['fill', 'gamma abc 1'], 'gamma abc 1'],
      [['press', 'Backspace'], 'gamma abc '],
    ];
    let selected = null;
    for (const [[how, what], keyword] of steps) {
      if (how === 'type') await page.keyboard.type(what);
      else if (how === 'press') await page.keyboard.press(what);
      else if (how === 'fill') await page.fill('#vaultSearchInput', what);
      else if (how === 'scroll' || how === 'resize') {
        if (how === 'scroll') await page.evaluate((y) => { document.getElementById('vaultListScroll').scrollTop = y; }, what);
        else await page.setViewportSize({ width: 1280, height: what });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      } else {
        const card = page.locator('#vaultListSpacer .vault-card').nth(what);
        selected = await card.getAttribute('data-id');
        await card.click();
        await page.click('#vaultSearchInput');
      }
      const label = `${how} ${JSON.stringify(what)}`;
      const want = byRecent.filter((i) => !keyword || `${i.title}\n${i.fields.username}`.toLowerCase().includes(keyword));
      const got = await rows();
      assert.ok(got.length > 0 || want.length === 0, label);
      const first = got[0]?.index ?? 0;
      assert.equal(Number(await page.textContent('#vaultListCount')), want.length, label);
      // The drawn rows cover all of the list that is in view.
      const view = await page.evaluate(() => {
        const scroll = document.getElementById('vaultListScroll');
        return { top: scroll.scrollTop, bottom: scroll.scrollTop + scroll.clientHeight };
      });
      if (want.length) {
        assert.ok(first * 68 <= view.top, `${label}: rows drawn from ${first}, view from ${view.top}px`);
        assert.ok((first + got.length) * 68 >= Math.min(view.bottom, want.length * 68), `${label}: ${got.length} rows drawn from ${first}, view to ${view.bottom}px`);
      }
      got.forEach((row, n) => {
        const item = want[first + n];
        assert.equal(row.id, item.id, `${label}: row ${first + n}`);
        assert.equal(row.index, first + n, label);
        assert.equal(row.style, `top:${(first + n) * 68}px;height:68px`, label);
        assert.equal(row.title, highlighted(item.title, keyword.trim()), `${label}: title of ${item.id}`);
        assert.equal(row.second, highlighted(item.fields.username, keyword.trim()), `${label}: second line of ${item.id}`);
        assert.equal(row.selected, item.id === selected, `${label}: selection of ${item.id}`);
        assert.equal(row.twoFactor, !!item.totpKey, `${label}: 2FA chip of ${item.id}`);
        assert.equal(row.star, item.isFavorite, `${label}: star of ${item.id}`);
      });
    }
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
