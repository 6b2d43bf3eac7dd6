// Benchmark of the page with 1,000 and 10,000 items, in both engines: Chromium
// against the test host, and the real window (WebKitGTK, Tessary_core) through
// the WebKitGTK lane. Unlock → first list paint, one search keystroke → list
// painted, one save after an edit (beside the same edit closed with Cancel, which
// times the dialog's close alone), the password audit (full run after unlock,
// re-run after one edit), each set against raw PBKDF2-SHA256 (600,000 rounds)
// timed in the same engine in the same run. Every paint figure waits for the frame after the DOM
// change (requestAnimationFrame, then a posted message once that frame is drawn).
// The floor rows time what every save must do whatever the page does (sealing a
// document of that size, sending and writing its text), to show how far the save
// is from the least it can cost on this machine. The import rows hand a 10,000-row
// browser CSV to the import dialog: file → preview, confirm → saved, and the longest
// the page stopped answering meanwhile (the largest gap of a zero-delay timer chain),
// and the longest gap between two frames beside that of closing the dialog unused;
// once into the 10,000-item vault (once its audit is at rest) and once into an empty one.
// Usage: node bench/page-bench.mjs   (needs build/core/tessary-webhost and, for the window, Tessary_core)
//        PAGE_BENCH_ONLY=search node bench/page-bench.mjs   (10,000-item search only, for quick iteration)
//        PAGE_BENCH_ONLY=save node bench/page-bench.mjs   (10,000-item saves beside PBKDF2 only)
//        PAGE_BENCH_ONLY=import node bench/page-bench.mjs   (the 10,000-row import into 10,000 items and into an empty vault, beside PBKDF2 only)
//        PAGE_BENCH_ONLY=audit node bench/page-bench.mjs   (10,000-item audit, full and after edits, beside PBKDF2 only)
//        PAGE_BENCH_LANE=chromium|window node bench/page-bench.mjs   (one engine only)
//        PAGE_BENCH_PROFILE=DIR   (Chromium, audit, save and import modes: CPU profiles written to DIR — audit: the
//                                  full run and the first edit; save: each save — with the functions with the most
//                                  own time, and those of the longest busy stretch, printed)
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, openPage, WEBHOST } from '../page/e2e/harness.mjs';
import { CORE, startDisplay, startWindow } from '../page/e2e-window/harness.mjs';
import { loadTessaryCore } from '../page/tests/core-loader.mjs';

const SEARCH_ONLY = process.env.PAGE_BENCH_ONLY === 'search';
const SAVE_ONLY = process.env.PAGE_BENCH_ONLY === 'save';
const IMPORT_ONLY = process.env.PAGE_BENCH_ONLY === 'import';
const AUDIT_ONLY = process.env.PAGE_BENCH_ONLY === 'audit';
const SIZES = SEARCH_ONLY || SAVE_ONLY || AUDIT_ONLY || IMPORT_ONLY ? [10000] : [1000, 10000];
const PASSWORD = 'Bench-master-2025-xyz';
const PBKDF2_RUNS = 3;
const UNLOCK_RUNS = 3;
const SEARCH_CHARS = 'aeio1mzq2xn7sgkbtr3ludcpfh9wyv'; // 30 keystrokes typed, each followed by a Backspace
const SAVE_RUNS = 5;
const SEARCH_TARGET_MS = 16;
const SAVE_TARGET_RATIO = 1.2;
const AUDIT_FULL_TARGET_MS = 2000;
const AUDIT_EDIT_TARGET_MS = 50;
const AUDIT_EDIT_RUNS = 5;
const LONG_TASK_MS = 50;
const SAVE_LONG_TASK_MS = 100;
const IMPORT_ROWS = 10000;
const IMPORT_TARGET_MS = 2000;
const IMPORT_PAUSE_TARGET_MS = 100;

const PROFILE_DIR = process.env.PAGE_BENCH_PROFILE ?? '';
const LANES = (process.env.PAGE_BENCH_LANE ?? 'chromium,window').split(',');
for (const [lane, binary] of [['chromium', WEBHOST], ['window', CORE]]) {
  if (LANES.includes(lane) && !existsSync(binary)) {
    console.error(`missing ${binary}; build it first (cmake --build build)`);
    process.exit(2);
  }
}

// ---- data -----------------------------------------------------------------------

let seed = 0x2545f491;
function rnd() {
  seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rnd() * list.length)];
function word(n, alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789') {
  let s = '';
  for (let i = 0; i < n; i++) s += alphabet[Math.floor(rnd() * alphabet.length)];
  return s;
}

const BRANDS = ['GitHub', 'GitLab', 'Google', 'Microsoft', 'Apple ID', 'Amazon', 'Netflix', 'Spotify', 'Dropbox', 'Slack',
  'Notion', 'Figma', 'Atlassian', 'Zoom', 'PayPal', 'Stripe', 'Cloudflare', 'DigitalOcean', 'Linode', 'Steam',
  '淘宝', '京东', '支付宝', '微信', '哔哩哔哩', '知乎', '网易邮箱', '百度网盘', '阿里云', '腾讯云', '华为云', '美团', '携程', '12306', '招商银行'];
const QUALIFIERS = ['', ' 个人', ' 公司', ' 测试', ' 备用', ' (家庭)', ' Admin', ' 2FA', ' 旧账号', ' Work'];
const HOSTS = ['prod', 'staging', 'db', 'cache', 'gateway', 'build', 'log', 'vpn', 'mail', 'backup'];
const DOMAINS = ['example.com', 'example.cn', 'corp.example.net', 'example.org', 'mail.example.com'];
const VAULTS = ['personal', 'work', 'ops', 'finance', 'family'];
const TAGS = ['生产', '个人', '金融', '数据库', '重要', 'legacy', 'shared', '海外'];

function stamp(i) {
  return new Date(Date.UTC(2023, 0, 1) + Math.floor(rnd() * 700 * 86400000) + i).toISOString();
}

function record(i) {
  const roll = rnd();
  const user = `${word(5, 'abcdefghijklmnopqrstuvwxyz')}${i}@${pick(DOMAINS)}`;
  const password = word(18, 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#$%^&*');
  const base = {
    id: `bench-${i.toString(36)}-${word(8)}`,
    vault: pick(VAULTS),
    tags: rnd() < 0.3 ? [pick(TAGS)] : [],
    isFavorite: rnd() < 0.05,
    notes: rnd() < 0.3 ? `备注：${word(30, 'abcdefghij 0123456789')}` : '',
    updatedAt: stamp(i),
    username: '', password: '', url: '', totpKey: '',
  };
  if (roll < 0.55) {
    const brand = pick(BRANDS);
    const url = `https://${brand.toLowerCase().replace(/[^a-z0-9]/g, '') || 'site'}${i % 7}.${pick(DOMAINS)}/login`;
    const totp = rnd() < 0.2 ? word(32, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567') : '';
    return { ...base, type: 'login', category: 'web', title: `${brand}${pick(QUALIFIERS)} #${i}`,
      username: user, password, url, totpKey: totp, fields: { url, username: user, password, totp } };
  }
  if (roll < 0.7) {
    const host = `${pick(HOSTS)}-${i % 97}.${pick(DOMAINS)}`;
    return { ...base, type: 'server', category: 'server', title: `服务器 ${pick(HOSTS)}-${i}`, username: 'root', password,
      fields: { host, port: '22', os: pick(['Ubuntu 24.04 LTS', 'Debian 12', 'Rocky 9']), username: 'root', password, admin_url: `https://${host}:8443` } };
  }
  if (roll < 0.8) {
    const host = `${pick(HOSTS)}-db-${i % 31}.internal`;
    return { ...base, type: 'database', category: 'database', title: `${pick(['PostgreSQL', 'MySQL', 'Redis'])} ${pick(HOSTS)} ${i}`,
      username: 'app_user', password,
      fields: { db_type: 'PostgreSQL', host, port: '5432', database: `app_${i}`, username: 'app_user', password, conn_str: `postgresql://app_user@${host}:5432/app_${i}` } };
  }
  if (roll < 0.87) {
    const number = `4${word(15, '0123456789')}`;
    return { ...base, type: 'credit-card', category: 'credit-card', title: `${pick(['招商银行', '工商银行', 'Visa', 'Mastercard'])} 信用卡 ${i}`,
      fields: { cardholder: 'ZHANG SAN', card_number: number, expiry: '08/29', cvv: word(3, '0123456789'), pin: word(6, '0123456789'), bank: '示例银行' } };
  }
  if (roll < 0.94) {
    return { ...base, type: 'api-credential', category: 'api-credential', title: `${pick(BRANDS)} API ${i}`,
      fields: { endpoint: `https://api.${pick(DOMAINS)}/v1`, api_key: `AKIA${word(16).toUpperCase()}`, api_secret: `sk-${word(32)}`, scope: 'read:all' } };
  }
  return { ...base, type: 'secure-note', category: 'secure-note', title: `安全备注 ${i} ${word(4)}`,
    fields: { content: `保密内容 ${word(120, 'abcdefghijklmnopqrstuvwxyz ')}` } };
}

async function writeVault(core, exeDir, count) {
  seed = 0x2545f491 ^ count;
  const items = Array.from({ length: count }, (_, i) => record(i));
  const doc = core.createVaultDocument(items, [], {});
  const envelope = await core.encryptJson(doc, PASSWORD);
  const dataDir = join(exeDir, 'Tessary-data');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'vault_items.json'), JSON.stringify(envelope));
}

/** A browser export (name, url, username, password, note) of IMPORT_ROWS logins nobody holds yet. */
function importCsv() {
  seed = 0x1badb002;
  const lines = ['name,url,username,password,note'];
  for (let i = 0; i < IMPORT_ROWS; i++) {
    const host = `imp${i}.${pick(DOMAINS)}`;
    lines.push(`${pick(BRANDS)} ${i},https://${host}/login,${word(6, 'abcdefghijklmnopqrstuvwxyz')}${i}@${pick(DOMAINS)},"${word(16)}",${rnd() < 0.2 ? `"note, ${i}"` : ''}`);
  }
  return lines.join('\r\n');
}

// ---- in-page probes ----------------------------------------------------------------

// Marks when the host answers each save, a helper resolving after the next
// frame has been drawn, and a watch of the window thread's stalls. In Chromium the host is reached by fetch; in the window by
// the script message handler.
const PROBE = () => {
  const w = window;
  w.__bench = { saves: [], keys: [], measures: [] };
  // The audit reports each run and each update of its result as a measure (detail: its own window-thread time).
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__bench.measures.push({ name: e.name, startTime: e.startTime, duration: e.duration, detail: e.detail });
    }).observe({ type: 'measure' });
  } catch { /* no observer: the audit's own figures stay empty */ }
  // Tasks over 50 ms where the engine reports them (Chromium), to tell which part of a save is the longest.
  w.__bench.longTasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__bench.longTasks.push({ startTime: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask' });
  } catch { /* WebKitGTK has none */ }
  // The first task of any kind the window runs from now: called in an animation-frame
  // callback, the moment the frame has been drawn. (A MessageChannel alone would not do:
  // WebKit carries its messages through another process.)
  w.__firstTask = () => new Promise((resolve) => {
    let done = false;
    const first = () => {
      if (done) return;
      done = true;
      removeEventListener('message', onMessage);
      resolve(performance.now());
    };
    const mark = `bench-task-${Math.random()}`;
    const onMessage = (ev) => {
      if (ev.data === mark) first();
    };
    addEventListener('message', onMessage);
    postMessage(mark, '*');
    const ch = new MessageChannel();
    ch.port1.onmessage = first;
    ch.port2.postMessage(0);
    setTimeout(first, 0);
  });
  w.__afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => w.__firstTask().then(resolve)));
  // Calls onFrame at the start of every frame until stopped. Started before a change, its
  // callbacks run ahead of those the page asks for later, so a task it posts runs first.
  w.__frameLoop = (onFrame) => {
    let on = true;
    const next = () => requestAnimationFrame(() => {
      if (!on) return;
      onFrame();
      next();
    });
    next();
    return () => { on = false; };
  };
  // Times between frames from now: the longest, those over 100 ms as [start, length], and every frame's start.
  w.__frameGapWatch = () => {
    let last = performance.now();
    const result = { longest: 0, gaps: [], frames: [] };
    const stop = w.__frameLoop(() => {
      const now = performance.now();
      result.longest = Math.max(result.longest, now - last);
      if (now - last > 100) result.gaps.push([last, now - last]);
      result.frames.push(now);
      last = now;
    });
    return () => { stop(); return result; };
  };
  // A chain of zero-delay timers: the longest gap between two of them bounds the
  // longest task of the window's thread from above (WebKitGTK has no long-task entries).
  w.__framesAfter = (t0) => w.__bench.frames.map(([start, length]) => `${Math.round(start - t0)}+${Math.round(length)}`);
  w.__stallWatch = () => {
    let last = performance.now();
    let longest = 0;
    let on = true;
    // Gaps over 30 ms, as [start, length], to tell which part of a save holds them.
    w.__bench.gaps = [];
    const tick = () => {
      const t = performance.now();
      longest = Math.max(longest, t - last);
      if (t - last > 30) w.__bench.gaps.push([last, t - last]);
      last = t;
      if (on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    // Each frame's rendering bounded from above: from its animation-frame callback to the
    // next timer (style, layout and paint run between them); those over 15 ms, as [start, length].
    w.__bench.frames = [];
    const frame = () => {
      const start = performance.now();
      setTimeout(() => {
        const length = performance.now() - start;
        if (length > 15) w.__bench.frames.push([start, length]);
      }, 0);
      if (on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return () => { on = false; return longest; };
  };
  const handler = w.webkit?.messageHandlers?.tessary;
  if (handler) {
    const post = handler.postMessage.bind(handler);
    handler.postMessage = async (text) => {
      const save = typeof text === 'string' && text.slice(0, 200).includes('"cmd":"save_local_vault_json"');
      const sent = performance.now();
      const reply = await post(text);
      // The host answers with JSON text.
      if (save) w.__bench.saves.push({ sent, at: performance.now(), ok: typeof reply === 'string' ? reply.includes('"ok":true') : !!reply?.ok });
      return reply;
    };
    return;
  }
  const realFetch = w.fetch.bind(w);
  w.fetch = async (input, init) => {
    const sent = performance.now();
    let cmd = '';
    if (String(input).endsWith('/__host/invoke')) {
      // The command leads the body (text, or a Blob holding the worker's file);
      // parsing megabytes of vault text here would be timed too.
      const body = init?.body;
      const head = typeof body === 'string' ? body.slice(0, 100) : body instanceof Blob ? await body.slice(0, 100).text() : '';
      cmd = /^\{"cmd":"([^"]*)"/.exec(head)?.[1] ?? '';
    }
    const response = await realFetch(input, init);
    if (cmd === 'save_local_vault_json') {
      const text = await response.clone().text();
      w.__bench.saves.push({ sent, at: performance.now(), ok: text.includes('"ok":true') });
    }
    return response;
  };
};

async function pbkdf2Once(page) {
  return page.evaluate(async () => {
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const t0 = performance.now();
    const key = await crypto.subtle.importKey('raw', new TextEncoder().encode('Bench-master-2025-xyz'), 'PBKDF2', false, ['deriveBits']);
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 600000 }, key, 256);
    return performance.now() - t0;
  });
}

/**
 * What any save of this vault costs besides the key derivation, whatever the page does:
 * AES-256-GCM and Base64 over a plaintext of the saved document's size with a key at hand,
 * and the envelope text of the file sent back to the host and written.
 */
async function saveFloor(page) {
  return page.evaluate(async () => {
    const text = await window.tessaryHost.invoke('load_local_vault_json', {});
    const { ciphertext } = JSON.parse(text);
    const plain = new Uint8Array(Math.floor((ciphertext.length * 3) / 4) - 16);
    for (let i = 0; i < plain.length; i += 65536) crypto.getRandomValues(plain.subarray(i, i + 65536));
    const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt']);
    const t0 = performance.now();
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, key, plain));
    if (!sealed.toBase64()) throw new Error('no Base64');
    const t1 = performance.now();
    await window.tessaryHost.invoke('save_local_vault_json', { dataJson: text, customPath: null });
    return { seal: t1 - t0, write: performance.now() - t1 };
  });
}

/** One cheap host command from the page and back: the transport's floor under every save. */
async function hostRoundTrip(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    await window.tessaryHost.invoke('window_is_maximized', {});
    return performance.now() - t0;
  });
}

/** Hands the CSV to the import dialog and confirms all rows; times each half and the longest pause. */
async function importRows(page, csv) {
  return page.evaluate(async ({ text, rows }) => {
    const until = (test) => new Promise((resolve) => {
      const poll = () => (test() ? resolve() : setTimeout(poll, 5));
      poll();
    });
    let last = performance.now();
    let longest = 0;
    let beating = true;
    // Pauses over 100 ms, as [start, length], to tell which part of the import holds them.
    const pauses = [];
    const beat = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      if (now - last > 100) pauses.push([last, now - last]);
      last = now;
      if (beating) setTimeout(beat, 0);
    };
    document.querySelector('[data-action="import"]').click();
    await until(() => document.getElementById('importFileInput'));
    // A file is chosen once the dialog is on screen: its first paint is no part of the import.
    await window.__afterPaint();
    await new Promise((r) => setTimeout(r, 300));
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], 'Chrome Passwords.csv', { type: 'text/csv' }));
    const input = document.getElementById('importFileInput');
    input.files = transfer.files;
    // The pauses are timed from here: the dialog's opening and the wait above are no part of them.
    last = performance.now();
    setTimeout(beat, 0);
    // Gaps between frames: the window drew nothing that long.
    const stopFrames = window.__frameGapWatch();
    const t0 = performance.now();
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await until(() => document.getElementById('importConfirmBtn').textContent === `确认导入 (${rows} 项)`);
    await window.__afterPaint();
    const t1 = performance.now();
    const before = window.__bench.saves.length;
    document.getElementById('importConfirmBtn').click();
    await until(() => window.__bench.saves.length > before);
    const t2 = performance.now();
    beating = false;
    const frameWatch = stopFrames();
    if (!window.__bench.saves[before].ok) throw new Error('import save failed');
    // The save's stages as the page reports them (a page that does not: none, after a short wait).
    const waitUntil = performance.now() + 1000;
    const saveStages = () => window.__bench.measures.filter((m) => m.name === 'tessary-save' && m.startTime >= t1).at(-1);
    await until(() => saveStages() || performance.now() > waitUntil);
    const stages = saveStages()?.detail ?? null;
    const marks = { preview: t1 - t0, saveStart: (saveStages()?.startTime ?? NaN) - t0, sent: window.__bench.saves[before].sent - t0 };
    // The redraws of the views after confirm, each as start + length.
    marks.redraws = window.__bench.measures.filter((m) => m.name === 'tessary-redraw' && m.startTime >= t1)
      .map((m) => `${Math.round(m.startTime - t0)}+${Math.round(m.duration)} ${JSON.stringify(m.detail, (k, v) => (typeof v === 'number' ? Math.round(v) : v))}`).join(' ');
    // The frames from just before confirm to well after the redraw.
    marks.frames = frameWatch.frames.filter((f) => f > t1 - 50 && f < t1 + 800).map((f) => Math.round(f - t0)).join(' ');
    // Where the engine reports them (Chromium): the tasks over 50 ms, which a busy stretch of short tasks is not.
    const longTasks = window.__bench.longTasks.filter((e) => e.startTime >= t0).map((e) => `${Math.round(e.startTime - t0)}+${Math.round(e.duration)}`);
    return { preview: t1 - t0, confirm: t2 - t1, total: t2 - t0, longest, longestFrameGap: frameWatch.longest, sent: window.__bench.saves[before].sent - t1, stages, longTasks,
      pauses: pauses.map(([start, length]) => `${Math.round(start - t0)}+${Math.round(length)}`), marks,
      frameGaps: frameWatch.gaps.map(([start, length]) => `${Math.round(start - t0)}+${Math.round(length)}`) };
  }, { text: csv, rows: IMPORT_ROWS });
}

/**
 * The floor under the import's frame gaps: the longest gap between two frames while the
 * import dialog, opened with nothing chosen, is closed again (the whole window is redrawn).
 */
async function dialogCloseFrameGap(page) {
  return page.evaluate(async () => {
    document.querySelector('[data-action="import"]').click();
    await window.__afterPaint();
    await new Promise((r) => setTimeout(r, 300));
    const stop = window.__frameGapWatch();
    await window.__afterPaint();
    document.querySelector('#importModal [data-action="import-close"]').click();
    await new Promise((r) => setTimeout(r, 500));
    return stop().longest;
  });
}

async function waitGate(page, visible) {
  await page.waitForFunction((v) => document.getElementById('desktop-gate').classList.contains('hidden') !== v, visible, { timeout: 120000 });
}

/** Submits the unlock form; resolves with the time until the first list rows are on screen. */
async function unlockToFirstPaint(page) {
  await page.fill('#gate-pass', PASSWORD);
  return page.evaluate(() => new Promise((resolve) => {
    const cards = () => document.querySelector('#vaultListSpacer .vault-card');
    const obs = new MutationObserver(() => {
      if (!cards()) return;
      obs.disconnect();
      window.__afterPaint().then((t1) => {
        window.__bench.listPaintedAt = t1;
        window.__bench.stopStallWatch = window.__stallWatch();
        resolve(t1 - t0);
      });
    });
    obs.observe(document.body, { childList: true, subtree: true });
    const t0 = performance.now();
    window.__bench.unlockAt = t0;
    document.getElementById('gate-submit').click();
  }));
}

async function lock(page) {
  await page.click('[data-action="lock-vault"]');
  await waitGate(page, true);
}

/** One key into the focused search box; time from keydown to the list drawn after its input event. */
async function searchKey(page, key) {
  await page.evaluate(() => {
    const input = document.getElementById('vaultSearchInput');
    window.__bench.pending = new Promise((resolve) => {
      let t0 = 0;
      const down = () => { t0 = performance.now(); };
      // Registered after the list's own listener, so it runs once the list is redrawn.
      const onInput = () => window.__afterPaint().then((t1) => resolve(t1 - t0));
      input.addEventListener('keydown', down, { once: true, capture: true });
      input.addEventListener('input', onInput, { once: true });
    });
  });
  await page.keyboard.press(key);
  return page.evaluate(() => window.__bench.pending);
}

/** Opens the n-th listed item in the editor and changes its title. */
async function editTitle(page, n) {
  await page.click(`#vaultListSpacer .vault-card:nth-child(${n + 1})`);
  await page.click('#vault-detail [data-action="edit"]');
  await page.waitForSelector('#editorTitleInput', { state: 'visible' });
  const title = await page.inputValue('#editorTitleInput');
  await page.fill('#editorTitleInput', `${title} ✎`);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
}

/**
 * Edits the title of the n-th listed item; times from the save click to the envelope sent and to the host's answer.
 * `beforeClick` runs once the editor is filled (a profiler starts there).
 */
async function editAndSave(page, n, beforeClick = async () => undefined) {
  await editTitle(page, n);
  await beforeClick();
  return page.evaluate(() => new Promise((resolve, reject) => {
    const before = window.__bench.saves.length;
    // The longest task of the window's thread from the click until the answer is painted.
    const stopWatch = window.__stallWatch();
    const t0 = performance.now();
    document.getElementById('editorSaveBtn').click();
    const poll = () => {
      const s = window.__bench.saves[before];
      if (!s) return void setTimeout(poll, 1);
      if (!s.ok) return reject(new Error('save failed'));
      window.__afterPaint().then(() => {
        // The page reports its redraw after the edit as a measure, each view's time in its detail.
        const redraw = window.__bench.measures.filter((m) => m.name === 'tessary-redraw' && m.startTime >= t0).at(0);
        // Long tasks from the click on, as [start after the click, length], the one holding the redraw starred.
        const tasks = window.__bench.longTasks.filter((e) => e.startTime >= t0 - 1).map((e) => {
          const holdsRedraw = redraw && redraw.startTime >= e.startTime && redraw.startTime < e.startTime + e.duration;
          return `${Math.round(e.startTime - t0)}+${Math.round(e.duration)}${holdsRedraw ? '*' : ''}`;
        });
        const longest = stopWatch();
        // Where the engine reports no long tasks (WebKitGTK), the timer chain's gaps stand in for them.
        const gaps = window.__bench.gaps.map(([start, length]) => {
          const holdsRedraw = redraw && redraw.startTime >= start && redraw.startTime < start + length;
          return `${Math.round(start - t0)}+${Math.round(length)}${holdsRedraw ? '*' : ''}`;
        });
        const saved = window.__bench.measures.filter((m) => m.name === 'tessary-save' && m.startTime >= t0).at(0);
        resolve({ sent: s.sent - t0, answered: s.at - t0, longest, redraw: redraw?.duration ?? NaN, redrawParts: redraw?.detail ?? null,
          tasks: tasks.length ? tasks : gaps, frames: __framesAfter(t0), saveStart: saved ? saved.startTime - t0 : NaN, saveStages: saved?.detail ?? null });
      });
    };
    poll();
  }));
}

/** The same edit, closed with Cancel: the longest task of the window's thread over the next second (the dialog's close alone). */
async function editAndCancel(page, n) {
  await editTitle(page, n);
  return page.evaluate(() => new Promise((resolve) => {
    const stopWatch = window.__stallWatch();
    document.querySelector('[data-action="editor-cancel"]').click();
    const t0 = performance.now();
    setTimeout(() => window.__afterPaint().then(() => {
      const longest = stopWatch();
      resolve({ longest, gaps: window.__bench.gaps.map(([start, length]) => `${Math.round(start - t0)}+${Math.round(length)}`), frames: __framesAfter(t0) });
    }), 1000);
  }));
}

/**
 * After an unlock: from the list painted to the audit's counter painted (the rules,
 * reuse and every other check), and on to the strength estimates all in; plus the
 * longest stall of the window's thread over that stretch.
 */
async function auditAfterUnlock(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const counter = () => document.querySelector('#vault-sidebar [data-counter="audit"]');
    let counted = 0;
    const check = () => {
      const el = counter();
      if (!el || !/^\d+$/.test(el.textContent)) return;
      if (!counted) {
        counted = -1;
        window.__afterPaint().then((t) => { counted = t; check(); });
        return;
      }
      if (counted > 0 && el.dataset.pending === '0') {
        obs.disconnect();
        window.__afterPaint().then((done) => {
          const from = window.__bench.listPaintedAt;
          const longest = window.__bench.stopStallWatch();
          // Observers are told of measures in a later task.
          setTimeout(() => {
            const own = window.__bench.measures.filter((m) => m.startTime >= window.__bench.unlockAt)
              .map((m) => (m.name === 'tessary-audit' || m.name === 'tessary-audit-update' ? m.detail?.longest : undefined))
              .filter((v) => typeof v === 'number');
            const parts = window.__bench.measures.filter((m) => m.startTime >= window.__bench.unlockAt && m.detail)
              .map((m) => ({ name: m.name, duration: m.duration, ...m.detail }));
            const unlockAt = window.__bench.unlockAt;
            resolve({ listAfterUnlock: from - unlockAt, countersAfterUnlock: counted - unlockAt, counters: counted - from, estimated: done - from, longest, ownLongest: own.length ? Math.max(...own) : NaN, parts });
          }, 100);
        });
      }
    };
    const obs = new MutationObserver(check);
    obs.observe(document.getElementById('vault-sidebar'), { childList: true, subtree: true, characterData: true, attributes: true });
    check();
  }));
}

/**
 * Gives the n-th listed login a new password in the editor and saves it. The audit's
 * own figures are kept apart from the save's: the run from its start (the redraw
 * after the save) to its result published, the window-thread time the audit itself
 * used in that run and its longest task, both as the engine reports them with its
 * result; then the result painted, and the new password's strength verdict painted.
 * The figures from the save click include the save's own window-thread work.
 */
async function editPasswordAndAudit(page, n) {
  // Login titles end in " #<number>"; cards, notes and API items have no password field.
  const index = await page.evaluate((wanted) => {
    const cards = [...document.querySelectorAll('#vaultListSpacer .vault-card')];
    return cards.map((c, i) => (/ #\d+/.test(c.textContent) ? i : -1)).filter((i) => i >= 0)[wanted];
  }, n);
  if (index === undefined) throw new Error(`no login at list position ${n}`);
  await page.click(`#vaultListSpacer .vault-card:nth-child(${index + 1})`);
  await page.click('#vault-detail [data-action="edit"]');
  await page.waitForSelector('#editorField-password', { state: 'visible' });
  await page.fill('#editorField-password', `Bench-${n}-${Date.now()}-qZ!`);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  return page.evaluate(() => new Promise((resolve) => {
    const runs = () => performance.getEntriesByName('tessary-audit');
    const before = runs().at(-1)?.startTime ?? -1;
    const saves = window.__bench.saves.length;
    let run = null;
    let painted = 0;
    let done = false;
    const stopWatch = window.__stallWatch();
    const counter = () => document.querySelector('#vault-sidebar [data-counter="audit"]');
    // Mutation callbacks run right after the task that changed the page: no polling delay.
    const check = () => {
      if (done) return;
      if (!run) {
        const last = runs().at(-1);
        if (!last || last.startTime === before || last.startTime < t0) return;
        run = last;
        return;
      }
      if (painted && counter()?.dataset.pending === '0') {
        done = true;
        obs.disconnect();
        window.__afterPaint().then((t) => {
          const wait = () => {
            const s = window.__bench.saves[saves];
            if (!s) return void setTimeout(wait, 5);
            const detail = run.detail ?? {};
            resolve({
              saveOk: s.ok, parts: detail,
              run: run.duration, busy: detail.busy ?? NaN, longestTask: detail.longest ?? NaN,
              fromStart: painted - run.startTime, startAfterClick: run.startTime - t0,
              painted: painted - t0, verdict: t - run.startTime, stall: stopWatch(),
              runEnd: run.startTime + run.duration - t0, frames: window.__framesAfter(t0),
              gaps: window.__bench.gaps.map(([start, length]) => `${Math.round(start - t0)}+${Math.round(length)}`),
            });
          };
          wait();
        });
      }
    };
    const obs = new MutationObserver(check);
    obs.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    // The first frame that starts after the result was published draws it.
    let probing = false;
    const stopFrames = window.__frameLoop(() => {
      if (!run || probing) return;
      probing = true;
      stopFrames();
      window.__firstTask().then((t) => { painted = t; check(); });
    });
    const t0 = performance.now();
    document.getElementById('editorSaveBtn').click();
    check();
  }));
}

/** The audit's rows from the full run after unlock and the runs after edits. */
function auditFigures(full, edits) {
  // Figures the page could not give come back as null through WebDriver.
  const num = (v) => (typeof v === 'number' ? v : NaN);
  const m = (key) => median(edits.map((a) => num(a[key])));
  return {
    auditCounters: full.counters,
    auditListAfterUnlock: full.listAfterUnlock,
    auditCountersAfterUnlock: full.countersAfterUnlock,
    auditEstimated: full.estimated,
    auditLongest: full.longest,
    auditOwnLongest: num(full.ownLongest),
    auditEditRun: m('run'),
    auditEditBusy: m('busy'),
    auditEditTask: Math.max(...edits.map((a) => num(a.longestTask))),
    auditEditFromStart: m('fromStart'),
    auditEditVerdict: m('verdict'),
    auditEditStart: m('startAfterClick'),
    auditEditPainted: m('painted'),
    auditEditStall: Math.max(...edits.map((a) => a.stall)),
  };
}

/** Samples the page's main thread through the devtools protocol (Chromium only). */
async function startProfiler(page, start = true) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  if (start) await cdp.send('Profiler.start');
  return {
    restart: () => cdp.send('Profiler.start'),
    async save(name) {
      const { profile } = await cdp.send('Profiler.stop');
      mkdirSync(PROFILE_DIR, { recursive: true });
      writeFileSync(join(PROFILE_DIR, `${name}.cpuprofile`), JSON.stringify(profile));
      // Own time per function, from the samples and their time deltas.
      const byId = new Map(profile.nodes.map((node) => [node.id, node]));
      const own = new Map();
      profile.samples.forEach((id, k) => {
        const { callFrame: f } = byId.get(id);
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
        own.set(key, (own.get(key) ?? 0) + (profile.timeDeltas[k] ?? 0) / 1000);
      });
      console.log(`\n${name}: most own time (ms)`);
      for (const [key, t] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${t.toFixed(1).padStart(8)}  ${key}`);
      longestStretch(profile, name);
    },
  };
}

/**
 * The longest run of samples with the thread busy (no idle sample between them): a bound
 * on the longest task. Prints its length and the functions with the most own and total time in it.
 */
function longestStretch(profile, name) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const c of node.children ?? []) parent.set(c, node.id);
  const label = (f) => `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
  let best = { from: 0, to: 0, ms: 0 };
  let from = -1;
  let length = 0;
  profile.samples.forEach((id, k) => {
    const delta = (profile.timeDeltas[k + 1] ?? 0) / 1000; // the time until the next sample is this sample's
    if (byId.get(id).callFrame.functionName === '(idle)') {
      from = -1;
      return;
    }
    if (from < 0) {
      from = k;
      length = 0;
    }
    length += delta;
    if (length > best.ms) best = { from, to: k, ms: length };
  });
  const own = new Map();
  const total = new Map();
  for (let k = best.from; k <= best.to; k++) {
    const delta = (profile.timeDeltas[k + 1] ?? 0) / 1000;
    let id = profile.samples[k];
    own.set(label(byId.get(id).callFrame), (own.get(label(byId.get(id).callFrame)) ?? 0) + delta);
    const seen = new Set();
    for (; id !== undefined; id = parent.get(id)) {
      const key = label(byId.get(id).callFrame);
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + delta);
    }
  }
  console.log(`\n${name}: longest busy stretch ${best.ms.toFixed(1)} ms; most own time in it (ms)`);
  for (const [key, t] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${t.toFixed(1).padStart(8)}  ${key}`);
  console.log(`${name}: most total time in it (ms)`);
  for (const [key, t] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`  ${t.toFixed(1).padStart(8)}  ${key}`);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

// Each lane opens the page on a data folder holding the vault and installs the probe.
const lanes = {
  chromium: {
    title: 'Chromium against the test host',
    async setUp() { this.browser = await launchBrowser(); },
    async open(prepare) {
      const host = await startHost({ prepare });
      const { page, context, errors } = await openPage(this.browser, host);
      if (process.env.PAGE_BENCH_ASSETS) {
        // A page built elsewhere (unminified, say) in place of the host's; the host's bridge script is carried over.
        await context.route((url) => ['/', '/index.html', '/tessary-core.js'].includes(url.pathname), async (route) => {
          const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
          let body = readFileSync(join(process.env.PAGE_BENCH_ASSETS, name), 'utf8');
          if (name === 'index.html') {
            const served = await (await route.fetch()).text();
            const start = served.indexOf('<head>') + 6;
            const bridge = served.slice(start, served.indexOf('</script>', start) + 9);
            body = body.replace('<head>', `<head>${bridge}`);
          }
          return route.fulfill({ body, contentType: name.endsWith('.js') ? 'text/javascript' : 'text/html' });
        });
      }
      await page.addInitScript(PROBE);
      await page.reload();
      return { page, errors, close: async () => { await context.close(); await host.stop(); } };
    },
    async tearDown() { await this.browser?.close(); },
  },
  window: {
    title: 'the desktop window (WebKitGTK) through the WebKitGTK lane',
    async setUp() { this.display = await startDisplay(); },
    async open(prepare) {
      const app = await startWindow({ display: this.display, prepare });
      await app.page.evaluate(PROBE);
      return { page: app.page, errors: [], close: () => app.stop() };
    },
    async tearDown() { await this.display?.stop(); },
  },
};

/**
 * The import's figures in a vault of `label`: the floor of closing the dialog unused, then
 * the import itself (with PROFILE, its CPU profile saved as `profileName`, Chromium only).
 */
async function timeImport(page, label, profileName) {
  const closeFloor = await dialogCloseFrameGap(page);
  const profiler = PROFILE_DIR && page.context ? await startProfiler(page) : null;
  const imported = await importRows(page, importCsv());
  await profiler?.save(profileName);
  reportImportDetail(imported, label);
  return { importPreview: imported.preview, importConfirm: imported.confirm, importTotal: imported.total, importPause: imported.longest,
    importFrameGap: imported.longestFrameGap, importCloseFrameGap: closeFloor };
}

function reportImportDetail(imported, label) {
  const rounded = (value) => JSON.stringify(value, (k, v) => (typeof v === 'number' ? Math.round(v) : v));
  if (PROFILE_DIR) {
    console.error(`import into ${label}: confirm → save sent to the host ${Math.round(imported.sent)} ms`);
    console.error(`import into ${label}: pauses over 100 ms (ms after the file was given + length) ${imported.pauses.join(' ')}; `
      + `marks (ms after the file was given) ${rounded(imported.marks)}; tasks over 50 ms ${imported.longTasks.join(' ') || 'none reported'}; frame gaps over 100 ms ${imported.frameGaps.join(' ') || 'none'}`);
  }
  if (imported.stages) console.log(`import into ${label}: the save's stages (ms) ${rounded(imported.stages)}`);
}

/** The same import into an empty vault (a first import, say), beside PBKDF2 in the same engine and run. */
async function runEmptyImport(lane, core) {
  const { page, errors, close } = await lane.open((exeDir) => writeVault(core, exeDir, 0));
  try {
    await waitGate(page, true);
    await page.waitForFunction(() => document.getElementById('gate-submit')?.textContent?.includes('解锁'));
    const pbkdf2 = [];
    for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));
    await page.fill('#gate-pass', PASSWORD);
    await page.click('#gate-submit');
    await waitGate(page, false);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
    const imported = await timeImport(page, 'empty vault', 'import-empty');
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    return { pbkdf2: median(pbkdf2), ...imported };
  } finally {
    await close();
  }
}

async function runSize(lane, core, count) {
  const { page, errors, close } = await lane.open((exeDir) => writeVault(core, exeDir, count));
  try {
    await waitGate(page, true);
    await page.waitForFunction(() => document.getElementById('gate-submit')?.textContent?.includes('解锁'));

    const pbkdf2 = [];
    if (!SEARCH_ONLY) for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));

    const profiler = AUDIT_ONLY && PROFILE_DIR && page.context ? await startProfiler(page) : null;
    const firstUnlock = await unlockToFirstPaint(page);
    const audit = SEARCH_ONLY || IMPORT_ONLY ? null : await auditAfterUnlock(page);
    await profiler?.save('audit-full');
    if (PROFILE_DIR && audit) for (const p of audit.parts) console.error(`full audit: ${JSON.stringify(p, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`);
    await waitGate(page, false);
    const shown = Number(await page.textContent('#vaultListCount'));
    if (shown !== count) throw new Error(`list shows ${shown} items, expected ${count}`);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    if (AUDIT_ONLY) {
      await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
      const audits = [];
      for (let i = 0; i < AUDIT_EDIT_RUNS; i++) {
        if (i === 0) await profiler?.restart();
        audits.push(await editPasswordAndAudit(page, i));
        if (!audits.at(-1).saveOk) console.error(`warning: the save after edit ${i} was not answered ok`);
        if (PROFILE_DIR) console.error(`edit ${i}: the audit's window-thread time by part ${JSON.stringify(audits.at(-1).parts)}`);
        if (PROFILE_DIR) {
          const a = audits.at(-1);
          console.error(`edit ${i}: audit run ${a.startAfterClick.toFixed(0)}→${a.runEnd.toFixed(0)} ms after the click, painted ${a.painted.toFixed(0)}; `
            + `frames rendering over 15 ms ${a.frames.join(' ')}; timer gaps ${a.gaps.join(' ')}`);
        }
        if (i === 0) await profiler?.save('audit-edit');
      }
      for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
      return { pbkdf2: median(pbkdf2), ...auditFigures(audit, audits) };
    }
    const unlocks = [];
    for (let i = 0; i < (SEARCH_ONLY || SAVE_ONLY || IMPORT_ONLY ? 0 : UNLOCK_RUNS); i++) {
      await lock(page);
      unlocks.push(await unlockToFirstPaint(page));
      await waitGate(page, false);
    }

    // Typing starts once the unlocks' garbage has been collected, as it would in use.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
    if (IMPORT_ONLY) {
      // Imported into a vault at rest: right after the unlock, the audit's strength estimates
      // still keep both cores busy for seconds, and the import would be timed against them.
      await page.waitForFunction(() => document.querySelector('#vault-sidebar [data-counter="audit"]')?.dataset.pending === '0', null, { timeout: 120000 });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
      const imported = await timeImport(page, `${count} items`, 'import');
      for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
      return { pbkdf2: median(pbkdf2), ...imported };
    }
    await page.click('#vaultSearchInput');
    const typed = [];
    const cleared = [];
    if (SAVE_ONLY) {
      const saves = [];
      const saveProfiler = PROFILE_DIR && page.context ? await startProfiler(page, false) : null;
      for (let i = 0; i < SAVE_RUNS; i++) {
        // One profile per save, from just before the click to the answer painted.
        saves.push(await editAndSave(page, i, () => saveProfiler?.restart()));
        await saveProfiler?.save(`save-${i}`);
        if (PROFILE_DIR) {
          const { longest, redraw, redrawParts, tasks } = saves.at(-1);
          console.error(`save ${i}: longest window-thread task ${longest.toFixed(1)} ms; redraw ${redraw?.toFixed(1)} ms by view ${JSON.stringify(redrawParts, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`
            + `${tasks?.length ? `; long tasks (ms after the click + length, * the redraw's) ${tasks.join(' ')}` : ''}`
            + `; frames rendering over 15 ms ${saves.at(-1).frames.join(' ')}`
            + `; save from ${Math.round(saves.at(-1).saveStart)} ms, stages ${JSON.stringify(saves.at(-1).saveStages, (k, v) => (typeof v === 'number' ? Math.round(v) : v))}`);
        }
      }
      const cancels = [];
      for (let i = 0; i < SAVE_RUNS; i++) {
        cancels.push(await editAndCancel(page, i));
        if (PROFILE_DIR) console.error(`cancel ${i}: longest window-thread task ${cancels.at(-1).longest.toFixed(1)} ms; gaps ${cancels.at(-1).gaps.join(' ')}; frames ${cancels.at(-1).frames.join(' ')}`);
      }
      for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));
      return { pbkdf2: median(pbkdf2), cancelLongest: median(cancels.map((c) => c.longest)), saveSent: median(saves.map((s) => s.sent)), save: median(saves.map((s) => s.answered)),
        saveLongest: Math.max(...saves.map((s) => s.longest)), saveLongestMedian: median(saves.map((s) => s.longest)),
        saveRedraw: median(saves.map((s) => (typeof s.redraw === 'number' ? s.redraw : NaN))) };
    }
    for (const ch of SEARCH_CHARS) {
      typed.push(await searchKey(page, ch));
      cleared.push(await searchKey(page, 'Backspace'));
    }
    if ((await page.inputValue('#vaultSearchInput')) !== '') throw new Error('search box not cleared');
    if (SEARCH_ONLY) {
      return { searchTyped: median(typed), searchCleared: median(cleared), searchAll: median([...typed, ...cleared]), searchP90: percentile([...typed, ...cleared], 90) };
    }

    const saves = [];
    for (let i = 0; i < SAVE_RUNS; i++) saves.push(await editAndSave(page, i));
    const cancels = [];
    for (let i = 0; i < SAVE_RUNS; i++) cancels.push(await editAndCancel(page, i));
    const audits = [];
    for (let i = 0; i < AUDIT_EDIT_RUNS; i++) audits.push(await editPasswordAndAudit(page, i));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    for (let i = 0; i < PBKDF2_RUNS; i++) pbkdf2.push(await pbkdf2Once(page));
    const trips = [];
    for (let i = 0; i < 5; i++) trips.push(await hostRoundTrip(page));
    const floors = [];
    for (let i = 0; i < 3; i++) floors.push(await saveFloor(page));
    // Last: it changes the vault the other figures were taken on.
    const imported = await importRows(page, importCsv());

    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    return {
      pbkdf2: median(pbkdf2),
      roundTrip: median(trips),
      floorSeal: median(floors.map((f) => f.seal)),
      floorWrite: median(floors.map((f) => f.write)),
      floorSave: median(pbkdf2) + median(floors.map((f) => f.seal)) + median(floors.map((f) => f.write)),
      firstUnlock,
      unlock: median(unlocks),
      searchTyped: median(typed),
      searchCleared: median(cleared),
      searchAll: median([...typed, ...cleared]),
      searchP90: percentile([...typed, ...cleared], 90),
      saveSent: median(saves.map((s) => s.sent)),
      save: median(saves.map((s) => s.answered)),
      saveLongest: Math.max(...saves.map((s) => s.longest)),
      saveLongestMedian: median(saves.map((s) => s.longest)),
      saveRedraw: median(saves.map((s) => (typeof s.redraw === 'number' ? s.redraw : NaN))),
      cancelLongest: median(cancels.map((c) => c.longest)),
      ...auditFigures(audit, audits),
      importPreview: imported.preview,
      importConfirm: imported.confirm,
      importTotal: imported.total,
      importPause: imported.longest,
    };
  } finally {
    await close();
  }
}

// ---- run ------------------------------------------------------------------------------

const core = await loadTessaryCore();
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : 'n/a');
function printTable(head, table) {
  const widths = head.map((h, i) => Math.max(h.length, ...table.map((r) => r[i].length)));
  const line = (cells) => `| ${cells.map((c, i) => (i ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join(' | ')} |`;
  console.log(line(head));
  console.log(`|${widths.map((w, i) => (i ? '-'.repeat(w + 1) + ':' : '-'.repeat(w + 2))).join('|')}|`);
  for (const r of table) console.log(line(r));
}
const ratio = (v, base) => (Number.isFinite(v) ? `${(v / base).toFixed(3)}×` : 'n/a');
// The audit runs while the list is first drawn: the time from the unlock shows whether it held the list back.
const AUDIT_FULL_ROWS = [
  ['audit, full: unlock → list painted', 'auditListAfterUnlock'],
  ['audit, full: unlock → counters painted', 'auditCountersAfterUnlock'],
  ['audit, full: list painted → counters painted', 'auditCounters'],
  ['audit, full: list painted → every strength estimate in', 'auditEstimated'],
];
const AUDIT_ROWS = [
  ['audit, full: longest stall of the window thread meanwhile', 'auditLongest'],
  ['audit, full: longest window-thread task of the audit itself', 'auditOwnLongest'],
  ['audit after one edit: run start → result published (median)', 'auditEditRun'],
  ['audit after one edit: window-thread time of the run (median)', 'auditEditBusy'],
  ['audit after one edit: longest task of the run (worst edit)', 'auditEditTask'],
  ['audit after one edit: run start → result painted (median)', 'auditEditFromStart'],
  ['audit after one edit: run start → strength verdict painted (median)', 'auditEditVerdict'],
  ['save click → audit run starts (the save\'s part, median)', 'auditEditStart'],
  ['save click → audit result painted, save included (median)', 'auditEditPainted'],
  ['save click → verdict: longest stall, save included (worst edit)', 'auditEditStall'],
];

const rows = [
  ['PBKDF2-SHA256 600,000 (baseline)', 'pbkdf2'],
  ['first unlock → list painted', 'firstUnlock'],
  ['unlock → list painted (median)', 'unlock'],
  ['search: type a character → painted (median)', 'searchTyped'],
  ['search: Backspace → painted (median)', 'searchCleared'],
  ['search: any keystroke → painted (median)', 'searchAll'],
  ['search: any keystroke → painted (p90)', 'searchP90'],
  ['save after an edit → envelope sent to host (median)', 'saveSent'],
  ['save after an edit → host answered (median)', 'save'],
  ['save after an edit: longest window-thread task (median of saves)', 'saveLongestMedian'],
  ['save after an edit: longest window-thread task (worst save)', 'saveLongest'],
  ['save after an edit: the redraw of the views after it (median)', 'saveRedraw'],
  ['the same edit closed with Cancel: longest window-thread task (median)', 'cancelLongest'],
  ['host round trip of an empty command (median)', 'roundTrip'],
  ['floor: AES-GCM + Base64 of the document, key at hand (median)', 'floorSeal'],
  ['floor: envelope text sent to the host and written (median)', 'floorWrite'],
  ['floor of any save: PBKDF2 + the two above', 'floorSave'],
  ...AUDIT_FULL_ROWS,
  ...AUDIT_ROWS,
  ['import 10,000-row CSV: file → preview shown', 'importPreview'],
  ['import 10,000-row CSV: confirm → saved', 'importConfirm'],
  ['import 10,000-row CSV: file → saved', 'importTotal'],
  ['import 10,000-row CSV: longest pause of the page', 'importPause'],
];


/** Pass/fail lines of the audit's targets at 10,000 items; true when all are met. */
function reportAudit(large) {
  const auditFullOk = large.auditCounters <= AUDIT_FULL_TARGET_MS;
  const auditEditOk = large.auditEditFromStart <= AUDIT_EDIT_TARGET_MS;
  const auditStallOk = large.auditLongest <= LONG_TASK_MS;
  const auditTaskOk = !(large.auditEditTask > LONG_TASK_MS) && !(large.auditOwnLongest > LONG_TASK_MS);
  console.log(`full audit at 10,000 items: counters painted after ${ms(large.auditCounters)} (target ≤ ${AUDIT_FULL_TARGET_MS} ms) — ${auditFullOk ? 'met' : 'MISSED'}; `
    + `strength estimates all in after ${ms(large.auditEstimated)} (${(large.auditEstimated / large.pbkdf2).toFixed(1)}× PBKDF2), off the window's thread`);
  console.log(`  longest stall of the window thread during it: ${ms(large.auditLongest)} (target ≤ ${LONG_TASK_MS} ms) — ${auditStallOk ? 'met' : 'MISSED'}`);
  console.log(`audit after one edit at 10,000 items: result painted ${ms(large.auditEditFromStart)} after the run starts (target ≤ ${AUDIT_EDIT_TARGET_MS} ms) — ${auditEditOk ? 'met' : 'MISSED'}; `
    + `the save's part before it ${ms(large.auditEditStart)}, save click → painted ${ms(large.auditEditPainted)}`);
  console.log(`  longest window-thread task of the audit: ${ms(Math.max(large.auditOwnLongest, large.auditEditTask))} (target ≤ ${LONG_TASK_MS} ms) — ${auditTaskOk ? 'met' : 'MISSED'}`);
  return auditFullOk && auditEditOk && auditStallOk && auditTaskOk;
}

let allMet = true;
for (const name of LANES) {
  const lane = lanes[name];
  if (!lane) throw new Error(`unknown lane ${name}`);
  const results = {};
  await lane.setUp();
  try {
    for (const n of SIZES) results[n] = await runSize(lane, core, n);
    if (!SEARCH_ONLY && !SAVE_ONLY && !AUDIT_ONLY) results.empty = await runEmptyImport(lane, core);
  } finally {
    await lane.tearDown();
  }

  console.log(`\n## ${lane.title}\n`);
  if (SEARCH_ONLY) {
    const r = results[10000];
    console.log(`10,000 items — typed ${ms(r.searchTyped)}, Backspace ${ms(r.searchCleared)}, any ${ms(r.searchAll)} median, p90 ${ms(r.searchP90)}`);
    allMet &&= r.searchAll <= SEARCH_TARGET_MS;
    continue;
  }
  if (IMPORT_ONLY) {
    for (const [label, r] of [['10,000 items', results[10000]], ['empty vault', results.empty]]) {
      console.log(`${label} — PBKDF2 ${ms(r.pbkdf2)}; import of 10,000 CSV rows: file → preview ${ms(r.importPreview)}, confirm → saved ${ms(r.importConfirm)}, `
        + `file → saved ${ms(r.importTotal)} (${ratio(r.importTotal, r.pbkdf2)}; target ≤ ${IMPORT_TARGET_MS} ms), longest pause ${ms(r.importPause)} (target ≤ ${IMPORT_PAUSE_TARGET_MS} ms); `
        + `longest gap between frames ${ms(r.importFrameGap)}, beside ${ms(r.importCloseFrameGap)} for closing the dialog with nothing chosen`);
      allMet &&= r.importTotal <= IMPORT_TARGET_MS && r.importPause <= IMPORT_PAUSE_TARGET_MS;
    }
    continue;
  }
  if (AUDIT_ONLY) {
    const r = results[10000];
    const table = [['PBKDF2-SHA256 600,000 (baseline)', 'pbkdf2'], ...AUDIT_FULL_ROWS, ...AUDIT_ROWS]
      .map(([label, key]) => [label, ms(r[key]), ratio(r[key], r.pbkdf2)]);
    printTable(['metric', '10,000 items', 'ratio to PBKDF2'], table);
    console.log();
    allMet &&= reportAudit(r);
    continue;
  }
  if (SAVE_ONLY) {
    const r = results[10000];
    console.log(`10,000 items — PBKDF2 ${ms(r.pbkdf2)}; save answered ${ms(r.save)} (${ratio(r.save, r.pbkdf2)}), `
      + `longest window-thread task ${ms(r.saveLongestMedian)} median, ${ms(r.saveLongest)} worst (target ≤ ${SAVE_LONG_TASK_MS} ms); `
      + `the redraw after the edit ${ms(r.saveRedraw)} median; the same edit closed with Cancel, no save: longest task ${ms(r.cancelLongest)} median`);
    allMet &&= r.saveLongest <= SAVE_LONG_TASK_MS;
    continue;
  }
  const [small, large] = SIZES.map((n) => results[n]);
  const table = rows.map(([label, key]) => [label, ms(small[key]), ms(large[key]), `${ratio(small[key], small.pbkdf2)} / ${ratio(large[key], large.pbkdf2)}`]);
  printTable(['metric', '1,000 items', '10,000 items', 'ratio to PBKDF2 (1,000 / 10,000)'], table);

  const searchOk = large.searchAll <= SEARCH_TARGET_MS;
  const saveRatio = large.save / large.pbkdf2;
  const saveOk = saveRatio <= SAVE_TARGET_RATIO;
  console.log();
  console.log(`search keystroke at 10,000 items: ${ms(large.searchAll)} median (target ≤ ${SEARCH_TARGET_MS} ms) — ${searchOk ? 'met' : 'MISSED'}`);
  console.log(`save at 10,000 items: ${saveRatio.toFixed(3)}× PBKDF2 (target ≤ ${SAVE_TARGET_RATIO}×) — ${saveOk ? 'met' : 'MISSED'}`);
  const saveTaskOk = large.saveLongest <= SAVE_LONG_TASK_MS;
  console.log(`  longest window-thread task of a save at 10,000 items: ${ms(large.saveLongest)} (target ≤ ${SAVE_LONG_TASK_MS} ms) — ${saveTaskOk ? 'met' : 'MISSED'}`);
  allMet &&= saveTaskOk;
  for (const [n, r] of [[1000, small], [10000, large]]) {
    const floor = r.floorSave / r.pbkdf2;
    console.log(`  floor of any save at ${n.toLocaleString('en')} items on this machine: ${floor.toFixed(3)}× PBKDF2${floor > SAVE_TARGET_RATIO ? ' — the target lies below it' : ''}`);
  }
  allMet &&= reportAudit(large) && searchOk && saveOk;
  for (const [label, r] of [['10,000 items', large], ['an empty vault', results.empty]]) {
    const importOk = r.importTotal <= IMPORT_TARGET_MS && r.importPause <= IMPORT_PAUSE_TARGET_MS;
    console.log(`import of 10,000 CSV rows into ${label}: file → preview ${ms(r.importPreview)}, file → saved ${ms(r.importTotal)} (target ≤ ${IMPORT_TARGET_MS} ms), `
      + `longest pause ${ms(r.importPause)} (target ≤ ${IMPORT_PAUSE_TARGET_MS} ms) — ${importOk ? 'met' : 'MISSED'}`);
    allMet &&= importOk;
  }
}
process.exitCode = allMet ? 0 : 1;
