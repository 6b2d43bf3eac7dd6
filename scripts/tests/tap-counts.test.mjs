// The test run's counting of node's TAP summary (scripts/lib/tap-counts.sh).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const LIB = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'lib', 'tap-counts.sh');
const run = (fn) => (tap) => execFileSync('bash', ['-c', `source "${LIB}"; ${fn}`], { input: tap, encoding: 'utf8' }).trim();
const counts = run('tap_counts');
const failures = run('tap_failures');

test('a test that times out counts as failed, beside the real failures', () => {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-tap-'));
  try {
    const file = join(dir, 'slow.test.mjs');
    writeFileSync(file, [
      "import { test } from 'node:test';",
      "test('passes', () => {});",
      "test('fails', () => { throw new Error('no'); });",
      "test('outer', async (t) => { await t.test('inner', () => { throw new Error('deep\\nsecond line'); }); });",
      "test('never ends', { timeout: 50 }, () => new Promise((resolve) => setTimeout(resolve, 1000)));",
    ].join('\n'));
    let tap = '';
    try {
      // Its own run, not a subtest of this one.
      const env = { ...process.env };
      delete env.NODE_TEST_CONTEXT;
      tap = execFileSync(process.execPath, ['--test', '--test-reporter=tap', file], { encoding: 'utf8', env });
    } catch (err) {
      tap = err.stdout; // node exits non-zero when anything failed
    }
    assert.match(tap, /^# cancelled 1$/m);
    assert.equal(counts(tap), '1 4');
    // Every failure at its depth with its error, but not a parent failed only by its subtest.
    const report = failures(tap);
    assert.deepEqual(report.split('\n').filter((l) => /not ok/.test(l)).map((l) => l.trim().replace(/^not ok \d+ - /, '')),
      ['fails', 'inner', 'never ends']);
    assert.match(report, /error: 'no'/);
    assert.match(report, /timed out after 50ms/);
    assert.match(report, /deep\n\s+second line/);
    assert.doesNotMatch(report, /stack:|subtest failed/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('summaries, and a run that died before its summary', () => {
  for (const [tap, expected] of [
    ['# pass 7\n# fail 0\n# cancelled 0\n', '7 0'],
    ['# pass 3\n# fail 1\n', '3 1'],
    ['ok 1 - a\n', ''],
  ]) assert.equal(counts(tap), expected, JSON.stringify(tap));
});
