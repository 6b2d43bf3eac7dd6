// The export dialog: save now, plain JSON and CSV exports, the encrypted package
// and the emergency card (downloaded, and printable through the window's print dialog).
import { tessaryCore } from '../app/core';
import { hasHost, hostWindow, invoke } from '../app/host';
import { buildDesktopVaultDocument } from '../vault/mapping';
import { appState, formatDisplayTime } from '../vault/model';
import { isVaultUnlocked, persistState } from '../vault/persistence';
import { saveToDefaultDirNow } from '../vault/vault-actions';
import { showAppNotice, showAppPrompt } from '../util/dialogs';
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { showToast } from '../util/toast';
import {
  EXPORT_FILE_NAMES, EXPORT_TYPES, buildCsvExport, buildEmergencyCardHtml, buildJsonBackup, isPackagePasswordLongEnough,
  packageDocument, recoveryFingerprint, type ExportSource,
} from './export-rules';
import { offerDownload, saveExportThroughHost } from './files';

const MODAL_ID = 'exportModal';
const PRINT_HOST_ID = 'emergencyCardPrint';
// On screen the holder stays hidden; on paper it is all there is, on white whatever the theme.
const PRINT_ONLY_CARD_CSS = `#${PRINT_HOST_ID}{display:none}
@media print{html,body{height:auto!important;overflow:visible!important;background:#fff!important}
body>*:not(#${PRINT_HOST_ID}){display:none!important}#${PRINT_HOST_ID}{display:block}}`;

export const EXPORT_TEXTS = {
  locked: '⚠️ 请先解锁保险库，再导出数据',
  shortPassword: '⚠️ 加密口令长度至少需要 6 位字符',
  cardDone: '🖨️ 紧急恢复卡 (Emergency Kit) 已生成并下载，可直接打印保管！',
  printFailed: '⚠️ 打印紧急恢复卡失败：',
  packagePrompt: {
    title: '加密导出 .tqvault 密文备份包',
    subtitle: 'PBKDF2 (600,000次) + AES-256-GCM 零知识封装',
    label: '🔐 请设定用于加密本次 .tqvault 备份包的独立传输主口令（至少 6 位字符）：',
    placeholder: '输入至少 6 位加密口令...',
  },
} as const;

function section(title: string, sub: string, button: string): string {
  return `<div class="rounded-xl border theme-border p-3 flex items-center gap-3">
    <div class="flex-1 min-w-0"><div class="text-sm font-semibold">${title}</div><div class="text-[11px] theme-text-muted">${sub}</div></div>${button}</div>`;
}
const actionBtn = (action: string, label: string, cls = 'bg-blue-600 hover:bg-blue-700 text-white') =>
  `<button type="button" data-action="${action}" class="shrink-0 px-3 py-1.5 rounded-lg text-xs font-medium ${cls}">${label}</button>`;

function modalMarkup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:390">
  <div class="theme-modal theme-text w-[560px] max-w-[96vw] rounded-2xl border theme-border shadow-2xl" role="dialog" aria-modal="true" aria-labelledby="exportTitle">
    <div class="flex items-center gap-2 px-5 pt-4 pb-3 border-b theme-border">
      <span class="w-8 h-8 rounded-lg bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 flex items-center justify-center">${iconHtml('download')}</span>
      <h3 id="exportTitle" class="flex-1 font-bold text-sm">保管库数据导出与保存</h3>
      <button type="button" data-action="export-close" class="p-1 rounded-md theme-subtle-hover theme-text-muted" title="关闭">${iconHtml('x')}</button>
    </div>
    <div class="px-5 py-4 space-y-2.5">
      <div class="rounded-xl border theme-border p-3 space-y-2">
        <div class="flex items-center gap-3"><div class="flex-1 text-sm font-semibold">保存到当前 EXE 默认文件夹</div>${actionBtn('export-save-now', '立即保存', 'bg-emerald-600 hover:bg-emerald-700 text-white')}</div>
        <div class="flex items-center gap-2 text-[11px]"><code id="exportVaultPath" class="flex-1 truncate theme-text-muted"></code>
          <button type="button" data-action="export-open-folder" class="px-2 py-1 rounded-md theme-subtle theme-subtle-hover">📂 打开文件夹</button></div>
      </div>
      ${section('导出 Bitwarden &amp; 砚舟标准 JSON 备份', '明文 JSON，含全部条目、分类、自定义类型与常用身份', actionBtn('export-json', '导出 JSON'))}
      ${section('导出通用 CSV 表格 (Excel 兼容)', 'UTF-8 带 BOM，每个条目一行', actionBtn('export-csv', '导出 CSV'))}
      <div class="grid grid-cols-2 gap-2.5">
        <div class="rounded-xl border theme-border p-3 space-y-2"><div class="text-sm font-semibold">加密备份包 (.tqvault)</div>
          <div class="text-[11px] theme-text-muted">独立口令加密，任意客户端可导入</div>${actionBtn('export-tqvault', '导出密文包', 'bg-indigo-600 hover:bg-indigo-700 text-white')}</div>
        <div class="rounded-xl border theme-border p-3 space-y-2"><div class="text-sm font-semibold">紧急恢复卡 (Emergency Kit)</div>
          <div class="text-[11px] theme-text-muted">不含任何机密，打印后手写保管</div>
          <div class="flex gap-2">${actionBtn('export-card', '生成恢复卡', 'bg-rose-600 hover:bg-rose-700 text-white')}${actionBtn('export-card-print', '🖨️ 打印', 'border theme-border-strong theme-subtle-hover')}</div></div>
      </div>
    </div>
    <div class="flex items-center gap-2 px-5 py-3 border-t theme-border">
      <div class="flex-1 text-[11px] theme-text-muted">离线零知识安全保障 · 导出文件请妥善保管在私密介质中</div>
      <button type="button" data-action="export-close" class="px-4 py-2 rounded-xl text-sm border theme-border-strong theme-subtle-hover">关闭</button>
    </div>
  </div>
</div>`;
}

function exportSource(): ExportSource {
  return {
    items: appState.vaultItems,
    categories: appState.customVaults,
    customItemTypes: appState.customItemTypes,
    identityPresets: appState.identityPresets,
  };
}

function ensureUnlocked(): boolean {
  if (isVaultUnlocked()) return true;
  showToast(EXPORT_TEXTS.locked);
  return false;
}

export function openVaultExportModal(): void {
  if (!ensureUnlocked()) return;
  const modal = ensureModalRoot(MODAL_ID, modalMarkup, { click: onClick, keydown: (ev) => ev.key === 'Escape' && closeVaultExportModal() });
  byId('exportVaultPath')!.textContent = persistState.storagePath;
  modal.classList.remove('hidden');
}

export function closeVaultExportModal(): void {
  byId(MODAL_ID)?.classList.add('hidden');
}

export function openLocalStorageDir(): void {
  if (!hasHost()) return;
  invoke('open_system_folder', { path: persistState.dataDir || null }).catch(() => undefined);
}

export async function exportVaultData(format: 'json' | 'csv' = 'json'): Promise<void> {
  if (!ensureUnlocked()) return;
  const now = new Date();
  const src = exportSource();
  const isCsv = format === 'csv';
  const filename = isCsv ? EXPORT_FILE_NAMES.csv(now) : EXPORT_FILE_NAMES.json(now);
  const content = isCsv ? buildCsvExport(src) : buildJsonBackup(src, now.toISOString());
  const savedPath = await saveExportThroughHost(filename, content);
  offerDownload(filename, content, isCsv ? EXPORT_TYPES.csv : EXPORT_TYPES.json);
  showAppNotice({
    title: '数据导出成功',
    subtitle: '本地备份与格式导出完成',
    mainText: escapeHtml(savedPath ? '数据已安全导出并落盘至当前 EXE 的导出目录，同时已触发系统下载。' : `已生成 ${filename} 导出文件，并已触发浏览器下载保存。`),
    details: [
      { label: '导出格式', value: isCsv ? 'CSV 备份文件' : 'JSON 备份文件' },
      { label: '凭据数量', value: `${src.items.length} 个条目` },
      savedPath ? { label: '落盘路径', value: savedPath } : { label: '生成文件名', value: filename },
    ],
    securityTip: '导出的凭据文件包含敏感机密，请妥善保存在安全的存储介质中。',
    ...(hasHost() ? { actionBtnText: '打开所在文件夹', onAction: () => invoke('open_system_folder', { path: null }).catch(() => undefined) } : {}),
  });
}

let packageBusy = false;

export async function exportEncryptedTqvault(): Promise<void> {
  if (!ensureUnlocked() || packageBusy) return;
  const password = await showAppPrompt({ ...EXPORT_TEXTS.packagePrompt, isPassword: true });
  if (password === null) return;
  if (!isPackagePasswordLongEnough(password)) {
    showToast(EXPORT_TEXTS.shortPassword);
    return;
  }
  packageBusy = true;
  const now = new Date();
  const filename = EXPORT_FILE_NAMES.tqvault(now);
  const count = appState.vaultItems.length;
  let content: string;
  try {
    const envelope = await tessaryCore().encryptJson(packageDocument(buildDesktopVaultDocument(), now.toISOString()), password);
    content = JSON.stringify(envelope, null, 2);
  } catch (err) {
    showAppNotice({ title: '导出失败', subtitle: '加密导出失败', mainText: escapeHtml(`加密导出失败：${err instanceof Error ? err.message : String(err)}`) });
    return;
  } finally {
    packageBusy = false;
  }
  await saveExportThroughHost(filename, content);
  offerDownload(filename, content, EXPORT_TYPES.tqvault);
  showAppNotice({
    title: 'AES-256-GCM 密文备份包已生成',
    subtitle: '零知识端对端强加密归档 (.tqvault)',
    mainText: escapeHtml(`您的全部 ${count} 条敏感凭据已通过 PBKDF2 (600,000 次迭代) + AES-256-GCM 加密封装。`),
    details: [
      { label: '密文文件', value: filename },
      { label: '加密算法', value: 'AES-256-GCM + 96-bit IV' },
      { label: '密钥派生', value: 'PBKDF2-HMAC-SHA256 (600,000 次)' },
    ],
    securityTip: '请牢记您刚才输入的传输主口令，丢失后任何人均无法解密还原该备份包。',
  });
}

/** Cards are drawn with a fresh fingerprint each; the last one is what "print" prints. */
let lastCardHtml = '';

function newEmergencyCard(): string {
  const now = new Date();
  lastCardHtml = buildEmergencyCardHtml({
    fingerprint: recoveryFingerprint(),
    timeText: formatDisplayTime(now),
    categoryCount: appState.customVaults.length,
    itemCount: appState.vaultItems.length,
  });
  return lastCardHtml;
}

export function exportEmergencyKitHtml(): void {
  if (!ensureUnlocked()) return;
  offerDownload(EXPORT_FILE_NAMES.card(new Date()), newEmergencyCard(), EXPORT_TYPES.html);
  showToast(EXPORT_TEXTS.cardDone);
}

/**
 * Prints the card through the window's print dialog (which can also print to a PDF
 * file). The card is shown alone while printing: the page's own print rules hide
 * everything else, the card keeps its styles inside a shadow root. The window prints
 * through its host (WebKit ignores window.print() in a view under automation) and
 * answers once the pages are drawn; elsewhere the browser's own print() does it.
 */
export function printEmergencyKit(): void {
  if (!ensureUnlocked()) return;
  const html = lastCardHtml || newEmergencyCard();
  byId(PRINT_HOST_ID)?.remove();
  const holder = document.createElement('div');
  holder.id = PRINT_HOST_ID;
  const shadow = holder.attachShadow({ mode: 'open' });
  const doc = new DOMParser().parseFromString(html, 'text/html');
  shadow.innerHTML = `${[...doc.head.querySelectorAll('style')].map((s) => s.outerHTML).join('')}${doc.body.innerHTML}`;
  document.body.appendChild(holder);
  document.getElementById(`${PRINT_HOST_ID}-style`)?.remove();
  const style = document.createElement('style');
  style.id = `${PRINT_HOST_ID}-style`;
  style.textContent = PRINT_ONLY_CARD_CSS;
  document.head.appendChild(style);
  const cleanUp = () => {
    holder.remove();
    style.remove();
    window.removeEventListener('afterprint', cleanUp);
  };
  const hostPrint = hostWindow()?.print;
  if (hostPrint) {
    hostPrint()
      .catch((err: unknown) => showToast(`${EXPORT_TEXTS.printFailed}${err instanceof Error ? err.message : String(err)}`))
      .finally(cleanUp);
    return;
  }
  window.addEventListener('afterprint', cleanUp);
  window.print();
}

/** Cold-backup buttons elsewhere name the format they want. */
export function exportVaultBackup(format: string): Promise<void> {
  if (format === 'tqvault' || format === 'encrypted') return exportEncryptedTqvault();
  return exportVaultData(format === 'csv' ? 'csv' : 'json');
}

function onClick(ev: MouseEvent): void {
  const action = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]')?.dataset.action;
  switch (action) {
    case 'export-close': return closeVaultExportModal();
    case 'export-save-now': return void saveToDefaultDirNow();
    case 'export-open-folder': return openLocalStorageDir();
    case 'export-json': return void exportVaultData('json');
    case 'export-csv': return void exportVaultData('csv');
    case 'export-tqvault': return void exportEncryptedTqvault();
    case 'export-card': return exportEmergencyKitHtml();
    case 'export-card-print': return printEmergencyKit();
  }
}
