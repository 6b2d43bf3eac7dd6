// Password-health audit: the rules item by item, the score, the estimator, the
// incremental engine and the silencing map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
await loadTessaryCore();
const { model, mapping, rules, engine, silence, strength, changes } = await importTs('page/tests/audit-modules.ts');

const MAP_KEY = 'quintel_dismissed_watchtower_v1';
const STRONG = 'Kq7#vN2m!Rx9$wLp4Zt8'; // 20 random characters
const NOW = new Date(2026, 4, 15, 12, 0); // 15 May 2026, local time

let n = 0;
const login = (over = {}) => ({
  id: `i${++n}`, type: 'login', title: `t${n}`, vault: '', updatedAt: '2026-05-01 10:00', notes: '', tags: [],
  ...over, fields: { url: 'https://example.com', username: 'u', password: `${STRONG}${n}`, ...over.fields },
});

/** Findings of each item, by id, from one engine run with the real estimator in this thread. */
async function audit(items, { twoFactor = false, now = NOW } = {}) {
  engine.resetAuditEngine();
  await strength.loadStrengthEstimator();
  let estimated = 0;
  const service = { estimate: async (pws) => { estimated += pws.length; return pws.map((p) => strength.estimateStrength(p)); } };
  let updates = 0;
  engine.configureAuditEngine({ items: () => items, strength: service, twoFactorAudit: () => twoFactor, now: () => now, onUpdate: () => updates++ });
  await engine.refreshAudit();
  await settle();
  const types = (id) => engine.openFindingsOf(id).map((f) => f.type);
  return { types, report: () => engine.auditReport(items), estimated: () => estimated, updates: () => updates };
}
const settle = () => new Promise((r) => setTimeout(r, 350));

test('weak: the fixed rules are the floor, the estimator adds pattern-based passwords', async () => {
  const cases = [
    ['Abc123xyz', true], // nine characters, three classes: too short
    ['abcdefghijkl', true], // twelve lower-case letters: one class
    ['ADMIN123', true],
    ['P@ssw0rd2024', true], // passes the fixed rules, a common pattern to the estimator
    ['qwertyuiop123', true],
    [STRONG, false],
    ['Tessary-Harbor-Quartz-1987-zephyr', false],
  ];
  const items = cases.map(([pw]) => login({ fields: { password: pw } }));
  const { types } = await audit(items);
  cases.forEach(([pw, weak], i) => assert.equal(types(items[i].id).includes('weak'), weak, pw));
  const detail = engine.openFindingsOf(items[0].id).find((f) => f.type === 'weak').detail;
  assert.equal(detail, '密码长度 9 位（字符集复杂度 3/4），易遭彩虹表或字典撞库破解');
});

test('only chosen passwords are judged: notes never, card codes and keys not as passwords', async () => {
  const note = login({ type: 'secure-note', fields: { content: '123' , password: '123' } });
  const card = { ...login({ type: 'credit-card' }), fields: { cvv: '123', pin: '123456', expiry: '12/30' } };
  const wallet = { ...login({ type: 'crypto-wallet' }), fields: { mnemonic: 'abandon abandon abandon' } };
  const api = { ...login({ type: 'api-credential' }), fields: { endpoint: 'https://api.example.com', api_key: 'AKIAEXAMPLE', api_secret: 'short' } };
  assert.equal(rules.auditedPassword(note), null);
  assert.equal(rules.auditedPassword(card), null);
  assert.equal(rules.auditedPassword(wallet), null);
  assert.deepEqual(rules.auditedPassword(api), { key: 'api_secret', value: 'short' });
  const { types } = await audit([note, card, wallet, api]);
  assert.deepEqual([types(note.id), types(card.id), types(wallet.id)], [[], [], []]);
  assert.ok(types(api.id).includes('weak'));
});

test('reused: exact text across types, silenced partners still count, trash and case differences do not', async () => {
  const shared = 'Shared-Secret-2291!x';
  const a = login({ fields: { password: shared } });
  const b = { ...login({ type: 'server' }), fields: { host: 'h', password: shared } };
  const c = login({ fields: { password: shared }, watchtowerDismissed: true });
  const upper = login({ fields: { password: shared.toUpperCase() } });
  const trashed = login({ fields: { password: shared.toUpperCase() }, isDeleted: true });
  const { types, report } = await audit([a, b, c, upper, trashed]);
  assert.ok(types(a.id).includes('reused') && types(b.id).includes('reused'));
  assert.deepEqual(types(c.id), []);
  assert.deepEqual(engine.silencedFindingsOf(c.id).map((f) => f.type), ['reused']);
  assert.ok(!types(upper.id).includes('reused'));
  assert.equal(engine.openFindingsOf(a.id).find((f) => f.type === 'reused').detail, '与其他 2 个条目共用相同密码，一处泄露将引发连锁撞库');
  const r = report();
  assert.equal(r.lists.reused.length, 2);
  assert.equal(r.dismissedItemCount, 1);
  assert.equal(r.totalCount, 4);
});

test('missing two-factor follows the switch, the item type, its key and its own switch', async () => {
  const plain = login();
  const withKey = login({ fields: { totp: 'JBSWY3DPEHPK3PXP' } });
  const optedOut = login({ totpDisabled: true });
  const db = { ...login({ type: 'database' }), fields: { host: 'db', password: `${STRONG}db` } };
  const wifi = { ...login({ type: 'wireless-router' }), fields: { ssid: 'x', wifi_password: `${STRONG}wifi` } };
  const items = [plain, withKey, optedOut, db, wifi];
  const off = await audit(items, { twoFactor: false });
  assert.deepEqual(items.map((i) => off.types(i.id).includes('no2fa')), [false, false, false, false, false]);
  const on = await audit(items, { twoFactor: true });
  assert.deepEqual(items.map((i) => on.types(i.id).includes('no2fa')), [true, false, false, true, false]);
  assert.equal(on.report().score, 100 - 2 * 3);
});

test('plain HTTP: by scheme in any case, local machine and home network excepted, login_url not checked', () => {
  const cases = [
    ['http://example.com/login', true],
    ['HTTP://EXAMPLE.COM', true],
    ['http://example.com/?next=192.168.1.1', true],
    ['http://localhost:8080/', false],
    ['http://127.0.0.1/admin', false],
    ['http://192.168.1.1', false],
    ['https://example.com', false],
    ['ftp://example.com', false],
  ];
  for (const [url, flagged] of cases) assert.equal(rules.isPlainHttpAddress(url), flagged, url);
  assert.equal(rules.auditedAddress({ fields: { login_url: 'http://example.com' } }), '');
  assert.equal(rules.auditedAddress({ fields: { admin_url: 'http://a.example', endpoint: 'http://b.example' } }), 'http://a.example');
});

test('card expiry: valid through the last day of its month, leap years, 90-day window, unreadable texts', () => {
  const status = (expiry, now) => {
    const day = rules.cardExpiryDay(expiry);
    if (!day) return 'none';
    const d = rules.daysUntil(day, now);
    return d < 0 ? 'expired' : d < rules.EXPIRY_WARNING_DAYS ? 'expiring' : 'ok';
  };
  const cases = [
    ['02/28', new Date(2028, 1, 29, 23, 59), 'expiring'], // leap day is the last valid day
    ['02/28', new Date(2028, 2, 1, 0, 0), 'expired'],
    ['02/27', new Date(2027, 1, 28, 9, 0), 'expiring'],
    ['02/27', new Date(2027, 2, 1, 9, 0), 'expired'],
    ['01/26', new Date(2026, 0, 31, 18, 0), 'expiring'],
    ['12/26', new Date(2026, 9, 2), 'ok'], // 31 Dec is exactly 90 days ahead
    ['12/26', new Date(2026, 9, 3), 'expiring'], // 89 days
    ['13/29', NOW, 'none'],
    ['00/29', NOW, 'none'],
    ['8/2029', NOW, 'ok'],
    ['08/29/01', NOW, 'none'],
    ['xx/yy', NOW, 'none'],
    ['06/1999', NOW, 'none'],
  ];
  for (const [expiry, now, want] of cases) assert.equal(status(expiry, now), want, `${expiry} at ${now.toString()}`);
});

test('card findings and old passwords through the engine', async () => {
  const card = { ...login({ type: 'credit-card', title: 'Visa' }), fields: { cardholder: 'Z', expiry: '04/26' } };
  const soon = { ...login({ type: 'credit-card' }), fields: { expiry: '06/26' } };
  const stale = login({ updatedAt: '2025-03-01 08:00' });
  const fresh = login({ updatedAt: '2025-06-01 08:00' });
  const { types } = await audit([card, soon, stale, fresh]);
  assert.deepEqual(engine.openFindingsOf(card.id).map((f) => [f.title, f.detail]), [['卡片已过期', '有效期至 04/26，请及时更新换卡信息']]);
  assert.equal(engine.openFindingsOf(soon.id)[0].title, '卡片即将到期');
  assert.ok(types(stale.id).includes('old'));
  assert.ok(!types(fresh.id).includes('old'));
});

test('score and grade: empty vault, floor at eight weak items, grade bands', async () => {
  assert.equal((await audit([])).report().score, 100);
  assert.equal((await audit([])).report().grade, '极佳 · 坚如砚舟');
  const weak = Array.from({ length: 8 }, () => login({ fields: { password: `Aa${++n}` } }));
  assert.equal((await audit(weak)).report().score, 15);
  assert.deepEqual([90, 89, 75, 74, 55, 54].map(rules.gradeFor),
    ['极佳 · 坚如砚舟', '良好 · 建议加固', '良好 · 建议加固', '中危 · 存在隐患', '中危 · 存在隐患', '高危 · 亟需整改']);
});

test('estimator: leaked passwords carry their rank, generated passwords are not flagged', async () => {
  await strength.loadStrengthEstimator();
  for (const pw of ['123456', 'password', 'Qwerty123', '5201314', '1qaz2wsx', 'P@ssw0rd']) {
    const v = strength.estimateStrength(pw);
    assert.ok(v.commonRank > 0, pw);
    assert.ok(v.score <= 2, pw);
  }
  assert.equal(strength.estimateStrength('123456').commonRank, 1);
  const gen = await importTs('page/src/tools/generator.ts');
  for (let i = 0; i < 20; i++) {
    const pw = gen.generateStrongPassword(20);
    const v = strength.estimateStrength(pw);
    assert.equal(v.commonRank, 0, pw);
    assert.equal(v.score, 4, pw);
  }
  const common = login({ fields: { password: 'Trustno1' } });
  const { types } = await audit([common]);
  assert.deepEqual(types(common.id), ['weak', 'common']);
  assert.match(engine.openFindingsOf(common.id)[1].detail, /^该密码位列常见泄露密码榜第 \d+ 位/);
});

test('engine: an edit re-checks only that item, and reuse follows it', async () => {
  const items = Array.from({ length: 300 }, () => login({ fields: { password: `Unique-${++n}-Zq8!wX` } }));
  const run = await audit(items);
  assert.equal(run.estimated(), 300);
  assert.equal(run.report().riskItemCount, 0);
  // The editor replaces the fields object and stamps the time.
  items[5].fields = { ...items[5].fields, password: items[9].fields.password };
  await engine.refreshAudit();
  await settle();
  assert.equal(run.estimated(), 300, 'a password already judged is not estimated again');
  assert.deepEqual(run.types(items[5].id), ['reused']);
  assert.deepEqual(run.types(items[9].id), ['reused']);
  items[5].fields = { ...items[5].fields, password: 'Brand-New-Secret-77%q' };
  await engine.refreshAudit();
  await settle();
  assert.equal(run.estimated(), 301);
  assert.equal(run.report().riskItemCount, 0);
  // Removing an item drops it from the groups.
  items.splice(9, 1);
  await engine.refreshAudit();
  assert.equal(run.report().totalCount, 299);
});

test('engine: marked items are taken in alone, in-place changes included; "all changed" looks at every item', async () => {
  const items = Array.from({ length: 200 }, () => login({ fields: { password: `Unique-${++n}-Zq8!wX` } }));
  let reads = 0;
  const watched = new Proxy(items, {
    get: (t, k, r) => {
      if (typeof k === 'string' && /^\d+$/.test(k)) reads++;
      return Reflect.get(t, k, r);
    },
  });
  const run = await audit(watched);
  const rerun = async (mark) => {
    mark();
    reads = 0;
    await engine.refreshAudit();
    await settle();
    return reads;
  };
  // Same fields object, time and history: only the mark tells.
  const last = items[199];
  last.fields.password = items[0].fields.password;
  assert.ok(await rerun(() => changes.markItemsChanged([last.id])) < 10, 'the marked item alone is looked at');
  assert.deepEqual([run.types(last.id), run.types(items[0].id)], [['reused'], ['reused']]);
  items[0].isDeleted = true;
  await rerun(() => changes.markItemsChanged([items[0].id]));
  assert.deepEqual(run.types(last.id), []);
  assert.equal(run.report().totalCount, 199);
  const [gone] = items.splice(5, 1);
  await rerun(() => changes.markItemsChanged([gone.id]));
  assert.equal(run.report().totalCount, 198);
  assert.deepEqual(engine.openFindingsOf(gone.id), []);
  // A document applied after an edit: every item is compared, and the marked one is still taken in.
  items[30].fields.password = items[40].fields.password;
  items[50].fields = { ...items[50].fields, password: items[40].fields.password };
  const all = await rerun(() => {
    changes.markItemsChanged([items[30].id]);
    changes.markAllChanged();
  });
  assert.ok(all >= items.length, 'every item is compared');
  assert.deepEqual([30, 40, 50].map((i) => run.types(items[i].id)), [['reused'], ['reused'], ['reused']]);
  assert.equal(run.report().riskItemCount, 3);
});

test('engine: after rounds of edits and a moving clock, the incremental result equals a full run', async () => {
  let seed = 0x9e3779b9;
  const rnd = () => {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const SHARED = ['Shared-One-2291!x', 'Shared-Two-8812#y', 'P@ssw0rd2024', 'abc123', 'Trustno1'];
  const make = () => {
    const roll = rnd();
    if (roll < 0.15) return { ...login({ type: 'credit-card' }), fields: { cardholder: 'Z', expiry: pick(['05/26', '06/26', '08/26', '12/30']) } };
    if (roll < 0.25) return { ...login({ type: 'server' }), fields: { host: 'h', admin_url: pick(['http://a.example', 'https://a.example']), password: pick(SHARED) } };
    return login({ updatedAt: pick(['2025-05-15 11:00', '2025-05-16 09:30', '2026-05-01 10:00']), fields: { password: rnd() < 0.4 ? pick(SHARED) : `${STRONG}${n}` } });
  };
  const items = Array.from({ length: 120 }, make);
  // What the editor and the other operations do to an item, in their ways (new fields object, flags, the list itself).
  // Each returns the ids it changed, as the operations mark them.
  const edits = [
    (it) => { it.fields = { ...it.fields, password: pick(SHARED) }; it.updatedAt = '2026-05-15 12:00'; },
    (it) => { it.fields = { ...it.fields, password: `Fresh-${++n}-Zq8!wX` }; it.updatedAt = '2026-05-14 08:00'; },
    (it) => { it.fields = { ...it.fields, password: pick(items).fields.password ?? 'Other-Secret-9921!' }; },
    (it) => { it.fields = { ...it.fields, url: pick(['http://b.example/login', 'https://b.example/login']) }; },
    (it) => { it.fields = { ...it.fields, expiry: pick(['05/26', '07/26', '01/27']) }; },
    (it) => { it.fields = { ...it.fields, totp: it.fields.totp ? '' : 'JBSWY3DPEHPK3PXP' }; },
    (it) => { it.isDeleted = !it.isDeleted; },
    (it) => { if (it.watchtowerDismissed) delete it.watchtowerDismissed; else it.watchtowerDismissed = true; },
    (it) => { it.totpDisabled = !it.totpDisabled; },
    (it) => { silence.saveDismissedWatchtowerMap({ ...silence.loadDismissedWatchtowerMap(), [it.id]: true }); },
    (it) => { items.splice(items.indexOf(it), 1); },
    () => { const it = make(); items.push(it); return [it.id]; },
  ];
  // Changes that keep the fields object, the time and the history: seen only through the marks.
  const inPlace = [
    (it) => { it.fields.password = pick(SHARED); },
    (it) => { it.fields.url = pick(['http://c.example/', 'https://c.example/']); },
    (it) => { it.fields.password = `Quiet-${++n}-Zq8!wX`; },
  ];
  let now = new Date(NOW);
  let twoFactor = false;
  const service = { estimate: async (pws) => pws.map((p) => strength.estimateStrength(p)) };
  const start = () => {
    engine.resetAuditEngine();
    engine.configureAuditEngine({ items: () => items, strength: service, twoFactorAudit: () => twoFactor, now: () => now, onUpdate: () => undefined });
  };
  // Until the run, the estimates it asked for and their update are all in.
  const quiet = async () => {
    await engine.refreshAudit();
    for (let i = 0; i < 200 && engine.pendingEstimates(); i++) await new Promise((r) => setTimeout(r, 5));
    await engine.refreshAudit();
  };
  const snapshot = () => {
    const lines = (fs) => fs.map((f) => `${f.type}|${f.title}|${f.detail}`);
    const r = engine.auditReport(items);
    return {
      items: items.filter((i) => !i.isDeleted).map((i) => ({ id: i.id, open: lines(engine.openFindingsOf(i.id)), silenced: lines(engine.silencedFindingsOf(i.id)) })),
      flagged: [...engine.auditFlaggedSet()].sort(),
      score: r.score, risk: r.riskItemCount, dismissed: r.dismissedItemCount, pending: engine.pendingEstimates(),
    };
  };
  store.delete(MAP_KEY);
  await strength.loadStrengthEstimator();
  start();
  await quiet();
  for (let phase = 0; phase < 4; phase++) {
    for (let round = 0; round < 5; round++) {
      const count = 1 + Math.floor(rnd() * 4);
      // Most rounds mark what changed; some say only "all changed" (a document applied), some mark nothing.
      const roll = rnd();
      const how = roll < 0.15 ? 'all' : roll < 0.25 ? 'none' : 'ids';
      const changed = [];
      for (let k = 0; k < count; k++) {
        const still = how === 'ids' && rnd() < 0.4;
        // In place on an item the audit holds (a trashed one is taken in afresh when restored).
        const it = pick(still ? items.filter((i) => !i.isDeleted) : items);
        const edit = still ? pick(inPlace) : pick(edits);
        changed.push(...(edit(it) ?? [it.id]));
      }
      if (how === 'ids') changes.markItemsChanged(changed);
      else if (how === 'all') changes.markAllChanged();
      // Hours go by: passwords grow a day older and cards cross midnight at different rounds.
      now = new Date(now.getTime() + Math.floor(rnd() * 20) * 3600000);
      if (rnd() < 0.15) {
        twoFactor = !twoFactor;
        await engine.recomposeAudit();
      }
      await quiet();
    }
    const incremental = snapshot();
    start();
    await quiet();
    assert.deepEqual(incremental, snapshot(), `phase ${phase}`);
  }
  store.delete(MAP_KEY);
});

test('silencing map: old plaintext entries still silence once, then become keyed digests', async () => {
  mapping.clearDesktopMappingState();
  const item = login({ fields: { password: 'Abc12', url: 'https://a.example' } });
  const sig = silence.computeItemWatchtowerSig(item);
  assert.equal(sig, 'Abc:5|https://a.example');
  store.set(MAP_KEY, JSON.stringify({ [item.id]: sig, other: true, gone: 'xyz:9|' }));
  assert.ok(silence.isItemWatchtowerDismissed(item));
  assert.ok(silence.hasLegacyEntries(silence.loadDismissedWatchtowerMap()));

  assert.equal(silence.ensureSilenceKey(), true);
  assert.equal(silence.ensureSilenceKey(), false);
  silence.saveDismissedWatchtowerMap(silence.rewriteLegacyEntries(silence.loadDismissedWatchtowerMap()));
  const stored = store.get(MAP_KEY);
  assert.ok(!stored.includes('Abc') && !stored.includes('xyz'), stored);
  assert.equal(silence.hasLegacyEntries(silence.loadDismissedWatchtowerMap()), false);
  assert.ok(silence.isItemWatchtowerDismissed(item));

  // The entry wakes up when the password changes; the item's own flag does not.
  item.fields.password = 'Abc12x';
  assert.equal(silence.isItemWatchtowerDismissed(item), false);
  item.watchtowerDismissed = true;
  assert.ok(silence.isItemWatchtowerDismissed(item));

  // The key travels inside the vault document, not in web storage.
  const key = mapping.mappingState.foreignExtras.watchtower.key;
  assert.ok(!JSON.stringify([...store.values()]).includes(key));
});

test('silencing map: unreadable or non-object values count as empty', () => {
  for (const raw of ['not json', '[1,2]', '"x"', 'null']) {
    store.set(MAP_KEY, raw);
    assert.deepEqual(silence.loadDismissedWatchtowerMap(), {});
  }
  assert.equal(silence.isItemWatchtowerDismissed(null), false);
  assert.equal(silence.isItemWatchtowerDismissed({ fields: {} }), false);
});
