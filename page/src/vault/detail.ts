// Detail pane rules without the DOM: field classes, the strength badge,
// history masking and restoring a former password.
import { tessaryCore } from '../app/core';
import type { ItemTypeDef } from './catalogue';
import { DesktopItem, extractPrimarySecretFieldKey, nowDisplayTime } from './model';

export type StrengthTone = 'grey' | 'emerald' | 'blue' | 'amber';

export function evaluatePasswordStrengthMeta(pwd: string): { label: string; tone: StrengthTone } {
  const s = String(pwd ?? '');
  if (!s) return { label: '未设置', tone: 'grey' };
  const variety = [/[A-Z]/, /[a-z]/, /[0-9]/, /[^A-Za-z0-9]/].filter((re) => re.test(s)).length;
  const len = [...s].length;
  if (len >= 14 && variety >= 3) return { label: `${len} 位 · 极高熵`, tone: 'emerald' };
  if (len >= 10 && variety >= 2) return { label: `${len} 位 · 良好`, tone: 'blue' };
  return { label: `${len} 位 · 偏弱`, tone: 'amber' };
}

const SECRET_KEYS = new Set(['password', 'api_secret', 'wifi_password', 'private_key', 'mnemonic', 'cvv', 'pin', 'passphrase', 'admin_password', 'totp', 'totpKey']);
const URL_KEYS = new Set(['url', 'admin_url', 'endpoint', 'login_url', 'website']);
const ACCOUNT_KEYS = new Set(['username', 'email', 'phone', 'account', 'user', 'admin_user', 'login']);
/** Secrets nobody chose as a password: a strength figure means nothing for them. */
const NOT_PASSWORD_SECRET_KEYS = new Set(['cvv', 'pin', 'private_key', 'mnemonic', 'conn_str', 'totp', 'totpKey']);

/** `card`: masked down to its last four digits until revealed. */
export type FieldClass = 'secret' | 'card' | 'url' | 'account' | 'plain';

export function classifyDetailField(item: DesktopItem, type: ItemTypeDef | undefined, key: string, value: string): FieldClass {
  const hasApiSecret = !!(item.fields && item.fields.api_secret);
  const def = type?.fields.find((f) => f.key === key);
  if (def?.type === 'password' || SECRET_KEYS.has(key) || (key === 'api_key' && !hasApiSecret)) return 'secret';
  if (key === 'card_number') return 'card';
  if (URL_KEYS.has(key) || /^https?:\/\//i.test(value)) return 'url';
  if (ACCOUNT_KEYS.has(key) || (key === 'api_key' && hasApiSecret)) return 'account';
  return 'plain';
}

/** Strength badges belong to passwords, not to PINs, codes, keys or card data. */
export function showsPasswordStrength(cls: FieldClass, key: string): boolean {
  return cls === 'secret' && !NOT_PASSWORD_SECRET_KEYS.has(key);
}

/** A field label without its parenthesised hint, for button texts: "安全码 (CVV/CVC)" → "安全码". */
export function shortFieldLabel(label: string): string {
  return label.replace(/\s*[（(][^）)]*[）)]\s*/g, ' ').trim() || label;
}

/** The text of a copy button: a secret or account names its field; plain text sits beside its label. */
export function copyButtonLabel(cls: FieldClass, key: string, label: string): string {
  if (cls === 'url') return '🔗 复制网址';
  if (cls === 'plain') return '📋 复制';
  if (key === 'password') return '🔑 复制密码';
  if (cls === 'account' && ACCOUNT_KEYS.has(key)) return '📋 复制账号';
  return `${cls === 'account' ? '📋' : '🔑'} 复制${shortFieldLabel(label)}`;
}

export function fieldIconName(cls: FieldClass, key: string): string {
  if (cls === 'secret') return 'key-round';
  if (cls === 'card') return 'credit-card';
  if (cls === 'url') return 'globe';
  if (cls === 'account') return 'user-check';
  if (/host|ip|server/i.test(key)) return 'server';
  if (/port|cmd|command/i.test(key)) return 'terminal';
  return 'hash';
}

/** Bullets for a history entry: one per character, between 8 and 16. */
export function historyBullets(password: string): string {
  return '•'.repeat(Math.min(16, Math.max(8, [...password].length)));
}

export const HISTORY_BADGES = ['上次密码', '前 2 次', '前 3 次'];

/**
 * Makes history entry `index` the current password; the replaced value is
 * archived in front. Returns false when there is no such entry.
 */
export function restoreHistoryEntry(item: DesktopItem, index: number, now = nowDisplayTime()): boolean {
  const history = tessaryCore().normalizePasswordHistory(item.passwordHistory, tessaryCore().MAX_PASSWORD_HISTORY);
  const entry = history[index];
  if (!entry) return false;
  history.splice(index, 1);
  const key = extractPrimarySecretFieldKey(item);
  item.fields = item.fields && typeof item.fields === 'object' ? item.fields : {};
  const previous = String(item.fields[key] ?? '');
  item.fields[key] = entry.password;
  item.passwordHistory = tessaryCore().recordPasswordHistory(history, previous, entry.password, item.updatedAt || now, tessaryCore().MAX_PASSWORD_HISTORY);
  item.updatedAt = now;
  return true;
}

/** Reveal markup pieces: digits blue, symbols emerald, letters plain. */
export function revealSegments(secret: string): Array<{ ch: string; kind: 'digit' | 'symbol' | 'letter' }> {
  return [...secret].map((ch) => ({ ch, kind: /[0-9]/.test(ch) ? 'digit' : /[A-Za-z]/.test(ch) ? 'letter' : 'symbol' }));
}
