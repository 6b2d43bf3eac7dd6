// What a new user meets in the vault window: the layout at the window's sizes,
// values that must not be shown or saved wrong, the setup card, notes and focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser, openPage, openUnlocked, openVaultFile, screenshot, startHost, startHostWithVault } from './harness.mjs';
import { loadTessaryCore } from '../tests/core-loader.mjs';
import { ESSENTIAL_CONTROLS, WINDOW_SIZES, findLayoutProblems } from './layout-check.mjs';

const MASTER = 'First-use-master-2025';
const STAMP = '2025-01-01T00:00:00.000Z';
const record = (id, type, title, fields, extra = {}) => ({
  id, type, vault: '', title, tags: [], isFavorite: false, notes: '', updatedAt: STAMP, fields, ...extra,
});
const LONG_TITLE = '公司内部统一身份认证平台生产环境超级管理员账户（请勿外借）'.repeat(4);
const CATEGORIES = Array.from({ length: 9 }, (_, i) => ({ id: `cat${i}`, name: `客户项目分类${i + 1}`, sub: '', color: 'blue', icon: 'briefcase' }));
const RECORDS = [
  record('r-long', 'login', LONG_TITLE, { url: 'https://sso.example.com', username: 'admin@example.com', password: 'Long-Title-Pass-1', totp: 'JBSWY3DPEHPK3PXP' }),
  record('r-card', 'credit-card', '工资卡', { cardholder: 'ZHANG SAN', card_number: '4000 1234 5678 0002', expiry: '08/29', cvv: '123', pin: '654321' }),
  record('r-id', 'identity', '身份证', { name: '张三', address: '示例路 1 号', id_number: '110101199001011234' }),
  record('r-note', 'secure-note', '部署笔记', { content: '' }, {
    notes: '# 步骤\n**先**备份，再 `deploy`\n- 一\n- 二\n[文档](https://docs.example.com) [坏链接](javascript:alert(1))\n<img src=x onerror="window.__xss=1">\n![图](https://img.example.com/a.png)',
  }),
  record('r-last', 'login', 'Zeta', { username: 'z@example.com', password: 'z' }, { vault: 'cat8' }),
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('at 1024×680, 1380×900 and 1920×1080 the window buttons, search boxes and sidebar controls stay on screen', async () => {
  const host = await startHostWithVault(RECORDS, { master: MASTER, extras: { spaces: { updatedAt: STAMP, list: CATEGORIES } } });
  try {
    for (const [width, height] of WINDOW_SIZES) {
      const { page, context, errors } = await openUnlocked(browser, host, MASTER, { viewport: { width, height } });
      const label = `${width}×${height}`;
      assert.deepEqual(await page.evaluate(findLayoutProblems, { controls: ESSENTIAL_CONTROLS, minDragWidth: 40 }), [], label);

      // A long title wraps in whole lines, at most three, with the full title as its tooltip,
      // and what follows it (the website bar of a login, else the first field) is still in view.
      await page.click('[data-action="select-item"][data-id="r-long"]');
      const title = await page.evaluate(() => {
        const h = document.getElementById('detailTitle');
        const lineHeight = parseFloat(getComputedStyle(h).lineHeight);
        const field = document.querySelector('#detailWebsiteBar, #vault-detail .detail-field').getBoundingClientRect();
        return { lines: Math.round(h.getBoundingClientRect().height / lineHeight), width: h.getBoundingClientRect().width, tip: h.title, fieldBottom: field.bottom };
      });
      assert.ok(title.lines <= 3, `${label}: ${title.lines} title lines`);
      assert.ok(title.width > 200, `${label}: title squeezed to ${title.width} px`);
      assert.equal(title.tip, LONG_TITLE);
      assert.ok(title.fieldBottom < height, `${label}: the content below the title starts below the window`);

      // The last category: its pill scrolls into view, "全部" and "＋ 分类" stay reachable,
      // and an arrow shows that more categories hide on the left.
      await page.evaluate(() => document.querySelector('[data-action="toggle-switcher"]').click());
      await page.click('[data-action="pick-vault"][data-vault="cat8"]');
      const pills = await page.evaluate(() => {
        const inView = (el, within) => {
          const r = el.getBoundingClientRect();
          const box = within ? within.getBoundingClientRect() : { left: 0, right: innerWidth };
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.left >= box.left - 1 && r.right <= box.right + 1 && !!hit && (hit === el || el.contains(hit));
        };
        const track = document.getElementById('vaultCategoryPills');
        const active = track.querySelector('[aria-pressed="true"]');
        return {
          active: active?.dataset.vault, activeInView: active ? inView(active, track) : false,
          all: inView(document.querySelector('[data-action="pill"][data-vault="all"]')),
          add: inView(document.querySelector('[data-action="new-category"]')),
          leftArrow: !document.querySelector('.pill-scroll-left').classList.contains('hidden'),
        };
      });
      assert.deepEqual(pills, { active: 'cat8', activeInView: true, all: true, add: true, leftArrow: true }, label);
      assert.deepEqual(await page.evaluate(findLayoutProblems, { controls: ESSENTIAL_CONTROLS, minDragWidth: 40 }), [], `${label} with an item open`);
      await screenshot(page, `layout-${width}x${height}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await host.stop();
  }
});

test('secrets stay masked, buttons name their field, notes render as safe Markdown', async () => {
  const host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    // A card number shows its last four digits in the list and stays masked in the detail pane.
    const listed = await page.textContent('#vaultListSpacer [data-id="r-card"]');
    assert.ok(listed.includes('•••• 0002') && !listed.includes('1234'), listed);
    await page.click('[data-action="select-item"][data-id="r-card"]');
    const card = await page.evaluate(() => {
      const field = (key) => document.querySelector(`#vault-detail [data-field-key="${key}"]`);
      const text = (key) => field(key).querySelector('.text-sm').textContent.trim();
      return {
        number: text('card_number'), cvv: text('cvv'),
        cvvStrength: !!field('cvv').querySelector('[data-strength]'), pinStrength: !!field('pin').querySelector('[data-strength]'),
        copyLabels: ['card_number', 'cvv', 'pin'].map((k) => field(k).querySelector('[data-action="copy-value"]').textContent.trim()),
        pills: [...document.querySelectorAll('#vault-detail [data-action="quick-copy"]')].map((b) => b.textContent.trim()),
      };
    });
    assert.deepEqual(card, {
      number: '•••• 0002', cvv: '••••••••••••', cvvStrength: false, pinStrength: false,
      copyLabels: ['🔑 复制卡号', '🔑 复制安全码', '🔑 复制取款 PIN 码'],
      pills: ['📋 复制卡号', '🔑 复制取款 PIN 码'],
    });
    assert.ok(!(await page.textContent('#vault-detail')).includes('1234'), 'no full card number on screen');
    await page.click('#vault-detail [data-field-key="card_number"] [data-action="reveal"]');
    assert.equal(await page.textContent('#vault-detail [data-field-key="card_number"] [data-secret-value]'), '4000 1234 5678 0002');

    // An identity offers its ID number, never the home address, as the account.
    await page.click('[data-action="select-item"][data-id="r-id"]');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#vault-detail [data-action="quick-copy"]')].map((b) => b.textContent.trim())),
      ['📋 复制身份证号码']);

    // The two-factor key is masked like a password, with its own reveal and copy.
    await page.click('[data-action="select-item"][data-id="r-long"]');
    const totp = await page.evaluate(() => {
      const field = document.querySelector('#vault-detail [data-field-key="totp"]');
      return { shown: field.querySelector('.text-sm').textContent.trim(), reveal: !!field.querySelector('[data-action="reveal"]'),
        copy: field.querySelector('[data-action="copy-value"]').textContent.trim(), strength: !!field.querySelector('[data-strength]'),
        password: !!document.querySelector('#vault-detail [data-field-key="password"] [data-strength]') };
    });
    assert.deepEqual(totp, { shown: '••••••••••••', reveal: true, copy: '🔑 复制两步验证密钥', strength: false, password: true });
    assert.ok(!(await page.textContent('#vault-detail')).includes('JBSWY3DP'));

    // Markdown: formatting shown, raw HTML as text, images as links, unsafe links dropped.
    await page.click('[data-action="select-item"][data-id="r-note"]');
    const notes = await page.evaluate(() => {
      const box = document.querySelector('#vault-detail .notes-markdown');
      return {
        h1: box.querySelector('h1')?.textContent, strong: box.querySelector('strong')?.textContent, code: box.querySelector('code')?.textContent,
        items: box.querySelectorAll('li').length, hrefs: [...box.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        imgs: box.querySelectorAll('img').length, scripts: box.querySelectorAll('[onerror],script').length,
        rawShown: box.textContent.includes('<img src=x'), xss: window.__xss ?? null,
      };
    });
    assert.deepEqual(notes, {
      h1: '步骤', strong: '先', code: 'deploy', items: 2, hrefs: ['https://docs.example.com', null, 'https://img.example.com/a.png'],
      imgs: 0, scripts: 0, rawShown: true, xss: null,
    });
    // A link opens in the system browser through the host; the page stays.
    await page.click('#vault-detail .notes-markdown a[href="https://docs.example.com"]');
    let opened = [];
    for (let i = 0; i < 50 && !opened.length; i++) {
      opened = (await host.desktopRecord()).addresses;
      if (!opened.length) await page.waitForTimeout(50);
    }
    assert.deepEqual(opened, ['https://docs.example.com']);
    assert.ok(page.url().startsWith(host.url));
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the editor refuses an unusable two-factor key and an empty title beside the field, and carries a password into one field', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    await page.click('[data-action="new-item"]');
    await page.waitForSelector('#editorTitleInput', { state: 'visible' });

    // Empty title: the title field is marked and focused, the dialog stays.
    await page.focus('#editorField-url');
    await page.click('#editorSaveBtn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'editorTitleInput');
    assert.equal(await page.getAttribute('#editorTitleInput', 'aria-invalid'), 'true');
    assert.match(await page.textContent('#editorTitleError'), /请填写条目标题/);
    await page.fill('#editorTitleInput', 'Mail');
    assert.equal(await page.isVisible('#editorTitleError'), false, 'typing clears the mark');

    // Tab order: user name (and its own identity links) → password, before the generator link.
    await page.focus('#editorField-username');
    await page.keyboard.press('Tab');
    for (let i = 0; i < 10 && (await page.evaluate(() => !!document.activeElement.closest('.identity-chips'))); i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'editorField-password');

    // Two-factor keys that would give believable but wrong codes are refused.
    await page.fill('#editorField-password', 'Mail-pass-2025');
    await page.check('#editorTotpSwitch');
    for (const bad of ['hello world 123 0189', 'otpauth://totp/Mail:me?issuer=Mail', 'JBSWY3DP']) {
      await page.fill('#editorField-totp', bad);
      await page.click('#editorSaveBtn');
      assert.equal(await page.isVisible('#itemEditorModal > div'), true, `${bad}: the dialog stays open`);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'editorField-totp', bad);
      assert.ok((await page.textContent('#editorTotpError')).length > 5, bad);
    }
    await page.fill('#editorField-totp', 'jbsw y3dp ehpk 3pxp');
    // Switching to the router carries the typed password into one of its two password fields.
    await page.selectOption('#editorTypeSelect', 'wireless-router');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('editorField-wifi_password').value, document.getElementById('editorField-admin_password').value]),
      ['Mail-pass-2025', '']);
    await page.selectOption('#editorTypeSelect', 'login');
    await page.fill('#editorField-username', 'me@example.com');
    const identitiesBefore = Number(await page.textContent('#tb-identity-count'));
    await page.click('#editorSaveBtn');
    await page.waitForSelector('#detailTotpCodeVal');
    // The saved e-mail address counts among the identities at once, not after the next unlock.
    await page.waitForFunction((n) => Number(document.getElementById('tb-identity-count').textContent) === n + 1, identitiesBefore);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the generator: the phrase estimate, its colour and 24-hour times in an English browser', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER, { locale: 'en-US' });
    await page.click('[data-action="open-generator"]');
    await page.click('[data-action="gen-preset"][data-preset="phrase"]');
    const shown = await page.evaluate(() => ({
      value: document.getElementById('genResultText').textContent,
      entropy: document.getElementById('genEntropyBadge').textContent, tone: document.getElementById('genEntropyBadge').dataset.tone,
      crack: document.getElementById('genCrackTimeBadge').textContent,
      times: [...document.querySelectorAll('#genHistoryList .theme-text-muted')].map((e) => e.textContent),
    }));
    assert.match(shown.value, /^([A-Z][a-z-]+-){4}\d\d$/);
    assert.equal(shown.entropy, '信息熵: 58.1 bits · 中等');
    assert.equal(shown.tone, 'amber');
    assert.equal(shown.crack, '预计破解: 约 8 个月');
    for (const t of shown.times) assert.match(t, /^([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/);
    await page.click('[data-action="gen-preset"][data-preset="pin6"]');
    assert.equal(await page.getAttribute('#genEntropyBadge', 'data-tone'), 'rose');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the setup card: labelled confirmation, no stale messages, no jumping', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openPage(browser, host);
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    const cardHeight = () => page.evaluate(() => document.querySelector('#desktop-gate > div').getBoundingClientRect().height);
    await page.click('#gate-eye'); // masked: the confirmation appears, labelled
    assert.equal(await page.textContent('label[for="gate-confirm"]'), '再次输入主口令确认');
    const height = await cardHeight();
    await page.fill('#gate-pass', 'short1');
    await page.click('#gate-submit');
    assert.match(await page.textContent('#gate-error'), /至少需要 10 位/);
    assert.equal(await cardHeight(), height, 'an error line does not move the card');
    await page.fill('#gate-pass', 'Long-enough-2025');
    assert.match(await page.textContent('#gate-status'), /强度合规/);
    assert.equal((await page.textContent('#gate-error')).trim(), '', 'the old error is gone');
    await page.fill('#gate-confirm', 'Long-enough-2025');
    await page.fill('#gate-pass', '');
    assert.equal(await page.inputValue('#gate-confirm'), '', 'emptying the password empties its confirmation');
    await page.click('#gate-eye'); // plain again: the confirmation hides but keeps its place
    assert.equal(await cardHeight(), height);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('a password typed over the generated passphrase at once is the one the vault is sealed with', async () => {
  const host = await startHost();
  try {
    // The page's timers wait for the test: the overlay's delayed focus comes after the user's typing began.
    const { page, context, errors } = await openPage(browser, host, { clock: 'paused' });
    await page.waitForSelector('#gate-pass', { state: 'visible' });
    await page.focus('#gate-pass');
    await page.evaluate(() => document.getElementById('gate-pass').select());
    await page.clock.runFor(500);
    await page.keyboard.insertText(MASTER);
    assert.equal(await page.inputValue('#gate-pass'), MASTER);
    await page.press('#gate-pass', 'Enter');
    await page.clock.runFor(500);
    await page.waitForSelector('#desktop-gate', { state: 'hidden' });
    const core = await loadTessaryCore();
    assert.deepEqual((await openVaultFile(core, join(host.dataDir, 'vault_items.json'), MASTER)).items, []);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('a focused input shows its ring in every theme', async () => {
  const host = await startHost();
  try {
    const { page, context, errors } = await openUnlocked(browser, host, MASTER);
    for (const theme of ['light', 'dark', 'slate']) {
      await page.click(`[data-action="set-theme"][data-theme="${theme}"]`);
      await page.focus('#vaultSearchInput');
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('vaultSearchInput'));
        return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor, accent: getComputedStyle(document.documentElement).getPropertyValue('--accent-primary').trim() };
      });
      assert.equal(ring.style, 'solid', theme);
      assert.ok(ring.width >= 2, theme);
      assert.notEqual(ring.color, 'rgba(0, 0, 0, 0)', theme);
    }
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
