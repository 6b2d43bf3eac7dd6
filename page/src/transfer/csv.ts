// CSV files in and out: cells by the usual quoting rules, header names of the
// tools people come from mapped to the parts of an item, and the table we write.
import Papa from 'papaparse';

export type ColumnRole = 'name' | 'url' | 'username' | 'password' | 'note' | 'totp' | 'group';

/**
 * Accepted header names per role, matched whole and case-insensitively; the first
 * role in this order that lists a header decides. Beyond our own names these cover
 * the Chromium browsers, Firefox, Safari, Bitwarden, 1Password, LastPass, Dashlane,
 * Proton Pass and KeePass / KeePassXC, and our own CSV export.
 */
export const CSV_HEADER_ROLES: ReadonlyArray<{ role: ColumnRole; names: readonly string[] }> = [
  { role: 'name', names: ['name', 'title', '名称', '网站名称', '服务名称', '标题'] },
  { role: 'url', names: ['url', 'uri', '网址', '网站', '网站地址', 'login_uri', 'login_url', '网址/主机'] },
  { role: 'username', names: ['username', 'user', 'login', '用户名', '账号', '登录账号', 'login_username', 'user name', '用户名/账号'] },
  { role: 'password', names: ['password', 'pass', '密码', '登录密码', 'login_password', '密码/机密'] },
  { role: 'note', names: ['note', 'notes', '备注', '说明', '安全备注', 'extra', 'comments'] },
  { role: 'totp', names: ['totp', 'otpauth', 'login_totp', 'otpsecret', 'otp', '两步验证密钥'] },
  { role: 'group', names: ['group', 'grouping', 'folder', '分组', '文件夹'] },
];

/** Columns by role; -1 where the header has none. */
export type ColumnMap = Record<ColumnRole, number>;

/** Chromium's export without recognisable names: name, url, username, password, note. */
const CHROME_ORDER: ColumnMap = { name: 0, url: 1, username: 2, password: 3, note: 4, totp: -1, group: -1 };
const CHROME_ORDER_MIN_CELLS = 4;

export class CsvQuoteError extends Error {
  constructor(readonly line: number) {
    super(`unbalanced quote near line ${line}`);
  }
}

/**
 * Lines of cells. A leading byte-order mark is dropped, CR, LF and CR LF all end a
 * line, every cell is trimmed and lines of empty cells are left out. A quote that is
 * never closed throws CsvQuoteError: splitting the rest of the file would guess.
 */
export function parseCsvString(text: string): string[][] {
  const body = (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).replace(/\r\n?/g, '\n');
  const result = Papa.parse<string[]>(body, { delimiter: ',', newline: '\n', quoteChar: '"', escapeChar: '"', skipEmptyLines: false });
  const quoteError = result.errors.find((e) => e.type === 'Quotes');
  if (quoteError) throw new CsvQuoteError((quoteError.row ?? 0) + 1);
  const lines: string[][] = [];
  for (const raw of result.data) {
    const cells = raw.map((c) => c.trim());
    if (cells.some((c) => c !== '')) lines.push(cells);
  }
  return lines;
}

/** The role of each column of a header line, or null when it names no url column and is too short for the Chromium order. */
export function mapCsvHeader(header: readonly string[]): ColumnMap | null {
  const map: ColumnMap = { name: -1, url: -1, username: -1, password: -1, note: -1, totp: -1, group: -1 };
  header.forEach((cell, index) => {
    const name = cell.trim().toLowerCase();
    const rule = CSV_HEADER_ROLES.find((r) => r.names.includes(name));
    if (rule) map[rule.role] = index;
  });
  if (map.url >= 0) return map;
  if (header.length >= CHROME_ORDER_MIN_CELLS) return { ...CHROME_ORDER };
  return map;
}

// ---- writing ----------------------------------------------------------------

const BOM = '\ufeff';

/** A quoted cell with inner quotes doubled; empty for a missing value. */
export function quoteCsvCell(value: unknown): string {
  const text = value == null ? '' : String(value);
  return `"${text.replace(/"/g, '""')}"`;
}

/** UTF-8 byte-order mark, the header as given, then quoted rows; CR LF between lines. */
export function buildCsvText(header: string, rows: ReadonlyArray<readonly unknown[]>): string {
  const lines = [header];
  for (const row of rows) lines.push(row.map(quoteCsvCell).join(','));
  return BOM + lines.join('\r\n');
}
