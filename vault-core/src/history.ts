// Password history: newest first, no repeats, at most a few entries.
import { nowIso } from './time';
import { isObject } from './util';

export const MAX_PASSWORD_HISTORY = 3;

export interface PasswordHistoryEntry {
  password: string;
  changedAt: string;
  notes?: string;
}

function historyLimit(maxCount: unknown): number {
  const n = Math.floor(Number(maxCount));
  return Number.isFinite(n) && n > 0 ? n : MAX_PASSWORD_HISTORY;
}

export function normalizePasswordHistory(list: unknown, maxCount?: unknown): PasswordHistoryEntry[] {
  const limit = historyLimit(maxCount);
  const out: PasswordHistoryEntry[] = [];
  if (!Array.isArray(list)) return out;
  const seen = new Set<string>();
  for (let i = 0; i < list.length && out.length < limit; i++) {
    const raw = list[i];
    let password = '';
    let changedAt = '';
    let notes = '';
    if (typeof raw === 'string') {
      password = raw;
    } else if (isObject(raw)) {
      if (typeof raw.password === 'string') password = raw.password;
      if (typeof raw.changedAt === 'string') changedAt = raw.changedAt;
      if (typeof raw.notes === 'string') notes = raw.notes;
    }
    if (password === '' || seen.has(password)) continue;
    seen.add(password);
    const entry: PasswordHistoryEntry = { password, changedAt };
    if (notes !== '') entry.notes = notes;
    out.push(entry);
  }
  return out;
}

export function recordPasswordHistory(
  history: unknown,
  oldPassword: unknown,
  newPassword: unknown,
  changedAt?: unknown,
  maxCount?: unknown,
): PasswordHistoryEntry[] {
  const oldText = oldPassword === undefined || oldPassword === null ? '' : String(oldPassword);
  const newText = newPassword === undefined || newPassword === null ? '' : String(newPassword);
  if (oldText === '' || oldText === newText) return normalizePasswordHistory(history, maxCount);
  const when = typeof changedAt === 'string' && changedAt !== '' ? changedAt : nowIso();
  const rest = Array.isArray(history) ? history : [];
  return normalizePasswordHistory([{ password: oldText, changedAt: when }, ...rest], maxCount);
}
