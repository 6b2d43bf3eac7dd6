// What credential sharing shows and copies: the text inside the code image and
// the share card, masked or with the full secret. No DOM here.
import type { DesktopItem } from '../vault/model';

export interface ShareFields {
  title: string;
  account: string;
  secret: string;
  address: string;
  totp: string;
}

/** Secrets shorter than this are masked whole: their first and last two characters would give too much away. */
export const SHARE_MIN_SECRET_FOR_ENDS = 12;
export const SHARE_TEXTS = {
  title: '凭据安全分享 & 手机扫码速传',
  subtitle: '离线二维码互传 · 脱敏安全卡片',
  captionTotp: '支持移动端扫码配置 TOTP 动态口令或凭据速传',
  captionPlain: '支持砚舟移动端 App 离线扫码速传',
  addressLabel: '地址/主机：',
  accountLabel: '账号/标识：',
  digestLabel: '机密摘要：',
  noSecret: '无',
  copyMasked: '复制脱敏分享卡',
  copyFull: '复制完整凭据(30s自毁)',
  maskedCopied: '📋 脱敏分享卡已复制，可放心发送',
  fullCopied: '🔐 完整凭据分享卡已复制，30 秒后自动清除',
};

const str = (v: unknown) => (v == null ? '' : String(v));

export function shareFields(item: DesktopItem): ShareFields {
  const f = item.fields ?? {};
  return {
    title: str(item.title),
    // An e-mail account's account is its address.
    account: str(f.username) || str(f.user) || str(f.admin_user) || str(f.email) || '-',
    secret: str(f.password) || str(f.api_key) || str(f.wifi_password),
    address: str(f.url) || str(f.host) || str(f.endpoint) || '-',
    totp: str(f.totp),
  };
}

/** The text of the code image: the item's one-time-code link when it has a key, else title, account and address. */
export function shareQrText(s: ShareFields): string {
  if (s.totp) {
    if (/^otpauth:\/\//i.test(s.totp)) return s.totp;
    const secret = encodeURIComponent(s.totp.replace(/\s+/g, ''));
    return `otpauth://totp/${encodeURIComponent(s.title)}:${encodeURIComponent(s.account)}?secret=${secret}&issuer=Tessary`;
  }
  return `TESSARY://${encodeURIComponent(s.title)}|${encodeURIComponent(s.account)}|${encodeURIComponent(s.address)}`;
}

/** First two characters, the mask, last two — or the mask alone for a short secret. */
export function maskSecretEnds(secret: string, mask: string): string {
  const chars = [...secret];
  if (chars.length < SHARE_MIN_SECRET_FOR_ENDS) return mask;
  return `${chars.slice(0, 2).join('')}${mask}${chars.slice(-2).join('')}`;
}

/** The digest beside the code image. */
export function shareSecretDigest(secret: string): string {
  return secret ? maskSecretEnds(secret, '••••••••') : SHARE_TEXTS.noSecret;
}

/** The six-line share card; `full` puts the secret in as it is. */
export function shareCardText(s: ShareFields, full: boolean): string {
  const secret = full ? s.secret || '-' : s.secret ? maskSecretEnds(s.secret, '********') : '-';
  return [
    '【砚舟密码本 Tessary 凭据分享】',
    `📌 标题：${s.title}`,
    `🌐 地址：${s.address}`,
    `👤 账号：${s.account}`,
    `🔑 口令：${secret}`,
    '🛡️ 零知识端到端安全凭据 · 请阅后即焚',
  ].join('\n');
}
