// Import rules, free of the DOM and of the vault's modules (the reading worker runs
// them too): reading the file's bytes, turning CSV, JSON and KeePass XML into preview
// rows and marking rows the vault already holds. The new items: import-items.ts.
import type { DesktopItem } from '../vault/model';
import { CsvQuoteError, mapCsvHeader, parseCsvString } from './csv';
import { parseKeepassXml, type KeepassEntry } from './keepass-xml';

export interface PreviewRow {
  /** CSV: index among the parsed lines (header 0); otherwise position among the records from 1. */
  idx: number;
  name: string;
  url: string;
  username: string;
  password: string;
  totp: string;
  note: string;
  /** Group or folder of the source, kept as a tag. */
  group: string;
  rawItem?: Record<string, unknown>;
  isDuplicate: boolean;
  selected: boolean;
}

export const IMPORT_LIMITS = {
  /** Larger files are refused before reading: a 10,000-item export is a few megabytes. */
  maxFileBytes: 32 * 1024 * 1024,
  /** Password-history entries kept per imported item. */
  historyEntries: 3,
  /** Iteration counts tried, in order, for a package that does not name its own. */
  legacyIterations: [600000, 200000, 100000] as const,
};

export const IMPORT_TEXTS = {
  title: '全平台密码凭据批量导入 (CSV / JSON / .tqvault)',
  readFailed: '读取备份文件失败，请确认文件是否被其他程序占用！',
  readFailedSub: '读取备份文件失败',
  csvEmpty: 'CSV 文件内容为空或格式不正确！',
  csvEmptySub: 'CSV 格式校验失败',
  csvQuote: (line: number) => `CSV 文件第 ${line} 行附近有未闭合的引号，无法可靠地拆分字段。请用表格软件重新导出后再试，保险库未做任何修改。`,
  csvNoRows: '未在 CSV 文件中解析到有效的账号或密码数据！',
  csvNoRowsSub: 'CSV 导入提醒',
  jsonNoRows: '未在 JSON/TQVAULT 备份包中检测到有效凭据条目！',
  jsonNoRowsSub: '备份导入提醒',
  parseFailed: '解析或解密备份文件失败，请确认文件格式或传输主口令是否正确！',
  parseFailedSub: '解析或解密失败',
  xmlFailed: '无法读取该 XML 文件：仅支持 KeePass / KeePassXC 导出的未加密 XML。',
  tooLarge: (mb: string) => `文件过大（${mb} MB），单次最多导入 32 MB。请分批导出后再导入，保险库未做任何修改。`,
  notText: '该文件不是文本格式的备份（CSV / JSON / XML / .tqvault），无法导入。保险库未做任何修改。',
  unsupportedSub: '无法识别的文件',
  encoding: '文件编码无法识别：请另存为 UTF-8 编码的 CSV 后再导入。',
  presetsMerged: '✅ 已成功同步导入常用注册身份预设库！',
  pickOne: '⚠️ 请至少勾选一个待导入的凭据条目！',
  locked: '⚠️ 请先解锁保险库，再导入数据',
  doneSub: '凭据导入完成',
  done: (n: number, k: number) =>
    `成功导入 ${n} 个密码凭据条目${k > 0 ? `，并自动提取归类了 ${k} 项常用邮箱/手机号/账号` : ''}！已加密归档至您的本地保管库。`,
  csvFallbackName: 'Chrome 导入账号',
  jsonFallbackName: (n: number) => `导入凭据 #${n}`,
  itemFallbackTitle: '导入凭据',
  defaultNote: '来自全平台备份导入',
  passwordPrompt: {
    title: '解密 .tqvault 密文备份包',
    subtitle: '支持各客户端导出的加密备份（含旧版格式）',
    label: '🔐 请输入导出该备份时设定的口令：',
    placeholder: '输入口令解密...',
  },
} as const;

/** What the progress line says at each step of reading a file and importing it. */
export const IMPORT_PROGRESS = {
  reading: '正在读取文件…',
  decrypting: '正在解密备份包…',
  parsing: '正在解析文件…',
  duplicates: '正在检查重复项…',
  building: (done: number, total: number) => `正在导入 ${done} / ${total} 条…`,
  identities: '正在提取常用身份…',
  saving: '正在加密保存…',
} as const;

export type Rec = Record<string, unknown>;
export const isObject = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
const firstText = (...values: unknown[]): string => values.map(str).find((v) => v !== '') ?? '';

// An http(s) address whose host is plain ASCII labels, without port or user: the host
// the URL parser would give is the same text lower-cased. Anything else (IDN, IPv4
// forms, ports, odd characters) goes through the parser. Duplicate checks read the
// host of every row and every item, and the parser costs far more than this pattern.
const PLAIN_HOST_URL = /^https?:\/\/([a-z0-9-]+(?:\.[a-z0-9-]+)*)(?:[/?#]|$)/i;
const NUMBER_LABEL = /(?:^|\.)(?:[0-9]+|0x[0-9a-f]*)$/i;
const PUNYCODE_LABEL = /(?:^|\.)xn--/i;

/** Host of an address, lower-cased and without "www."; the address itself when it is no URL. */
export function cleanHost(url: unknown): string {
  const text = str(url);
  if (!text) return '';
  const full = text.startsWith('http') ? text : `https://${text}`;
  const plain = PLAIN_HOST_URL.exec(full)?.[1];
  if (plain && !NUMBER_LABEL.test(plain) && !PUNYCODE_LABEL.test(plain)) return plain.toLowerCase().replace(/^www\./, '');
  try {
    return new URL(full).hostname.toLowerCase().replace(/^www\./, '');
  } catch {
    return text;
  }
}

// ---- reading the file -----------------------------------------------------------

export type ImportSource = 'csv' | 'json' | 'xml';

export class ImportFileError extends Error {}

/**
 * The file's text: UTF-8 when it is valid UTF-8, else GB 18030 (the legacy Chinese
 * encodings' superset, what spreadsheet programs here save by default). A file with
 * NUL bytes is no text export and is refused.
 */
export function decodeImportBytes(bytes: Uint8Array): string {
  if (bytes.subarray(0, 8192).includes(0)) throw new ImportFileError(IMPORT_TEXTS.notText);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes).trim();
  } catch {
    /* not UTF-8: try the legacy encoding below */
  }
  try {
    return new TextDecoder('gb18030', { fatal: true }).decode(bytes).trim();
  } catch {
    throw new ImportFileError(IMPORT_TEXTS.encoding);
  }
}

export function importSourceOf(fileName: string, text: string): ImportSource {
  const name = fileName.toLowerCase();
  if (name.endsWith('.json') || name.endsWith('.tqvault') || text.startsWith('{') || text.startsWith('[')) return 'json';
  if (name.endsWith('.xml') || text.startsWith('<')) return 'xml';
  return 'csv';
}

// ---- rows -----------------------------------------------------------------------

function row(idx: number, parts: Partial<PreviewRow>): PreviewRow {
  return {
    idx, name: '', url: '', username: '', password: '', totp: '', note: '', group: '',
    ...parts, isDuplicate: false, selected: true,
  };
}

export type CsvRowsResult = { status: 'rows'; rows: PreviewRow[] } | { status: 'empty' } | { status: 'no-rows' };

/** Preview rows of a CSV text; throws CsvQuoteError on an unclosed quote. */
export function csvRowsFromText(text: string): CsvRowsResult {
  const lines = parseCsvString(text);
  if (lines.length < 2) return { status: 'empty' };
  const map = mapCsvHeader(lines[0])!;
  const cell = (line: string[], col: number) => (col >= 0 && col < line.length ? line[col] : '');
  const rows: PreviewRow[] = [];
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i];
    const username = cell(line, map.username);
    const password = cell(line, map.password);
    if (!username && !password) continue;
    const url = cell(line, map.url);
    rows.push(row(i, {
      name: cell(line, map.name) || cleanHost(url) || IMPORT_TEXTS.csvFallbackName,
      url, username, password, note: cell(line, map.note), totp: cell(line, map.totp), group: cell(line, map.group),
    }));
  }
  return rows.length ? { status: 'rows', rows } : { status: 'no-rows' };
}

export function keepassRowsFromText(text: string): PreviewRow[] {
  return parseKeepassXml(text)
    .filter((e: KeepassEntry) => e.username || e.password)
    .map((e, i) => row(i + 1, {
      name: e.title || cleanHost(e.url) || IMPORT_TEXTS.jsonFallbackName(i + 1),
      url: e.url, username: e.username, password: e.password, totp: e.totp, note: e.notes, group: e.group,
    }));
}

/** Identity presets carried by a backup (object only), and its item records (no deletion markers). */
export function jsonContents(value: unknown): { presets: unknown; records: Rec[] } {
  const presets = isObject(value) && value.identityPresets != null ? value.identityPresets : null;
  const list = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.items) ? value.items : [];
  return { presets, records: list.filter((r): r is Rec => isObject(r) && !r.tombstone) };
}

export function jsonRowsFromRecords(records: readonly Rec[]): PreviewRow[] {
  return records.map((raw, i) => {
    const f = isObject(raw.fields) ? raw.fields : {};
    const login = isObject(raw.login) ? raw.login : {};
    const uris = Array.isArray(login.uris) ? login.uris : [];
    const firstUri = isObject(uris[0]) ? uris[0].uri : undefined;
    const url = firstText(f.url, f.host, raw.url, firstUri);
    const idx = i + 1;
    const group = Array.isArray(raw.tags) ? '' : firstText(raw.folder, raw.group);
    return row(idx, {
      url,
      username: firstText(f.username, f.user, raw.username, login.username),
      password: firstText(f.password, f.api_key, raw.password, login.password),
      totp: firstText(f.totp, raw.totpKey, login.totp),
      name: firstText(raw.title, raw.name) || cleanHost(url) || IMPORT_TEXTS.jsonFallbackName(idx),
      note: firstText(raw.notes, raw.note),
      group,
      rawItem: raw,
    });
  });
}

// ---- duplicates ---------------------------------------------------------------------

export interface DuplicateIndex {
  ids: Set<string>;
  /** lower-cased username + host of the address */
  accounts: Set<string>;
}

const accountKey = (username: unknown, url: unknown) => `${str(username).toLowerCase()}\n${cleanHost(url)}`;

export function emptyDuplicateIndex(): DuplicateIndex {
  return { ids: new Set(), accounts: new Set() };
}

export function addToDuplicateIndex(index: DuplicateIndex, item: DesktopItem): void {
  index.ids.add(String(item.id));
  const f = isObject(item.fields) ? item.fields : {};
  index.accounts.add(accountKey(f.username, f.url));
}

/** The username and address of every item (the trash too), what CSV rows are compared with. */
export interface VaultAccounts {
  users: string[];
  urls: string[];
}

export function vaultAccountsOf(items: readonly DesktopItem[]): VaultAccounts {
  const users: string[] = [];
  const urls: string[] = [];
  for (const item of items) {
    const f = isObject(item.fields) ? item.fields : {};
    users.push(str(f.username));
    urls.push(str(f.url));
  }
  return { users, urls };
}

/** Every item counts, the trash included. */
export function buildDuplicateIndex(items: readonly DesktopItem[]): DuplicateIndex {
  const index = emptyDuplicateIndex();
  for (const item of items) addToDuplicateIndex(index, item);
  return index;
}

/** Marks the row and ticks it unless it is a duplicate. */
export function markDuplicateRow(index: DuplicateIndex, r: PreviewRow): void {
  r.isDuplicate = isDuplicateRow(index, r);
  r.selected = !r.isDuplicate;
}

/** Same account (username ignoring case, host of the address) as a vault item; from JSON also the same id, and an empty username never matches. */
export function isDuplicateRow(index: DuplicateIndex, r: PreviewRow): boolean {
  if (r.rawItem) {
    const id = r.rawItem.id;
    if (id != null && index.ids.has(String(id))) return true;
    if (!r.username) return false;
  }
  return index.accounts.has(accountKey(r.username, r.url));
}

export function markDuplicates(rows: PreviewRow[], items: readonly DesktopItem[]): void {
  const index = buildDuplicateIndex(items);
  for (const r of rows) markDuplicateRow(index, r);
}

// ---- selection -------------------------------------------------------------------------

export const isDimmed = (r: PreviewRow, skipDuplicates: boolean) => skipDuplicates && r.isDuplicate;

export function previewCounts(rows: readonly PreviewRow[], skipDuplicates: boolean): { total: number; active: number; selected: number } {
  let active = 0;
  let selected = 0;
  for (const r of rows) {
    if (isDimmed(r, skipDuplicates)) continue;
    active++;
    if (r.selected) selected++;
  }
  return { total: rows.length, active, selected };
}

/** Ticking "skip" unticks duplicates and ticks the rest; unticking ticks the rest and leaves duplicates as they are. */
export function applySkipDuplicates(rows: PreviewRow[], skip: boolean): void {
  for (const r of rows) {
    if (!r.isDuplicate) r.selected = true;
    else if (skip) r.selected = false;
  }
}

export function applySelectAll(rows: PreviewRow[], checked: boolean, skipDuplicates: boolean): void {
  for (const r of rows) if (!isDimmed(r, skipDuplicates)) r.selected = checked;
}

export function chosenRows(rows: readonly PreviewRow[], skipDuplicates: boolean): PreviewRow[] {
  return rows.filter((r) => r.selected && !isDimmed(r, skipDuplicates));
}

// ---- reading a whole file ------------------------------------------------------------

/** What a file's bytes turn into: CSV as far as marked preview rows, JSON and XML as text for the window to go on with. */
export type ReadOutcome =
  | { kind: 'file-error'; message: string }
  | { kind: 'text'; source: 'json' | 'xml'; text: string }
  | { kind: 'csv-quote'; line: number }
  | { kind: 'csv-empty' }
  | { kind: 'csv-no-rows' }
  | { kind: 'rows'; rows: PreviewRow[] };

export type ReadStage = 'parsing' | 'duplicates';

/**
 * The whole reading of a file in one go, for the reading worker: text, kind of
 * file, and for CSV the rows with those the vault already holds marked.
 */
export function readImportBytes(bytes: Uint8Array, fileName: string, accounts: VaultAccounts, stage: (s: ReadStage) => void = () => undefined): ReadOutcome {
  let text: string;
  try {
    text = decodeImportBytes(bytes);
  } catch (err) {
    if (err instanceof ImportFileError) return { kind: 'file-error', message: err.message };
    throw err;
  }
  const source = importSourceOf(fileName, text);
  if (source !== 'csv') return { kind: 'text', source, text };
  stage('parsing');
  const outcome = csvOutcome(text);
  if (outcome.kind !== 'rows') return outcome;
  stage('duplicates');
  const index = emptyDuplicateIndex();
  for (let i = 0; i < accounts.users.length; i++) index.accounts.add(accountKey(accounts.users[i], accounts.urls[i]));
  for (const r of outcome.rows) markDuplicateRow(index, r);
  return outcome;
}

/** A CSV text's preview rows (none marked yet), or why it has none. */
export function csvOutcome(text: string): Extract<ReadOutcome, { kind: 'csv-quote' | 'csv-empty' | 'csv-no-rows' | 'rows' }> {
  let result: CsvRowsResult;
  try {
    result = csvRowsFromText(text);
  } catch (err) {
    if (err instanceof CsvQuoteError) return { kind: 'csv-quote', line: err.line };
    return { kind: 'csv-empty' };
  }
  if (result.status === 'empty') return { kind: 'csv-empty' };
  if (result.status === 'no-rows') return { kind: 'csv-no-rows' };
  return { kind: 'rows', rows: result.rows };
}
