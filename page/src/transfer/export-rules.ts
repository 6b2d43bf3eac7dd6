// Export rules, free of the DOM: file names, the plain JSON backup, the CSV
// table, the encrypted package's document and the emergency card.
import { findItemType } from '../vault/catalogue';
import {
  getSpaceDisplayName, itemCategoryId, type DesktopItem, type IdentityPresets, type VaultCategory,
} from '../vault/model';
import type { ItemTypeDef } from '../vault/item-type';
import { escapeHtml } from '../util/escape';
import { APP_VERSION } from '../util/version';
import { buildCsvText } from './csv';

export const EXPORT_CLIENT = 'Tessary YanZhou Vault';
export const EXPORT_VERSION = APP_VERSION;
export const PACKAGE_PASSWORD_MIN_LENGTH = 6;
export const EMERGENCY_CARD_REPOSITORY = 'https://github.com/orvane/tessary';

export const EXPORT_TYPES = {
  json: 'application/json;charset=utf-8',
  csv: 'text/csv;charset=utf-8',
  tqvault: 'application/json;charset=utf-8',
  html: 'text/html;charset=utf-8',
} as const;

const pad2 = (n: number) => String(n).padStart(2, '0');
export const exportDay = (d: Date) => `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}`;
export const exportStamp = (d: Date) => `${exportDay(d)}_${pad2(d.getHours())}${pad2(d.getMinutes())}`;

export const EXPORT_FILE_NAMES = {
  json: (d: Date) => `Tessary_backup_${exportStamp(d)}.json`,
  csv: (d: Date) => `Tessary_export_${exportStamp(d)}.csv`,
  tqvault: (d: Date) => `Tessary_encrypted_${exportStamp(d)}.tqvault`,
  card: (d: Date) => `Tessary_Emergency_Kit_${exportDay(d)}.html`,
};

export interface ExportSource {
  items: readonly DesktopItem[];
  categories: readonly VaultCategory[];
  customItemTypes: readonly ItemTypeDef[];
  identityPresets: IdentityPresets;
}

/** The plain backup: every item, the trash included, secrets in clear text. */
export function buildJsonBackup(src: ExportSource, exportedAtIso: string): string {
  return JSON.stringify(
    {
      client: EXPORT_CLIENT,
      version: EXPORT_VERSION,
      exportedAt: exportedAtIso,
      totalItems: src.items.length,
      vaults: src.categories,
      spaces: src.categories,
      customItemTypes: src.customItemTypes,
      identityPresets: src.identityPresets,
      items: src.items,
    },
    null,
    2,
  );
}

export const CSV_EXPORT_HEADER = 'ID,标题,类型,归属分类,用户名/账号,密码/机密,网址/主机,星标,修改时间,备注';

const fieldText = (item: DesktopItem, keys: readonly string[]): string => {
  const f = item.fields && typeof item.fields === 'object' ? item.fields : {};
  for (const key of keys) {
    const v = f[key];
    if (v != null && v !== '') return String(v);
  }
  return '';
};

export function csvExportRow(item: DesktopItem, categories: readonly VaultCategory[]): string[] {
  return [
    item.id,
    item.title,
    findItemType(item.type)?.title ?? item.type,
    getSpaceDisplayName(itemCategoryId(item), categories),
    fieldText(item, ['username', 'user', 'admin_user']),
    fieldText(item, ['password', 'api_key', 'wifi_password', 'private_key']),
    fieldText(item, ['url', 'host', 'admin_url', 'endpoint']),
    item.isFavorite ? '是' : '否',
    item.updatedAt,
    String(item.notes ?? '').replace(/[\r\n]+/g, ' '),
  ].map((v) => (v == null ? '' : String(v)));
}

export function buildCsvExport(src: ExportSource): string {
  return buildCsvText(CSV_EXPORT_HEADER, src.items.map((item) => csvExportRow(item, src.categories)));
}

/** The document to encrypt: the saved vault document plus who made it and when. */
export function packageDocument<T extends object>(vaultDocument: T, exportedAtIso: string): T & { client: string; exportedAt: string } {
  return { ...vaultDocument, client: EXPORT_CLIENT, exportedAt: exportedAtIso };
}

/** Trimmed length decides; the password itself is used exactly as typed. */
export const isPackagePasswordLongEnough = (password: string) => password.trim().length >= PACKAGE_PASSWORD_MIN_LENGTH;

/** 12 random bytes as upper-case hex in six groups of four; drawn afresh for each card. */
export function recoveryFingerprint(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const hex = Array.from(random(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0').toUpperCase()).join('');
  return hex.match(/.{4}/g)!.join('-');
}

/** The printable card: counts and a random fingerprint, never a secret. */
export function buildEmergencyCardHtml(opts: { fingerprint: string; timeText: string; categoryCount: number; itemCount: number }): string {
  const stats = [`保管库数量：${opts.categoryCount} 个`, `加密凭据总数：${opts.itemCount} 条`, `仓库地址：${EMERGENCY_CARD_REPOSITORY}`]
    .map(escapeHtml)
    .join(' &nbsp;|&nbsp; ');
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>砚舟密码本 Tessary — 紧急恢复卡 (Emergency Kit)</title>
<style>
  body { margin: 0; padding: 32px 16px; background: #f1f5f9; }
  /* Ink and font on the card itself: printed from the window it sits in the app's page. */
  .card { max-width: 720px; margin: 0 auto; background: #fff; color: #0f172a; font-family: "Noto Sans CJK SC", "Microsoft YaHei", "PingFang SC", sans-serif; border: 2px solid #0f172a; border-radius: 16px; padding: 28px 32px; box-sizing: border-box; }
  h1 { margin: 0; font-size: 22px; }
  .sub { margin: 4px 0 12px; font-size: 12px; color: #475569; }
  .badge { display: inline-block; padding: 2px 10px; border-radius: 999px; background: #dc2626; color: #fff; font-size: 12px; font-weight: 700; letter-spacing: 1px; }
  p { font-size: 13px; line-height: 1.7; color: #334155; }
  .box { border: 1.5px dashed #94a3b8; border-radius: 10px; padding: 12px 16px; margin-top: 14px; }
  .box h2 { margin: 0 0 8px; font-size: 13px; color: #475569; font-weight: 600; }
  .fingerprint { font: 700 16px/1.4 "DejaVu Sans Mono", Consolas, monospace; letter-spacing: 3px; }
  .stats { font-size: 12px; color: #334155; }
  .line { border-bottom: 1px solid #0f172a; height: 34px; }
  @media print { body { background: #fff; padding: 0; } }
</style>
</head>
<body>
<div class="card">
  <h1>🛡️ 砚舟密码本 Tessary 紧急恢复卡</h1>
  <div class="sub">Tessary Commercial Zero-Knowledge Emergency Recovery Kit · v${EXPORT_VERSION}</div>
  <span class="badge">CONFIDENTIAL · 绝密档案</span>
  <p>请将本卡片打印并手写填入您的主口令提示或冷备份存放位置，锁入物理保险箱。由于 Tessary 采用零知识加密架构，任何人均无法在丢失主口令时为您重置密钥。</p>
  <div class="box"><h2>保险库唯一安全指纹 (Vault Recovery Fingerprint)</h2><div class="fingerprint" id="recovery-fingerprint">${escapeHtml(opts.fingerprint)}</div></div>
  <div class="box"><h2>统计快照 (${escapeHtml(opts.timeText)})</h2><div class="stats">${stats}</div></div>
  <div class="box"><h2>手写主口令 / 解密密钥记录区（请打印后手写，切勿在联网电脑明文保存）</h2><div class="line"></div><div class="line"></div></div>
  <div class="box"><h2>离线 .tqvault 备份包存放位置（如加密 U 盘 / 家庭 NAS 路径）</h2><div class="line"></div></div>
</div>
</body>
</html>
`;
}
