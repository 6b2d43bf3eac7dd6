import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const s = await importTs('page/src/settings/auto-lock-settings.ts');
const relay = await importTs('page/src/relay/relay-copy.ts');

test('normalizeAutoLockMinutes', () => {
  const cases = [
    [0, 0], ['0', 0], [undefined, 5], [null, 5], ['', 5], ['  ', 5], ['abc', 5], [-3, 5], ['-3', 5], [Infinity, 5], [NaN, 5],
    [90, 90], ['15', 15], [' 30 ', 30], [0.5, 0.5], [true, 5], [[], 5], [{}, 5],
  ];
  for (const [value, want] of cases) assert.equal(s.normalizeAutoLockMinutes(value), want, JSON.stringify(value));
});

test('formatAutoLockBadgeText and the texts built on it', () => {
  const cases = [[0, '从不', '从不'], [1, '1 分钟', '1分钟'], [5, '5 分钟', '5分钟'], [90, '90 分钟', '90分钟'], [60, '1 小时', '1小时'],
    [120, '2 小时', '2小时'], [240, '4 小时', '4小时'], ['abc', '5 分钟', '5分钟']];
  for (const [m, full, compact] of cases) {
    assert.equal(s.formatAutoLockBadgeText(m), full, String(m));
    assert.equal(s.formatAutoLockBadgeText(m, true), compact, String(m));
  }
  assert.deepEqual(s.autoLockButtonTexts({ autoLockMinutes: 240, lockOnMinimize: true, lockOnSessionLock: true }),
    { label: '锁屏: 4小时', tooltip: '当前自动锁屏：4 小时 · 最小化即锁已开启（点击修改）' });
  assert.equal(s.autoLockSavedToast({ autoLockMinutes: 15, lockOnMinimize: true }), '✅ 自动锁屏设置已生效：闲置 15 分钟 自动锁定 · 最小化立即锁定已开启');
  assert.equal(s.autoLockSavedToast({ autoLockMinutes: 0, lockOnMinimize: false }), '✅ 自动锁屏设置已生效：从不自动锁屏');
});

test('the idle limit and the relay expiry', () => {
  const t0 = 1_000_000;
  assert.equal(s.idleLockDue(t0, t0 + 59_999, 1), false);
  assert.equal(s.idleLockDue(t0, t0 + 60_000, 1), true);
  assert.equal(s.idleLockDue(t0, t0 + 10 * 3600_000, 0), false, 'never');
  assert.equal(s.idleLockDue(t0, t0 + 300_000, 'junk'), true, 'junk counts as 5 minutes');
  assert.deepEqual([...s.AUTO_LOCK_PRESET_MINUTES], [1, 5, 15, 30, 60, 240, 0]);
  assert.equal(relay.RELAY_EXPIRY_MS, 180000);
});
