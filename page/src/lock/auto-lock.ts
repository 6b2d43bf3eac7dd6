// When the unlocked vault is wiped from memory by itself: after the set time
// without activity, and when the desktop session locks its screen or the
// machine is about to sleep (host events). Lock on minimise is the title bar's.
import { onHostEvent } from '../app/host';
import { isVaultUnlocked, lockDesktopVaultNow, onVaultLocked } from '../vault/persistence';
import { onVaultUnlocked } from '../vault/unlock-gate';
import { registerVaultFeature } from '../vault/list-actions';
import { idleLockDue, readAutoLockSettings } from '../settings/auto-lock-settings';
import { onAutoLockSettingsSaved, openAutoLockSettingsModal } from '../settings/auto-lock-dialog';
import { showToast } from '../util/toast';
import { closeAllModals } from '../util/modals';

export const IDLE_CHECK_INTERVAL_MS = 5000;
export const MOUSE_MOVE_ACTIVITY_MS = 2000;

export const AUTO_LOCK_TEXTS = {
  idle: '🔒 闲置已达设定时间，密码保险库已自动锁定',
  screenLocked: '🔒 屏幕已锁定，密码保险库已自动锁定',
  sleeping: '🔒 系统即将休眠，密码保险库已自动锁定',
};

let lastVaultUserActivityAt = Date.now();
let lastVaultMouseMoveAt = 0;
let idleTimer: ReturnType<typeof setInterval> | null = null;

/** Marks activity now (every unlock and saved setting counts as activity too). */
export function resetDesktopIdleTimer(): void {
  lastVaultUserActivityAt = Date.now();
}

/** Locks when the idle limit has passed; true when it locked. */
export function checkVaultIdleAutoLock(now = Date.now()): boolean {
  if (!isVaultUnlocked()) return false;
  if (!idleLockDue(lastVaultUserActivityAt, now, readAutoLockSettings().autoLockMinutes)) return false;
  lockDesktopVaultNow({ silent: true });
  showToast(AUTO_LOCK_TEXTS.idle);
  return true;
}

function onMouseMove(): void {
  const now = Date.now();
  if (now - lastVaultMouseMoveAt < MOUSE_MOVE_ACTIVITY_MS) return;
  lastVaultMouseMoveAt = now;
  lastVaultUserActivityAt = now;
}

function lockForSession(toast: string): void {
  if (!isVaultUnlocked() || !readAutoLockSettings().lockOnSessionLock) return;
  lockDesktopVaultNow({ silent: true });
  showToast(toast);
}

export function mountAutoLock(): void {
  const passive = { passive: true, capture: true } as const;
  window.addEventListener('mousemove', onMouseMove, passive);
  for (const type of ['mousedown', 'keydown', 'wheel', 'touchstart']) window.addEventListener(type, resetDesktopIdleTimer, passive);
  if (idleTimer === null) idleTimer = setInterval(() => checkVaultIdleAutoLock(), IDLE_CHECK_INTERVAL_MS);
  onVaultUnlocked(resetDesktopIdleTimer);
  // An open editor, share card or confirmation must not outlive the lock with vault data in it.
  onVaultLocked(closeAllModals);
  onAutoLockSettingsSaved(resetDesktopIdleTimer);
  onHostEvent('session.locked', () => lockForSession(AUTO_LOCK_TEXTS.screenLocked));
  onHostEvent('session.sleep', () => lockForSession(AUTO_LOCK_TEXTS.sleeping));
  registerVaultFeature('openAutoLockSettings', openAutoLockSettingsModal);
}
