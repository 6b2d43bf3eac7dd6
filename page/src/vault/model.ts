// The unlocked vault in memory and the page-wide view state, plus the pure
// rules every view shares: category ids, display times and derived values.
// No DOM access here: the module is also loaded by node tests.
import type { ItemTypeDef } from './item-type';
import { STORAGE_KEYS, storageGet, storageGetJson } from '../util/storage';
import { formatDisplayTime } from '../util/time';

export interface CustomField {
  label: string;
  value: string;
  isSecret: boolean;
}

export interface DesktopItem {
  id: string;
  type: string;
  title: string;
  vault: string;
  space?: string;
  isFavorite?: boolean;
  totpDisabled?: boolean;
  updatedAt: string;
  fields: Record<string, string>;
  customFields?: CustomField[] | Record<string, string>;
  tags?: string[];
  passwordHistory?: Array<{ password: string; changedAt: string; notes?: string }>;
  notes: string;
  isDeleted?: boolean;
  deletedAt?: string;
  watchtowerDismissed?: boolean;
  category?: string;
  [member: string]: unknown;
}

export interface VaultCategory {
  id: string;
  name: string;
  sub?: string;
  color?: string;
  icon?: string;
  isDefault?: boolean;
  updatedAt?: string;
  recovered?: boolean;
  [member: string]: unknown;
}

export interface IdentityPreset {
  id: string;
  value: string;
  label: string;
  isDefault: boolean;
  updatedAt: string;
}

export interface IdentityPresets {
  emails: IdentityPreset[];
  phones: IdentityPreset[];
  usernames: IdentityPreset[];
}

export type AppMode = 'vault' | 'tools' | 'identities';
export const VAULT_SORT_MODE_IDS = ['fav_recent', 'title_asc', 'type_group'] as const;
export type VaultSortMode = (typeof VAULT_SORT_MODE_IDS)[number];

export const DEFAULT_CUSTOM_VAULTS: ReadonlyArray<VaultCategory> = [
  { id: 'personal', name: '私人', sub: '个人社交、邮箱、网购与私密账号', color: 'purple', icon: 'user', isDefault: false },
  { id: 'work', name: '公司', sub: '企业办公、工作邮箱与内部协作系统', color: 'blue', icon: 'briefcase', isDefault: false },
  { id: 'family', name: '家人', sub: '家庭宽带、父母长辈与共享会员账号', color: 'rose', icon: 'heart', isDefault: false },
  { id: 'ops', name: '研发运维', sub: '服务器、数据库、SSH 密钥与云平台', color: 'emerald', icon: 'server', isDefault: false },
];

export function emptyIdentityPresets(): IdentityPresets {
  return { emails: [], phones: [], usernames: [] };
}

function readStoredSortMode(): VaultSortMode {
  const stored = storageGet(STORAGE_KEYS.vaultSortMode);
  return (VAULT_SORT_MODE_IDS as readonly string[]).includes(stored ?? '') ? (stored as VaultSortMode) : 'fav_recent';
}

export function readStoredDeletedBuiltinSpaces(): string[] {
  const list = storageGetJson<unknown>(STORAGE_KEYS.deletedBuiltinSpaces);
  return Array.isArray(list) ? list.map((v) => String(v)) : [];
}

/** Page-wide state. Views read it; named operations change it and redraw. */
export const appState = {
  currentAppMode: 'vault' as AppMode,
  desktopStorageInitialized: false,
  currentVaultFilter: 'all',
  currentViewCategory: 'all',
  selectedItemId: null as string | null,
  vaultSearchKeyword: '',
  vaultSortMode: readStoredSortMode(),
  activeTagFilter: '',
  vaultItems: [] as DesktopItem[],
  customVaults: DEFAULT_CUSTOM_VAULTS.map((v) => ({ ...v })) as VaultCategory[],
  deletedBuiltinSpaceIds: readStoredDeletedBuiltinSpaces(),
  customItemTypes: [] as ItemTypeDef[],
  identityPresets: emptyIdentityPresets(),
};

export function findVaultItem(id: string | null | undefined): DesktopItem | undefined {
  if (id == null) return undefined;
  return appState.vaultItems.find((item) => item.id === id);
}

// ---- category ids ----------------------------------------------------------

/** `vault` (or `space` when `vault` is empty) as a category id; '' is unassigned. */
export function normalizeVaultCategoryId(rawVault: unknown, rawSpace?: unknown): string {
  let id = rawVault == null ? '' : String(rawVault).trim();
  if (!id) id = rawSpace == null ? '' : String(rawSpace).trim();
  if (id === '' || id === 'all' || id === 'default') return '';
  if (id === 'company') return 'work';
  return id;
}

export function itemCategoryId(item: { vault?: unknown; space?: unknown }): string {
  return normalizeVaultCategoryId(item.vault, item.space);
}

/** The category list completed with the default categories not deleted by the user. */
export function ensureDefaultSpacesPresent(rawList: unknown, deletedIds: readonly string[] = []): VaultCategory[] {
  const seen = new Map<string, VaultCategory>();
  const order: string[] = [];
  for (const entry of Array.isArray(rawList) ? rawList : []) {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) continue;
    const raw = entry as Record<string, unknown>;
    if (raw.id == null || raw.id === '') continue;
    const id = normalizeVaultCategoryId(raw.id);
    const name = raw.name == null ? '' : String(raw.name).trim();
    if (!id || !name || name === '全部' || seen.has(id)) continue;
    seen.set(id, { ...raw, id, name, isDefault: false } as VaultCategory);
    order.push(id);
  }
  const deleted = new Set(deletedIds.map(String));
  const result: VaultCategory[] = [];
  for (const def of DEFAULT_CUSTOM_VAULTS) {
    const own = seen.get(def.id);
    if (own) result.push(own);
    else if (!deleted.has(def.id)) result.push({ ...def });
  }
  const defaultIds = new Set(DEFAULT_CUSTOM_VAULTS.map((d) => d.id));
  for (const id of order) if (!defaultIds.has(id)) result.push(seen.get(id)!);
  return result;
}

const FIXED_SPACE_LABELS: Record<string, string> = {
  personal: '私人', work: '公司', company: '公司', family: '家人', ops: '研发运维', finance: '金融资产',
};

export function getSpaceDisplayName(vaultId: string | null | undefined, categories: readonly VaultCategory[] = appState.customVaults): string {
  const id = vaultId == null ? '' : String(vaultId);
  if (!id) return '未归类';
  const cat = categories.find((c) => c.id === id);
  if (cat) {
    const short = String(cat.name ?? '').replace(/保险库|保管库|私密库|高管库/g, '').trim();
    return short || String(cat.name ?? '');
  }
  return FIXED_SPACE_LABELS[id] ?? id;
}

// ---- display times -----------------------------------------------------------

export { formatDisplayTime };

export function nowDisplayTime(): string {
  return formatDisplayTime(new Date());
}

/** ISO → local YYYY-MM-DD HH:mm; '' for an invalid or empty time. */
export function isoToDisplayTime(iso: unknown): string {
  if (typeof iso !== 'string' || !iso.trim()) return '';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : formatDisplayTime(date);
}

const LOCAL_TIME_RE = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;

/** Local display time (or any time text) → ISO UTC; '' when nothing valid was read. */
export function displayTimeToIso(text: unknown): string {
  if (text == null) return '';
  const s = String(text).trim();
  if (!s) return '';
  const m = LOCAL_TIME_RE.exec(s);
  let date: Date;
  if (m) {
    date = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0, 0);
    // Reject rolled-over values such as month 13.
    if (date.getMonth() !== +m[2] - 1 || date.getDate() !== +m[3]) return '';
  } else {
    date = new Date(s);
  }
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

// ---- derived values ----------------------------------------------------------

const text = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));
const fieldsOf = (item: Partial<DesktopItem>): Record<string, unknown> =>
  item.fields && typeof item.fields === 'object' && !Array.isArray(item.fields) ? (item.fields as Record<string, unknown>) : {};

export const PRIMARY_PASSWORD_KEYS = ['password', 'api_secret', 'api_key', 'wifi_password', 'passphrase', 'admin_password', 'private_key', 'mnemonic', 'pin', 'cvv', 'conn_str'];
const PRIMARY_SECRET_KEYS = ['password', 'api_secret', 'api_key', 'wifi_password', 'passphrase', 'admin_password', 'pin'];
const PRIMARY_USERNAME_KEYS = ['username', 'email', 'phone', 'account', 'user', 'login', 'id', 'cardholder', 'account_holder'];
const PRIMARY_URL_KEYS = ['url', 'admin_url', 'endpoint', 'login_url', 'website'];
const QUICK_COPY_ACCOUNT_KEYS = ['username', 'email', 'phone', 'account', 'user', 'admin_user', 'login', 'account_no', 'card_number', 'api_key', 'ssid', 'host', 'address', 'member_id', 'license_key', 'id_number', 'passport_no', 'cardholder', 'account_holder'];

export function extractPrimaryPassword(item: Partial<DesktopItem>): string {
  const flat = text(item.password);
  if (flat) return flat;
  const f = fieldsOf(item);
  for (const key of PRIMARY_PASSWORD_KEYS) {
    const v = text(f[key]);
    if (v) return v;
  }
  return '';
}

export function extractPrimarySecretFieldKey(item: Partial<DesktopItem>): string {
  if (!item.fields || typeof item.fields !== 'object') return 'password';
  const f = fieldsOf(item);
  return PRIMARY_SECRET_KEYS.find((key) => Object.prototype.hasOwnProperty.call(f, key)) ?? 'password';
}

export function extractPrimaryUsername(item: Partial<DesktopItem>): string {
  const f = fieldsOf(item);
  for (const key of PRIMARY_USERNAME_KEYS) {
    const v = text(f[key]).trim();
    if (v) return v;
  }
  return '';
}

/** Key text as typed or as an otpauth:// link → bare upper-case key without whitespace. */
export function cleanTotpKeyText(raw: unknown): string {
  let secret = String(raw ?? '').trim();
  if (/^otpauth:\/\//i.test(secret)) {
    try {
      secret = new URL(secret).searchParams.get('secret') ?? '';
    } catch {
      /* not a link after all: the whole text is the key */
    }
  }
  return secret.replace(/\s+/g, '').toUpperCase();
}

export function extractTotpSecret(item: Partial<DesktopItem>): string {
  const f = fieldsOf(item);
  return cleanTotpKeyText([f.totp, f.totpKey, item.totpKey, item.totp].map(text).find((v) => v) ?? '');
}

const HOST_PATH_RE = /^[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}(\/.*)?$/;
const URL_KEY_RE = /url|网址|链接|网站|地址/i;

export function extractPrimaryUrl(item: Partial<DesktopItem>): string {
  const f = fieldsOf(item);
  let candidate = PRIMARY_URL_KEYS.map((k) => text(f[k])).find((v) => v) ?? '';
  if (!candidate) {
    for (const [key, value] of Object.entries(f)) {
      const v = text(value);
      if (/^https?:\/\//i.test(v) || (URL_KEY_RE.test(key) && v.includes('.'))) {
        candidate = v;
        break;
      }
    }
  }
  if (!candidate) {
    for (const cf of customFieldList(item)) {
      if (/^https?:\/\//i.test(cf.value)) {
        candidate = cf.value;
        break;
      }
    }
  }
  const v = candidate.trim();
  if (/^https?:\/\//i.test(v)) return v;
  if (HOST_PATH_RE.test(v)) return `https://${v}`;
  return '';
}

const LEGACY_SECRET_LABEL_RE = /码|密钥|key|secret|pin|pass/i;

/** Custom fields in list form; the older label → value map counts secret labels as secret. */
export function customFieldList(item: Partial<DesktopItem>): CustomField[] {
  const cf = item.customFields;
  if (Array.isArray(cf)) {
    return cf
      .filter((e) => e && typeof e === 'object')
      .map((e) => ({ label: text((e as CustomField).label), value: text((e as CustomField).value), isSecret: !!(e as CustomField).isSecret }));
  }
  if (cf && typeof cf === 'object') {
    return Object.entries(cf).map(([label, value]) => ({ label, value: text(value), isSecret: LEGACY_SECRET_LABEL_RE.test(label) }));
  }
  return [];
}

export interface QuickCopyMeta {
  accountVal: string;
  secretVal: string;
  totpSecret: string;
  urlVal: string;
  notesVal: string;
  /** The field keys the account and the secret came from ('' when absent). */
  accountKey: string;
  secretKey: string;
}

/** A residence address is no account; only a wallet's public address is one. */
function isAccountKeyFor(type: unknown, key: string): boolean {
  return key !== 'address' || type === 'crypto-wallet';
}

function firstFilled(f: Record<string, unknown>, keys: readonly string[], accepts: (key: string) => boolean = () => true): [string, string] {
  for (const key of keys) {
    if (!accepts(key)) continue;
    const v = text(f[key]).trim();
    if (v) return [key, v];
  }
  return ['', ''];
}

export function getItemQuickCopyMeta(item: Partial<DesktopItem>): QuickCopyMeta {
  const f = fieldsOf(item);
  let accountVal = '';
  let secretVal = '';
  let accountKey = '';
  let secretKey = '';
  const apiKey = text(f.api_key).trim();
  const apiSecret = text(f.api_secret).trim();
  if (item.type === 'api-credential' && apiKey && apiSecret) {
    [accountKey, accountVal] = ['api_key', apiKey];
    [secretKey, secretVal] = ['api_secret', apiSecret];
  } else {
    [accountKey, accountVal] = firstFilled(f, QUICK_COPY_ACCOUNT_KEYS, (key) => isAccountKeyFor(item.type, key));
    const flat = text(item.password).trim();
    [secretKey, secretVal] = flat ? ['password', flat] : firstFilled(f, PRIMARY_PASSWORD_KEYS);
    if (secretVal && secretVal === accountVal) [accountKey, accountVal] = ['', ''];
  }
  return {
    accountVal,
    secretVal,
    totpSecret: extractTotpSecret(item),
    urlVal: extractPrimaryUrl(item),
    notesVal: text(item.notes).trim(),
    accountKey,
    secretKey,
  };
}

// ---- values shown in place of secrets -------------------------------------------

const CARD_MASK = '••••';

/** A card number as its last four digits only: "•••• 0002". */
export function maskCardNumber(value: unknown): string {
  const digits = text(value).replace(/\D/g, '');
  return digits.length > 4 ? `${CARD_MASK} ${digits.slice(-4)}` : CARD_MASK;
}

/** The account as a list or search row may show it: a card number never in full. */
export function accountDisplayText(meta: Pick<QuickCopyMeta, 'accountKey' | 'accountVal'>): string {
  return meta.accountKey === 'card_number' ? maskCardNumber(meta.accountVal) : meta.accountVal;
}

// ---- two-factor keys ----------------------------------------------------------------

export const TOTP_KEY_MIN_LENGTH = 16;
export const TOTP_KEY_TEXTS = {
  noSecret: 'otpauth:// 链接里没有可用的 secret 参数，请粘贴完整的链接或直接填写密钥',
  notBase32: '两步验证密钥不是有效的 Base32 文本：只能包含字母 A–Z 和数字 2–7',
  tooShort: `两步验证密钥过短（至少 ${TOTP_KEY_MIN_LENGTH} 位），请检查是否复制完整`,
  truncated: '两步验证密钥长度不完整，请检查是否漏复制了字符',
};

/**
 * Why a typed key cannot give the codes its site expects ('' when it can). Codes
 * from a mistyped key look just as believable as real ones, so the editor refuses it.
 */
export function totpKeyProblem(raw: unknown): string {
  const input = String(raw ?? '').trim();
  if (!input) return '';
  if (/^otpauth:\/\//i.test(input)) {
    let secret: string | null = null;
    try {
      secret = new URL(input).searchParams.get('secret');
    } catch {
      secret = null;
    }
    if (!secret || !secret.trim()) return TOTP_KEY_TEXTS.noSecret;
  }
  const key = cleanTotpKeyText(input).replace(/=+$/, '');
  if (!/^[A-Z2-7]+$/.test(key)) return TOTP_KEY_TEXTS.notBase32;
  if (key.length < TOTP_KEY_MIN_LENGTH) return TOTP_KEY_TEXTS.tooShort;
  // Whole bytes leave 0, 2, 4, 5 or 7 characters after the last group of eight.
  if ([1, 3, 6].includes(key.length % 8)) return TOTP_KEY_TEXTS.truncated;
  return '';
}
