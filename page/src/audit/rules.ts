// Password-health audit rules: what is checked on one item, the findings they
// produce and how a set of findings is scored. Pure functions without the DOM;
// engine.ts runs them incrementally over the vault.
import { displayTimeToIso, extractTotpSecret, PRIMARY_PASSWORD_KEYS, type DesktopItem } from '../vault/model';
import { crackTimeText, isWeakVerdict, type StrengthVerdict } from './verdict';

export type FindingType = 'weak' | 'common' | 'reused' | 'no2fa' | 'http' | 'expiring' | 'old';
export type Severity = 'danger' | 'warning' | 'info';

export interface Finding {
  itemId: string;
  item: DesktopItem;
  type: FindingType;
  severity: Severity;
  title: string;
  detail: string;
}

/** Order of an item's findings, and of the dashboard's counters. */
export const FINDING_ORDER: readonly FindingType[] = ['weak', 'common', 'reused', 'no2fa', 'http', 'expiring', 'old'];

export const SEVERITY: Record<FindingType, Severity> = {
  weak: 'danger', common: 'danger', reused: 'danger', no2fa: 'warning', http: 'warning', expiring: 'info', old: 'info',
};

/** Points one item with an open finding of this kind costs the score. */
export const SCORE_PENALTY: Record<FindingType, number> = {
  weak: 12, reused: 10, no2fa: 3, http: 4, expiring: 2,
  // A listed password is always weak as well, and already costs its 12 points.
  common: 0,
  // A hint to rotate, not a defect: it does not lower the score.
  old: 0,
};
export const SCORE_FLOOR = 15;

export const AUDIT_TEXTS = {
  weak: { title: '弱口令风险', detail: (length: number, variety: number) => `密码长度 ${length} 位（字符集复杂度 ${variety}/4），易遭彩虹表或字典撞库破解` },
  weakEstimated: (length: number, variety: number, crack: string) => `密码长度 ${length} 位（字符集复杂度 ${variety}/4），含常见单词、键盘序列或日期等规律，离线破解${crack}`,
  common: { title: '常见泄露密码', detail: (rank: number) => `该密码位列常见泄露密码榜第 ${rank} 位，撞库攻击会最先尝试` },
  reused: { title: '跨站口令复用', detail: (others: number) => `与其他 ${others} 个条目共用相同密码，一处泄露将引发连锁撞库` },
  no2fa: { title: '未启用 2FA 双因子认证', detail: '核心账号或基础设施未绑定 TOTP 动态口令，建议开启双因子防线' },
  http: { title: '未加密 HTTP 明文链接', detail: (address: string) => `访问地址 (${address}) 未启用 HTTPS TLS 加密，易被中间人嗅探` },
  expired: '卡片已过期',
  expiring: '卡片即将到期',
  expiryDetail: (text: string) => `有效期至 ${text}，请及时更新换卡信息`,
  old: { title: '密码长期未更换', detail: (days: number) => `密码已至少 ${days} 天未更换，建议定期更换重要账号的密码` },
};

export const GRADES: ReadonlyArray<[minScore: number, grade: string]> = [
  [90, '极佳 · 坚如砚舟'],
  [75, '良好 · 建议加固'],
  [55, '中危 · 存在隐患'],
  [0, '高危 · 亟需整改'],
];

// ---- one item ----

/** The fixed short list of well-known weak passwords, compared lower-cased. */
export const COMMON_WEAK_PASSWORDS: ReadonlySet<string> = new Set([
  '123456', '1234567', '12345678', '111111', '888888', 'abc123', 'admin123', 'qwerty',
]);
export const MIN_PASSWORD_LENGTH = 10;
export const MIN_PASSWORD_VARIETY = 2;

/**
 * Keys whose value the user chooses and can change. Card PINs and security codes,
 * private keys, seed phrases and connection strings are not passwords in this
 * sense: calling a six-digit PIN weak, or replacing it by a 20-character
 * password, would be wrong.
 */
export const AUDITED_PASSWORD_KEYS: ReadonlySet<string> = new Set(['password', 'api_secret', 'api_key', 'wifi_password', 'passphrase', 'admin_password']);

/** The item's main password and the key it sits under, when it is one the audit checks. */
export function auditedPassword(item: DesktopItem): { key: string; value: string } | null {
  if (item.type === 'secure-note') return null;
  if (typeof item.password === 'string' && item.password) return { key: 'password', value: item.password };
  const fields = item.fields && typeof item.fields === 'object' ? item.fields : {};
  for (const key of PRIMARY_PASSWORD_KEYS) {
    const raw = fields[key];
    const value = typeof raw === 'string' ? raw : raw == null ? '' : String(raw);
    if (value) return AUDITED_PASSWORD_KEYS.has(key) ? { key, value } : null;
  }
  return null;
}

/** How many of: upper-case ASCII, lower-case ASCII, ASCII digit, anything else. */
export function passwordVariety(password: string): number {
  let upper = 0, lower = 0, digit = 0, other = 0;
  for (let i = 0; i < password.length; i++) {
    const c = password.charCodeAt(i);
    if (c >= 65 && c <= 90) upper = 1;
    else if (c >= 97 && c <= 122) lower = 1;
    else if (c >= 48 && c <= 57) digit = 1;
    else other = 1;
  }
  return upper + lower + digit + other;
}

/** Length in characters as the user sees them (a surrogate pair counts once). */
export function passwordLength(password: string): number {
  let n = 0;
  for (const _ of password) n++;
  return n;
}

/** The fixed rules alone; the estimator can only add to them. */
export function isWeakByRules(password: string): boolean {
  return passwordLength(password) < MIN_PASSWORD_LENGTH
    || passwordVariety(password) < MIN_PASSWORD_VARIETY
    || COMMON_WEAK_PASSWORDS.has(password.toLowerCase());
}

const TWO_FACTOR_TYPES: ReadonlySet<string> = new Set(['login', 'server', 'database', 'api-credential']);

/** Candidate for the two-factor finding; whether it is one depends on the switch. */
export function lacksTwoFactor(item: DesktopItem): boolean {
  return item.totpDisabled !== true && TWO_FACTOR_TYPES.has(item.type) && !extractTotpSecret(item);
}

/** The address checked for plain HTTP: url, else admin_url, else endpoint. */
export function auditedAddress(item: DesktopItem): string {
  const f = item.fields && typeof item.fields === 'object' ? item.fields : {};
  for (const key of ['url', 'admin_url', 'endpoint']) {
    const v = f[key];
    if (typeof v === 'string' && v) return v;
  }
  return '';
}

/** Hosts of this machine and of a home network, where plain HTTP is expected. */
function isLocalHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, '');
  return h === 'localhost' || h.endsWith('.localhost') || h === '::1' || /^127\./.test(h) || /^192\.168\./.test(h);
}

export function isPlainHttpAddress(address: string): boolean {
  const a = address.trim();
  if (!a.toLowerCase().startsWith('http://')) return false;
  let host = '';
  try {
    host = new URL(a).hostname;
  } catch {
    host = a.slice(7).split(/[/?#]/)[0].replace(/^[^@]*@/, '').replace(/:\d*$/, '');
  }
  return !isLocalHost(host);
}

const DAY_MS = 86400000;

/** Local midnight at the start of the last day of the card's month; null when unreadable. */
export function cardExpiryDay(expiry: unknown): Date | null {
  if (typeof expiry !== 'string') return null;
  const parts = expiry.split('/');
  if (parts.length !== 2) return null;
  const month = parseInt(parts[0], 10) || 0;
  let year = parseInt(parts[1], 10) || 0;
  if (year < 100) year += 2000;
  if (month < 1 || month > 12 || year <= 2000) return null;
  return new Date(year, month, 0);
}

/**
 * Whole calendar days from today to the card's last valid day: 0 on that day,
 * negative once it has passed. Counted between local midnights, so the card
 * stays valid through its last day and a daylight-saving day counts as one.
 */
export function daysUntil(day: Date, now: Date): number {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((day.getTime() - today.getTime()) / DAY_MS);
}

export const EXPIRY_WARNING_DAYS = 90;
export const PASSWORD_MAX_AGE_DAYS = 365;

/** What the audit needs to know about one item, computed once per change of the item. */
export interface ItemFacts {
  /** Key of the audited password, '' when the item has none. */
  passwordKey: string;
  passwordLength: number;
  variety: number;
  weakByRules: boolean;
  /** Keyed digest of the password, shared by equal passwords; '' without one. */
  digest: string;
  lacksTwoFactor: boolean;
  httpAddress: string;
  /** Last valid day of a payment card and its stored text. */
  expiry: { day: Date; text: string } | null;
  /** When the item last changed: its password is at least that old. */
  changedAt: Date | null;
}

export function itemFacts(item: DesktopItem, digestOf: (password: string) => string): ItemFacts {
  const pw = auditedPassword(item);
  const address = auditedAddress(item);
  const expiryText = item.type === 'credit-card' ? item.fields?.expiry : undefined;
  const day = cardExpiryDay(expiryText);
  const iso = displayTimeToIso(item.updatedAt);
  return {
    passwordKey: pw?.key ?? '',
    passwordLength: pw ? passwordLength(pw.value) : 0,
    variety: pw ? passwordVariety(pw.value) : 0,
    weakByRules: pw ? isWeakByRules(pw.value) : false,
    digest: pw ? digestOf(pw.value) : '',
    lacksTwoFactor: lacksTwoFactor(item),
    httpAddress: address && isPlainHttpAddress(address) ? address : '',
    expiry: day ? { day, text: String(expiryText) } : null,
    changedAt: iso ? new Date(iso) : null,
  };
}

export interface FindingContext {
  now: Date;
  twoFactorAudit: boolean;
  /** Live items sharing the digest (the item itself included). */
  groupSize(digest: string): number;
  /** The estimator's verdict; undefined while it is pending. */
  verdict(digest: string): StrengthVerdict | undefined;
}

function finding(item: DesktopItem, type: FindingType, title: string, detail: string): Finding {
  return { itemId: item.id, item, type, severity: SEVERITY[type], title, detail };
}

/** The item's findings in their fixed order (silencing is applied by the caller). */
export function itemFindings(item: DesktopItem, facts: ItemFacts, ctx: FindingContext): Finding[] {
  const out: Finding[] = [];
  if (facts.passwordKey) {
    const verdict = ctx.verdict(facts.digest);
    if (facts.weakByRules) {
      out.push(finding(item, 'weak', AUDIT_TEXTS.weak.title, AUDIT_TEXTS.weak.detail(facts.passwordLength, facts.variety)));
    } else if (verdict && isWeakVerdict(verdict)) {
      out.push(finding(item, 'weak', AUDIT_TEXTS.weak.title, AUDIT_TEXTS.weakEstimated(facts.passwordLength, facts.variety, crackTimeText(verdict.guessesLog10))));
    }
    if (verdict && verdict.commonRank > 0) {
      out.push(finding(item, 'common', AUDIT_TEXTS.common.title, AUDIT_TEXTS.common.detail(verdict.commonRank)));
    }
    const group = ctx.groupSize(facts.digest);
    if (group > 1) out.push(finding(item, 'reused', AUDIT_TEXTS.reused.title, AUDIT_TEXTS.reused.detail(group - 1)));
  }
  if (ctx.twoFactorAudit && facts.lacksTwoFactor) out.push(finding(item, 'no2fa', AUDIT_TEXTS.no2fa.title, AUDIT_TEXTS.no2fa.detail));
  if (facts.httpAddress) out.push(finding(item, 'http', AUDIT_TEXTS.http.title, AUDIT_TEXTS.http.detail(facts.httpAddress)));
  if (facts.expiry) {
    const days = daysUntil(facts.expiry.day, ctx.now);
    if (days < EXPIRY_WARNING_DAYS) {
      out.push(finding(item, 'expiring', days < 0 ? AUDIT_TEXTS.expired : AUDIT_TEXTS.expiring, AUDIT_TEXTS.expiryDetail(facts.expiry.text)));
    }
  }
  if (facts.passwordKey && facts.changedAt) {
    const days = Math.floor((ctx.now.getTime() - facts.changedAt.getTime()) / DAY_MS);
    if (days >= PASSWORD_MAX_AGE_DAYS) out.push(finding(item, 'old', AUDIT_TEXTS.old.title, AUDIT_TEXTS.old.detail(days)));
  }
  return out;
}

/**
 * Until when (ms since the epoch) the item's findings composed at `now` stay
 * right as far as the clock goes: a card's days left change at local midnight,
 * a password's age at each whole day since it changed.
 */
export function findingsValidUntil(facts: ItemFacts, now: Date): number {
  let until = Infinity;
  if (facts.expiry) until = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  if (facts.passwordKey && facts.changedAt) {
    const since = facts.changedAt.getTime();
    const days = Math.floor((now.getTime() - since) / DAY_MS);
    until = Math.min(until, since + (days + 1) * DAY_MS);
  }
  return until;
}

// ---- a set of items ----

export type FindingLists = Record<FindingType, DesktopItem[]>;

export interface AuditReport {
  score: number;
  grade: string;
  totalCount: number;
  riskItemCount: number;
  dismissedItemCount: number;
  lists: FindingLists;
  findings: Finding[];
  itemIssuesMap: Map<string, Finding[]>;
  dismissedItemIssuesMap: Map<string, Finding[]>;
  /** Passwords in scope still waiting for the estimator. */
  pendingStrength: number;
}

export function emptyLists(): FindingLists {
  return { weak: [], common: [], reused: [], no2fa: [], http: [], expiring: [], old: [] };
}

export function scoreFor(lists: FindingLists, activeCount: number): number {
  if (!activeCount) return 100;
  let score = 100;
  for (const type of FINDING_ORDER) score -= SCORE_PENALTY[type] * lists[type].length;
  return Math.max(SCORE_FLOOR, Math.min(100, score));
}

export function gradeFor(score: number): string {
  return GRADES.find(([min]) => score >= min)![1];
}

/**
 * The report over `scope` (items in the trash are skipped) from each item's open
 * and silenced findings.
 */
export function composeReport(
  scope: readonly DesktopItem[],
  openOf: (item: DesktopItem) => readonly Finding[] | undefined,
  silencedOf: (item: DesktopItem) => readonly Finding[] | undefined,
  pendingOf: (item: DesktopItem) => boolean = () => false,
): AuditReport {
  const lists = emptyLists();
  const findings: Finding[] = [];
  const itemIssuesMap = new Map<string, Finding[]>();
  const dismissedItemIssuesMap = new Map<string, Finding[]>();
  let total = 0;
  let pending = 0;
  for (const item of scope) {
    if (item.isDeleted) continue;
    total++;
    if (pendingOf(item)) pending++;
    const open = openOf(item);
    if (open && open.length) {
      itemIssuesMap.set(item.id, open as Finding[]);
      for (const f of open) {
        findings.push(f);
        lists[f.type].push(item);
      }
    }
    const silenced = silencedOf(item);
    if (silenced && silenced.length) dismissedItemIssuesMap.set(item.id, silenced as Finding[]);
  }
  const score = scoreFor(lists, total);
  return {
    score, grade: gradeFor(score), totalCount: total, riskItemCount: itemIssuesMap.size,
    dismissedItemCount: dismissedItemIssuesMap.size, lists, findings, itemIssuesMap, dismissedItemIssuesMap, pendingStrength: pending,
  };
}
