// Auto-lock preferences and their rules: minutes of idleness before the vault
// locks, locking on the title bar's minimise, and locking when the desktop
// session locks its screen or the machine goes to sleep. Kept in web storage.
// No DOM here.
import { STORAGE_KEYS, storageGet, storageSet } from '../util/storage';

export const DEFAULT_AUTO_LOCK_MINUTES = 5;
export const AUTO_LOCK_PRESET_MINUTES = [1, 5, 15, 30, 60, 240, 0] as const;

export interface AutoLockSettings {
  autoLockMinutes: number;
  lockOnMinimize: boolean;
  lockOnSessionLock: boolean;
}

/** 0 or "0" → 0 (never); missing or empty → 5; a finite number ≥ 0 → itself; anything else → 5. */
export function normalizeAutoLockMinutes(value: unknown): number {
  if (value === 0 || value === '0') return 0;
  if (value == null || (typeof value === 'string' && value.trim() === '')) return DEFAULT_AUTO_LOCK_MINUTES;
  if (typeof value !== 'number' && typeof value !== 'string') return DEFAULT_AUTO_LOCK_MINUTES;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : DEFAULT_AUTO_LOCK_MINUTES;
}

/** "从不", "{h} 小时" for whole hours from one hour on, else "{m} 分钟"; compact drops the space. */
export function formatAutoLockBadgeText(minutes: unknown, compact = false): string {
  const m = normalizeAutoLockMinutes(minutes);
  const gap = compact ? '' : ' ';
  if (m === 0) return '从不';
  if (m >= 60 && m % 60 === 0) return `${m / 60}${gap}小时`;
  return `${m}${gap}分钟`;
}

const onText = (v: string | null, fallback: boolean): boolean => (v == null ? fallback : v === '1' || v === 'true');

export function readAutoLockSettings(): AutoLockSettings {
  return {
    autoLockMinutes: normalizeAutoLockMinutes(storageGet(STORAGE_KEYS.autoLockMinutes)),
    lockOnMinimize: onText(storageGet(STORAGE_KEYS.lockOnMinimize), false),
    lockOnSessionLock: onText(storageGet(STORAGE_KEYS.lockOnSessionLock), true),
  };
}

export function saveAutoLockSettings(settings: AutoLockSettings): AutoLockSettings {
  const saved = { ...settings, autoLockMinutes: normalizeAutoLockMinutes(settings.autoLockMinutes) };
  storageSet(STORAGE_KEYS.autoLockMinutes, String(saved.autoLockMinutes));
  storageSet(STORAGE_KEYS.lockOnMinimize, saved.lockOnMinimize ? '1' : '0');
  storageSet(STORAGE_KEYS.lockOnSessionLock, saved.lockOnSessionLock ? '1' : '0');
  return saved;
}

/** True when `minutes` (normalised, above 0) have passed since the last activity. */
export function idleLockDue(lastActivityAt: number, now: number, minutes: unknown): boolean {
  const m = normalizeAutoLockMinutes(minutes);
  return m > 0 && now - lastActivityAt >= m * 60000;
}

/** The sidebar button: "锁屏: 5分钟" and its tooltip. */
export function autoLockButtonTexts(settings: AutoLockSettings = readAutoLockSettings()): { label: string; tooltip: string } {
  const tip = settings.lockOnMinimize ? ' · 最小化即锁已开启' : '';
  return {
    label: `锁屏: ${formatAutoLockBadgeText(settings.autoLockMinutes, true)}`,
    tooltip: `当前自动锁屏：${formatAutoLockBadgeText(settings.autoLockMinutes)}${tip}（点击修改）`,
  };
}

/** The toast after saving the dialog. */
export function autoLockSavedToast(settings: AutoLockSettings): string {
  const time = settings.autoLockMinutes === 0 ? '从不自动锁屏' : `闲置 ${formatAutoLockBadgeText(settings.autoLockMinutes)} 自动锁定`;
  return `✅ 自动锁屏设置已生效：${time}${settings.lockOnMinimize ? ' · 最小化立即锁定已开启' : ''}`;
}
