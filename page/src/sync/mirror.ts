// Cloud-drive mirror rules without the DOM: drive labels, the current mirror
// path, the status line and what a save passes as its mirror.
import { desktopClientPrefs, getEffectiveSyncMode } from './session';

export const MIRROR_FILE_NAME = 'vault_items.json';

const LABEL_RULES: ReadonlyArray<{ lower?: string[]; typed?: string[]; label: string }> = [
  { lower: ['onedrive'], label: 'OneDrive 网盘' },
  { lower: ['iclouddrive', 'icloud'], label: 'iCloud 云盘' },
  { lower: ['nutstore'], typed: ['坚果云'], label: '坚果云网盘' },
  { lower: ['baidunetdisk'], typed: ['百度网盘'], label: '百度网盘' },
  { lower: ['aliyundrive'], typed: ['阿里云盘'], label: '阿里云盘' },
  { lower: ['dropbox'], label: 'Dropbox 网盘' },
  { lower: ['google drive', 'my drive'], label: 'Google Drive' },
  { lower: ['quark'], typed: ['夸克'], label: '夸克网盘' },
  { lower: ['wps'], label: 'WPS 云盘' },
];

/** A short display label for a mirror folder; the first matching rule wins. */
export function detectCloudDriveLabel(path: unknown): string {
  const typed = String(path ?? '');
  if (!typed.trim()) return '网盘镜像';
  const lower = typed.toLowerCase();
  for (const rule of LABEL_RULES) {
    if (rule.lower?.some((w) => lower.includes(w)) || rule.typed?.some((w) => typed.includes(w))) return rule.label;
  }
  if (typed.startsWith('\\\\')) return 'NAS 共享盘';
  return '网盘/目录镜像';
}

/** The path box of the settings dialog wins while it holds text (registered by the dialog). */
let pathBoxValue: () => string = () => '';
export function setMirrorPathBoxReader(read: () => string): void {
  pathBoxValue = read;
}

export function getDesktopMirrorPath(): string {
  return pathBoxValue().trim() || desktopClientPrefs.mirrorPath.trim();
}

/** What an ordinary save passes as mirrorPath: the mirror in cloud-drive mode with automatic mirroring on. */
export function mirrorPathForSave(): string | null {
  if (getEffectiveSyncMode() !== 'cloud_drive' || desktopClientPrefs.autoMirrorSync === false) return null;
  return getDesktopMirrorPath() || null;
}

export interface MirrorStatus {
  dirExists?: boolean;
  fileExists?: boolean;
  fileSize?: number;
  modifiedEpochMs?: number;
  conflictCopies?: string[];
}

export const MIRROR_TEXTS = {
  noPathSummary: '请选择或输入网盘同步目录以启用实时镜像保护',
  noPathTitle: '网盘 / 本地目录镜像同步（OneDrive / iCloud / 坚果云 / 百度网盘 / NAS）',
  title: (label: string) => `网盘 / 目录镜像同步 · 已识别为「${label}」`,
  statusFailed: '无法读取该目录状态，请检查路径权限',
};

export function mirrorSizeKb(bytes: unknown): string {
  return Math.max(0.1, (Number(bytes) || 0) / 1024).toFixed(1);
}

export function mirrorTimeText(ms: unknown): string {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '未知';
  return new Date(n).toLocaleString('zh-CN', { hour12: false });
}

/** The summary line under the path box and, for a manual check, the toast. */
export function mirrorStatusTexts(label: string, status: MirrorStatus): { summary: string; toast: string } {
  if (status.fileExists) {
    const kb = mirrorSizeKb(status.fileSize);
    return {
      summary: `✓ 已检测到 ${label} 加密库文件 · 体积 ${kb} KB · 最近更新 ${mirrorTimeText(status.modifiedEpochMs)}`,
      toast: `✅ ${label} 镜像文件校验正常 (${kb} KB)`,
    };
  }
  if (status.dirExists) {
    return {
      summary: `● 目录已就绪（${label}） · 尚无 vault_items.json，点击下方「本地同步到网盘目录」即可首次写入`,
      toast: `ℹ️ ${label} 目录可正常访问，可立即执行首次同步写入`,
    };
  }
  return { summary: `○ 目录将在首次同步写入时自动创建（${label}）`, toast: '' };
}

type Rec = Record<string, unknown>;

/** What a merge brought in, by item: added, changed and removed (trashed records count as changed). */
export function summarizeMerge(local: { items: unknown[] }, merged: { items: unknown[] }): { added: number; updated: number; removed: number } {
  const live = (items: unknown[]) =>
    new Map((items as Rec[]).filter((r) => r && typeof r === 'object' && !r.tombstone).map((r) => [String(r.id), r]));
  const before = live(local.items);
  const after = live(merged.items);
  let added = 0, updated = 0, removed = 0;
  for (const [id, rec] of after) {
    const old = before.get(id);
    if (!old) added++;
    else if (old.updatedAt !== rec.updatedAt) updated++;
  }
  for (const id of before.keys()) if (!after.has(id)) removed++;
  return { added, updated, removed };
}

/** "新增 2 条 · 更新 1 条", or a note that only presets or categories changed. */
export function mergeSummaryText(s: { added: number; updated: number; removed: number }): string {
  const parts = [
    s.added ? `新增 ${s.added} 条` : '',
    s.updated ? `更新 ${s.updated} 条` : '',
    s.removed ? `删除 ${s.removed} 条` : '',
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : '分类或常用身份有更新';
}
