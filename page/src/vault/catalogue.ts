// Item type catalogue: the 22 built-in types and the user's custom types (kept
// in appState.customItemTypes and saved inside the encrypted vault document).
// The pure parts here are DOM-free; the two user operations live in
// catalogue-ops.ts.
import { appState } from './model';

export type { FieldKind, FieldDef, ItemTypeDef } from './item-type';
import type { FieldDef, FieldKind, ItemTypeDef } from './item-type';

type FieldRow = [key: string, label: string, kind: FieldKind, placeholder: string];

function builtin(id: string, title: string, col: 1 | 2, icon: string, badgeBg: string, rows: FieldRow[]): ItemTypeDef {
  return {
    id, title, col, icon, badgeBg, isCustom: false,
    fields: rows.map(([key, label, type, placeholder]) => ({ key, label, type, placeholder })),
  };
}

export const VAULT_ITEM_TYPES: ReadonlyArray<ItemTypeDef> = [
  builtin('login', '登录信息', 1, 'lock', 'bg-cyan-500/15 text-cyan-600 dark:text-cyan-400', [
    ['url', '网址 (URL)', 'url', 'https://accounts.example.com/login'],
    ['username', '用户名 / 邮箱 / 手机号', 'text', 'name@example.com'],
    ['password', '密码', 'password', '输入或生成高强度密码'],
    ['totp', '两步验证密钥 (TOTP Secret)', 'text', 'JBSWY3DPEHPK3PXP 或 otpauth:// 链接'],
  ]),
  builtin('credit-card', '信用卡', 1, 'credit-card', 'bg-blue-500/15 text-blue-600 dark:text-blue-400', [
    ['cardholder', '持卡人姓名', 'text', 'ZHANG SAN'],
    ['card_number', '卡号', 'text', '4000 0000 0000 0002'],
    ['expiry', '有效期 (MM/YY)', 'text', '08/29'],
    ['cvv', '安全码 (CVV/CVC)', 'password', '123'],
    ['pin', '取款 PIN 码', 'password', '6 位数字'],
    ['bank', '发卡银行', 'text', '示例银行'],
  ]),
  builtin('password', '密码', 1, 'key', 'bg-teal-500/15 text-teal-600 dark:text-teal-400', [
    ['password', '核心密钥 / 密码', 'password', '输入或生成高强度密码'],
    ['strength', '强度等级说明', 'text', '例如：高强度 / 20 位混合字符'],
    ['history', '历史旧密码备注', 'text', '例如：2024 年前使用旧密码'],
  ]),
  builtin('api-credential', 'API 凭据', 1, 'code-2', 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400', [
    ['endpoint', '接口端点 / Base URL', 'url', 'https://api.example.com/v1'],
    ['api_key', 'API Key / Access Key ID', 'text', 'AKIAEXAMPLEKEY000'],
    ['api_secret', 'API Secret / Token', 'password', 'sk-example-0000000000'],
    ['scope', '权限范围 / 作用域', 'text', 'read:all, write:orders'],
  ]),
  builtin('membership', '会员信息', 1, 'award', 'bg-purple-500/15 text-purple-600 dark:text-purple-400', [
    ['organization', '机构 / 品牌名称', 'text', '示例健身俱乐部'],
    ['member_id', '会员卡号', 'text', 'VIP-000123'],
    ['tier', '会员等级', 'text', '金卡会员'],
    ['expiry', '会员有效期至', 'text', '2027-12-31'],
  ]),
  builtin('medical-record', '医疗记录', 1, 'heart-pulse', 'bg-rose-500/15 text-rose-600 dark:text-rose-400', [
    ['patient_name', '就诊人姓名', 'text', '张三'],
    ['hospital', '就诊医院 / 机构', 'text', '示例市第一人民医院'],
    ['record_no', '病历号 / 医保卡号', 'text', 'MR-20250001'],
    ['doctor', '主治医生', 'text', '李医生'],
    ['medication', '用药方案与过敏史', 'text', '例如：青霉素过敏'],
  ]),
  builtin('outdoor-license', '户外许可证', 1, 'trees', 'bg-green-600/15 text-green-700 dark:text-green-400', [
    ['license_type', '许可证类型', 'text', '垂钓许可证'],
    ['license_no', '许可证编号', 'text', 'OL-2025-0001'],
    ['holder', '持有人姓名', 'text', '张三'],
    ['region', '准入区域 / 范围', 'text', '示例国家森林公园'],
    ['valid_until', '有效期至', 'text', '2026-06-30'],
  ]),
  builtin('database', '数据库', 1, 'database', 'bg-slate-500/15 text-slate-600 dark:text-slate-400', [
    ['db_type', '数据库类型', 'text', 'PostgreSQL / MySQL / Redis'],
    ['host', '主机名 / IP 地址', 'text', 'db.example.internal'],
    ['port', '端口', 'text', '5432'],
    ['database', '数据库名称', 'text', 'app_db'],
    ['username', '用户名', 'text', 'app_user'],
    ['password', '数据库密码', 'password', '输入或生成数据库密码'],
    ['conn_str', '连接字符串 (URI/JDBC)', 'password', 'postgresql://user@db.example.internal:5432/app_db'],
  ]),
  builtin('server', '服务器', 1, 'server', 'bg-sky-500/15 text-sky-600 dark:text-sky-400', [
    ['host', '服务器 IP / 域名', 'text', '203.0.113.10 或 srv.example.com'],
    ['port', 'SSH / 管理端口', 'text', '22'],
    ['os', '操作系统', 'text', 'Ubuntu 24.04 LTS'],
    ['username', '登录账号', 'text', 'root'],
    ['password', '登录密码', 'password', '输入或生成登录密码'],
    ['admin_url', 'Web 管理控制台 URL', 'url', 'https://console.example.com'],
  ]),
  builtin('ssn', '社会保险号码', 1, 'shield', 'bg-indigo-500/15 text-indigo-600 dark:text-indigo-400', [
    ['full_name', '公民姓名', 'text', '张三'],
    ['ssn_no', '社保编号 / 公民识别码', 'text', '000-00-0000'],
    ['location', '参保登记地', 'text', '示例市'],
    ['issue_date', '生效起始日', 'text', '2020-01-01'],
  ]),
  builtin('bank-account', '银行账户', 1, 'landmark', 'bg-amber-500/15 text-amber-600 dark:text-amber-400', [
    ['bank_name', '银行名称', 'text', '示例银行'],
    ['account_holder', '账户持有人姓名', 'text', '张三'],
    ['account_no', '银行账号 / 借记卡号', 'text', '6200 0000 0000 0000'],
    ['branch', '开户支行联行号', 'text', '000000000000'],
    ['swift', 'SWIFT / BIC 代码', 'text', 'EXMPCNSHXXX'],
    ['iban', 'IBAN (国际结算账号)', 'text', 'DE00 0000 0000 0000 0000 00'],
  ]),
  builtin('secure-note', '安全备注', 2, 'sticky-note', 'bg-yellow-500/15 text-yellow-600 dark:text-yellow-400', [
    ['content', '保密正文内容', 'textarea', '在此记录需要加密保存的文字内容'],
  ]),
  builtin('identity', '身份标识', 2, 'user-check', 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400', [
    ['name', '姓名', 'text', '张三'],
    ['gender', '性别', 'text', '男 / 女'],
    ['id_number', '身份证号码', 'text', '18 位证件号码'],
    ['birthday', '出生日期', 'text', '1990-01-01'],
    ['address', '户籍地址', 'text', '示例省示例市示例路 1 号'],
    ['authority', '签发机关', 'text', '示例市公安局'],
  ]),
  builtin('document', '文档', 2, 'file-text', 'bg-sky-500/15 text-sky-600 dark:text-sky-400', [
    ['doc_type', '文档类型', 'text', '合同 / 证书 / 协议'],
    ['doc_no', '文档编号 / 登记号', 'text', 'DOC-2025-0001'],
    ['issuer', '出具部门 / 签署方', 'text', '示例有限公司'],
  ]),
  builtin('ssh-key', 'SSH 密钥', 2, 'terminal', 'bg-slate-700/15 text-slate-800 dark:text-slate-300', [
    ['private_key', '私钥 (Private Key PEM)', 'textarea', '-----BEGIN OPENSSH PRIVATE KEY-----'],
    ['public_key', '公钥 (Public Key)', 'textarea', 'ssh-ed25519 AAAA... user@example'],
    ['passphrase', '私钥口令 (Passphrase)', 'password', '私钥保护口令（可选）'],
    ['fingerprint', '密钥指纹 (SHA-256)', 'text', 'SHA256:example0000000000'],
  ]),
  builtin('crypto-wallet', '加密钱包', 2, 'wallet', 'bg-blue-600/15 text-blue-700 dark:text-blue-400', [
    ['wallet_name', '钱包名称', 'text', '示例冷钱包'],
    ['chain', '主网类型', 'text', 'Ethereum / Solana / Bitcoin'],
    ['address', '公开收款地址 (Public Address)', 'text', '0x0000...0000'],
    ['mnemonic', '助记词 (12/24 Seed Words)', 'textarea', '按顺序填写助记词，以空格分隔'],
    ['private_key', '钱包私钥 (Private Key)', 'password', '钱包私钥（请妥善保管）'],
  ]),
  builtin('reward-program', '奖励活动', 2, 'gift', 'bg-pink-500/15 text-pink-600 dark:text-pink-400', [
    ['program_name', '活动 / 品牌积分计划', 'text', '示例航空里程计划'],
    ['member_no', '卡号 / 会员兑换码', 'text', 'RP-00001234'],
    ['points', '当前积分余额', 'text', '12000'],
    ['expiry_date', '积分过期时间', 'text', '2026-12-31'],
    ['url', '兑换商城 URL', 'url', 'https://rewards.example.com'],
  ]),
  builtin('passport', '护照', 2, 'globe', 'bg-sky-600/15 text-sky-700 dark:text-sky-400', [
    ['passport_no', '护照号码', 'text', 'E00000000'],
    ['nationality', '国籍', 'text', '中国'],
    ['pinyin_name', '英文 / 拼音姓名', 'text', 'ZHANG SAN'],
    ['birth_date', '出生日期', 'text', '1990-01-01'],
    ['issue_place', '签发地点', 'text', '示例市'],
    ['expiry_date', '有效期至', 'text', '2032-01-01'],
  ]),
  builtin('wireless-router', '无线路由器', 2, 'wifi', 'bg-cyan-600/15 text-cyan-700 dark:text-cyan-400', [
    ['ssid', 'Wi-Fi 网络名称 (SSID)', 'text', 'Home-WiFi-5G'],
    ['wifi_password', 'Wi-Fi 接入密码', 'password', '输入 Wi-Fi 密码'],
    ['admin_ip', '管理后台 IP', 'text', '192.168.1.1'],
    ['admin_user', '后台管理用户名', 'text', 'admin'],
    ['admin_password', '后台管理密码', 'password', '输入后台管理密码'],
    ['security', '安全协议', 'text', 'WPA3-Personal'],
  ]),
  builtin('email-account', '电子邮件账户', 2, 'mail', 'bg-rose-600/15 text-rose-700 dark:text-rose-400', [
    ['email', '邮箱地址', 'text', 'name@example.com'],
    ['password', '登录密码 / 专用授权码', 'password', '输入邮箱密码或授权码'],
    ['imap_server', 'IMAP 收信服务器与端口', 'text', 'imap.example.com:993'],
    ['smtp_server', 'SMTP 发信服务器与端口', 'text', 'smtp.example.com:465'],
  ]),
  builtin('software-license', '软件许可', 2, 'check-circle-2', 'bg-blue-600/15 text-blue-700 dark:text-blue-400', [
    ['software_name', '软件产品名称', 'text', '示例专业版 2025'],
    ['license_key', '许可证密钥 / 序列号', 'textarea', 'XXXXX-XXXXX-XXXXX-XXXXX'],
    ['licensed_to', '授权对象 / 邮箱', 'text', 'name@example.com'],
    ['seats', '授权席位数量', 'text', '5'],
  ]),
  builtin('driver-license', '驾驶执照', 2, 'car', 'bg-fuchsia-500/15 text-fuchsia-600 dark:text-fuchsia-400', [
    ['license_no', '驾驶证号码', 'text', '18 位驾驶证号码'],
    ['holder', '持证人姓名', 'text', '张三'],
    ['vehicle_class', '准驾车型代号', 'text', 'C1'],
    ['first_issue', '初次领证日期', 'text', '2015-06-01'],
    ['valid_period', '有效期限', 'text', '2021-06-01 至 2031-06-01'],
  ]),
];

export const CUSTOM_TYPE_ICON = 'layers';
export const CUSTOM_TYPE_BADGE = 'bg-indigo-500/15 text-indigo-600 dark:text-indigo-400';
export const CUSTOM_TYPE_ID_PREFIX = 'ctype_';
export const DEFAULT_CUSTOM_TYPE_LABELS = ['网址/平台', '账号/ID', '登录密码'];

/** Built-in types followed by the custom types in creation order. */
export function getAllDesktopItemTypes(): ItemTypeDef[] {
  return [...VAULT_ITEM_TYPES, ...appState.customItemTypes];
}

export function findItemType(typeId: unknown): ItemTypeDef | undefined {
  if (typeof typeId !== 'string') return undefined;
  return getAllDesktopItemTypes().find((t) => t.id === typeId);
}

/** Splits the field-label answer at ASCII, full-width and enumeration commas. */
export function splitCustomFieldLabels(answer: string | null | undefined): string[] {
  if (answer == null || !answer.trim()) return [...DEFAULT_CUSTOM_TYPE_LABELS];
  return answer.split(/[,，、]+/).map((s) => s.trim()).filter(Boolean);
}

const PASSWORD_LABEL_RE = /密码|口令|密钥|pin|secret|key|pass/i;

function keyForLabel(label: string, idx: number, isPassword: boolean): string {
  const l = label.toLowerCase();
  const has = (...parts: string[]) => parts.some((p) => l.includes(p));
  if (idx === 0 && has('网', 'url', '地', '平')) return 'url';
  // A mail or phone label that is ambiguous stays positional rather than
  // falling through to the account rule (备用邮箱/手机 holds 用).
  if (has('邮', 'mail')) return has('手', 'phone') ? `field_${idx}` : 'email';
  if (has('手', '电', 'phone', 'mobile')) return has('邮') ? `field_${idx}` : 'phone';
  if (!isPassword && has('账', '用', '号', 'id', 'user')) return 'username';
  if (isPassword && idx <= 3) return 'password';
  return `field_${idx}`;
}

/**
 * Field definitions of a custom type. When two labels map to the same key the
 * later one falls back to its positional key field_{idx}, so no two fields of
 * one type share a stored value.
 */
export function buildCustomTypeFields(labels: readonly string[]): FieldDef[] {
  const used = new Set<string>();
  return labels.map((label, idx) => {
    const isPassword = PASSWORD_LABEL_RE.test(label);
    let key = keyForLabel(label, idx, isPassword);
    if (used.has(key)) key = `field_${idx}`;
    used.add(key);
    return { key, label, type: isPassword ? 'password' : 'text', placeholder: `请输入${label}` };
  });
}

/** A new custom type record; the column alternates with the count of all types. */
export function makeCustomItemType(title: string, labels: readonly string[], nowMs = Date.now()): ItemTypeDef {
  return {
    id: `${CUSTOM_TYPE_ID_PREFIX}${nowMs}`,
    title,
    icon: CUSTOM_TYPE_ICON,
    col: getAllDesktopItemTypes().length % 2 === 0 ? 1 : 2,
    badgeBg: CUSTOM_TYPE_BADGE,
    isCustom: true,
    fields: buildCustomTypeFields(labels),
  };
}
