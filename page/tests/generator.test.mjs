import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const g = await importTs('page/src/tools/generator.ts');

// Pearson statistic of observed counts against a uniform expectation.
function chiSquare(counts, total) {
  const expected = total / counts.length;
  return counts.reduce((sum, c) => sum + (c - expected) ** 2 / expected, 0);
}
// Loose upper bound: mean df plus 6 standard deviations (sd = sqrt(2 df)).
const looseBound = (df) => df + 6 * Math.sqrt(2 * df);

function withRandomSource(values, fn) {
  const original = crypto.getRandomValues;
  const queue = [...values];
  crypto.getRandomValues = (buf) => {
    for (let i = 0; i < buf.length; i++) buf[i] = queue.length ? queue.shift() : 0;
    return buf;
  };
  try { return fn(); } finally { crypto.getRandomValues = original; }
}

test('randomBelow rejects values from the incomplete top block instead of folding them', () => {
  // For n = 10 the last complete block ends at 4294967290; anything above would favour 0..5.
  const got = withRandomSource([0xffffffff, 4294967290, 4294967289], () => g.randomBelow(10));
  assert.equal(got, 4294967289 % 10);
  assert.equal(withRandomSource([17], () => g.randomBelow(10)), 7);
  assert.throws(() => g.randomBelow(0), RangeError);
});

test('character choices are uniform over a 67-character pool (chi-square)', () => {
  const pool = g.CHARSET_LOWER_CLEAR + g.CHARSET_UPPER_CLEAR + g.CHARSET_DIGITS_CLEAR + g.CHARSET_SYMBOLS;
  assert.equal(pool.length, 67);
  const total = 67 * 3000;
  const sample = g.randomChars(pool, total);
  assert.equal(sample.length, total);
  const counts = new Array(pool.length).fill(0);
  for (const ch of sample) counts[pool.indexOf(ch)]++;
  assert.ok(chiSquare(counts, total) < looseBound(66), `chi-square ${chiSquare(counts, total)}`);
});

test('the phrase list is the 7,776-word list; words and the number are uniform (chi-square)', () => {
  assert.equal(g.DICEWARE_WORDS.length, 7776);
  assert.equal(new Set(g.DICEWARE_WORDS).size, 7776);
  const index = new Map(g.DICEWARE_WORDS.map((w, i) => [w, i]));
  const wordCounts = new Array(7776).fill(0);
  const numberCounts = new Array(90).fill(0);
  const rounds = 12000;
  for (let i = 0; i < rounds; i++) {
    const parts = g.generatePassphrase({ count: 4, separator: ' ', capitalize: false, appendNumber: true }).split(' ');
    assert.equal(parts.length, 5);
    for (const w of parts.slice(0, 4)) wordCounts[index.get(w)]++;
    numberCounts[Number(parts[4]) - 10]++;
  }
  assert.equal(wordCounts.reduce((a, b) => a + b), rounds * 4, 'every word comes from the list');
  assert.ok(chiSquare(wordCounts, rounds * 4) < looseBound(7775));
  assert.equal(numberCounts.reduce((a, b) => a + b), rounds, 'numbers stay within 10..99');
  assert.ok(chiSquare(numberCounts, rounds) < looseBound(89));
});

test('generateStrongPassword: length, alphabet and class coverage', () => {
  const cases = [
    { args: [18, true, true, true, true, true], classes: ['abcdefghjkmnpqrstuvwxyz', 'ABCDEFGHJKLMNPQRSTUVWXYZ', '23456789', '!@#$%^&*-_=+'] },
    { args: [8, false, false, true, false, true], classes: ['23456789'] },
    { args: [4, true, true, true, true, false], classes: [g.CHARSET_LOWER, g.CHARSET_UPPER, g.CHARSET_DIGITS, g.CHARSET_SYMBOLS] },
    { args: [16, true, true, true, false, true], classes: ['abcdefghjkmnpqrstuvwxyz', 'ABCDEFGHJKLMNPQRSTUVWXYZ', '23456789'] },
    { args: [64, true, false, false, true, false], classes: [g.CHARSET_UPPER, g.CHARSET_SYMBOLS] },
  ];
  for (const { args, classes } of cases) {
    const alphabet = classes.join('');
    for (let i = 0; i < 300; i++) {
      const pwd = g.generateStrongPassword(...args);
      assert.equal(pwd.length, args[0]);
      for (const ch of pwd) assert.ok(alphabet.includes(ch), `${ch} outside ${alphabet}`);
      for (const cls of classes) assert.ok([...pwd].some((ch) => cls.includes(ch)), `${pwd} misses a class of ${args}`);
    }
  }
});

test('no class chosen falls back to lower case plus digits; too short a length still works', () => {
  for (let i = 0; i < 200; i++) {
    const pwd = g.generateStrongPassword(12, false, false, false, false, true);
    assert.match(pwd, /^[abcdefghjkmnpqrstuvwxyz23456789]{12}$/);
  }
  assert.equal(g.generateStrongPassword(2).length, 2);
  assert.equal(g.generateStrongPassword().length, 16);
});

test('look-alike exclusion keeps upper-case L', () => {
  const big = Array.from({ length: 60 }, () => g.generateStrongPassword(64, true, false, false, false, true)).join('');
  assert.ok(big.includes('L'));
  assert.ok(!/[IO]/.test(big));
});

test('unified rules produce their documented shapes', () => {
  const shapes = {
    strong: /^[a-km-np-zA-HJ-NP-Z2-9!@#$%^&*\-_=+]{18}$/,
    alnum: /^[a-km-np-zA-HJ-NP-Z2-9]{16}$/,
    phrase: /^([A-Z][a-z-]+-){4}[1-9][0-9]$/,
    pin6: /^[0-9]{6}$/,
  };
  for (const [rule, shape] of Object.entries(shapes)) {
    for (let i = 0; i < 50; i++) assert.match(g.generateByUnifiedRule(rule), shape, rule);
  }
  assert.match(g.generateByUnifiedRule('unknown'), shapes.strong);
});

test('estimates and their labels', () => {
  const cases = [
    // [bits, entropy label, crack label]
    [g.roundBits(g.randomModeBits(8, { upper: false, lower: false, digits: true, symbols: false })), 24, '仅限设备锁屏', '预计破解: 数秒~数分钟'],
    [g.roundBits(g.randomModeBits(18, { upper: true, lower: true, digits: true, symbols: true })), 109.6, '银行级极强', '预计破解: > 3.5 亿年'],
    [g.roundBits(g.randomModeBits(10, { upper: false, lower: false, digits: false, symbols: false })), 47, '中等', '预计破解: 数秒~数分钟'],
    [g.roundBits(g.pinModeBits(12)), 39.8, '仅限设备锁屏', '预计破解: 数秒~数分钟'],
    [g.roundBits(g.phraseModeBits(4, true)), 58.1, '中等', '预计破解: 约 8 个月'],
    [g.roundBits(g.phraseModeBits(8, true)), 109.7, '银行级极强', '预计破解: > 3.5 亿年'],
    [g.roundBits(g.phraseModeBits(3, false)), 38.7, '仅限设备锁屏', '预计破解: 数秒~数分钟'],
    [g.roundBits(g.randomModeBits(12, { upper: true, lower: true, digits: true, symbols: false })), 69.7, '强 (推荐)', '预计破解: 约 8 个月'],
    [g.roundBits(g.randomModeBits(14, { upper: true, lower: true, digits: true, symbols: false })), 81.3, '强 (推荐)', '预计破解: > 4000 年'],
  ];
  for (const [bits, expected, label, crack] of cases) {
    assert.equal(bits, expected);
    assert.equal(g.entropyLabel(bits), label);
    assert.equal(g.crackTimeLabel(bits), crack);
  }
  assert.equal(g.entropyBadgeText(24), '信息熵: 24 bits · 仅限设备锁屏');
  // The badge colour follows the level: a weak estimate is never green.
  assert.deepEqual([24, 47, 69.7, 109.6].map(g.entropyTone), ['rose', 'amber', 'blue', 'emerald']);
});

test('session history keeps the six newest values and skips empty ones', () => {
  let list = [];
  for (let i = 1; i <= 7; i++) list = g.pushGenHistory(list, `p${i}`, 't');
  assert.deepEqual(list.map((e) => e.pwd), ['p7', 'p6', 'p5', 'p4', 'p3', 'p2']);
  assert.equal(g.pushGenHistory(list, '', 't'), list);
});
