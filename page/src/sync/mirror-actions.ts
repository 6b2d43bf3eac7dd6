// The cloud-drive mirror: choosing its folder, pushing to it, pulling from it
// (always a merge), and merging what other machines leave there while the
// vault is open: the host watches the folder and tells the page.
import { tessaryCore, type VaultDocument } from '../app/core';
import { hasHost, invoke, onHostEvent } from '../app/host';
import { renderVaultViews } from '../app/vault-views';
import { runTitlebarAction } from '../app/titlebar';
import { showAppConfirm, showAppPrompt } from '../util/dialogs';
import { escapeHtml } from '../util/escape';
import { showToast } from '../util/toast';
import { appState } from '../vault/model';
import { applyDesktopVaultDocument, buildDesktopVaultDocument } from '../vault/mapping';
import {
  isUntouchedDemoSet,
  isVaultUnlocked,
  persistDesktopVaultStrict,
  persistHooks,
  persistState,
  persistVaultItemsToExeDir,
} from '../vault/persistence';
import { onVaultUnlocked } from '../vault/unlock-gate';
import { desktopClientPrefs, getEffectiveSyncMode, onSyncUiRefresh, persistDesktopClientSessionToExeDir, refreshDesktopCloudUI } from './session';
import { setEffectiveSyncMode } from './mode-actions';
import {
  detectCloudDriveLabel,
  getDesktopMirrorPath,
  MIRROR_TEXTS,
  mirrorPathForSave,
  mirrorStatusTexts,
  mergeSummaryText,
  summarizeMerge,
  type MirrorStatus,
} from './mirror';

export const MIRROR_TOASTS = {
  autoOn: '⚡ 已开启保存后自动同步写入网盘目录',
  autoOff: '⏸️ 已改为手动同步至网盘目录',
  applied: (label: string) => `📂 已选用 ${label} 同步目录并启用网盘镜像模式`,
  picked: (label: string, path: string) => `📂 已选定镜像目录（${label}）：${path}`,
  browsed: (path: string) => `📂 已填入默认备份镜像目录：${path}`,
  noFolder: '⚠️ 请先选择网盘或本地镜像目录',
  pushLocked: '🔒 请先解锁密码保险库后再同步到网盘/镜像目录',
  pushNoPath: '⚠️ 请先选择或填写网盘/本地镜像目录路径',
  pushed: (label: string, path: string) => `📤 已同步写入 ${label}：${path}`,
  pushFailed: (msg: string) => `❌ 同步到镜像目录失败：${msg}`,
  pullLocked: '🔒 请先解锁密码保险库后再从网盘/镜像目录恢复',
  pullNoPath: '⚠️ 请先选择包含 vault_items.json 的网盘或镜像目录',
  notFound: '⚠️ 该网盘/镜像目录下未找到有效的加密备份文件 vault_items.json',
  pulled: (label: string, n: number) => `📥 已从 ${label} 同步合并（共 ${n} 条凭据）`,
  pullFailed: (msg: string) => `❌ 读取或解密镜像目录失败：${msg}`,
  autoMerged: (label: string, what: string) => `📥 已自动合并${label}中的更新：${what}`,
  undecryptable: (label: string) => `⚠️ ${label}中的镜像文件已被其他设备更新，但无法用当前主口令解密，未自动合并（可在同步设置中手动合并）`,
  copyUndecryptable: (name: string) => `⚠️ 冲突副本「${name}」无法用当前主口令解密，未合并`,
  copiesMerged: (n: number, what: string) => `📥 已合并 ${n} 个网盘冲突副本：${what}`,
  copiesRemoved: (n: number) => `🧹 已删除 ${n} 个已合并的冲突副本`,
  copyRemoveFailed: (msg: string) => `⚠️ ${msg}`,
};

export interface DetectedDrive {
  provider: string;
  baseDir: string;
  recommendedSyncDir: string;
  hasVaultFile: boolean;
}

/** What the drive panel shows; drawn by the settings dialog. */
export const mirrorView = {
  summary: MIRROR_TEXTS.noPathSummary,
  title: MIRROR_TEXTS.noPathTitle,
  /** null: the row is hidden. */
  drives: null as DetectedDrive[] | null,
};

/** The settings dialog's parts the mirror operations touch. */
export const mirrorViewHooks = {
  redraw: () => {},
  writePathBox: (_path: string) => {},
  focusPathBox: () => {},
  showDrivePanel: () => {},
};

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err ?? ''));
const isBlankMirrorText = (text: unknown) => typeof text !== 'string' || !text.trim() || text.trim() === '[]';

// ---- settings ------------------------------------------------------------------------

export function saveDesktopMirrorPath(value: unknown, activate: boolean): void {
  const path = String(value ?? '').trim();
  desktopClientPrefs.mirrorPath = path;
  mirrorViewHooks.writePathBox(path);
  if (path && activate) setEffectiveSyncMode('cloud_drive', { silent: true });
  else void persistDesktopClientSessionToExeDir();
  void refreshDesktopMirrorStatus(false);
  refreshDesktopCloudUI();
}

export function toggleDesktopAutoMirrorSync(checked: boolean): void {
  desktopClientPrefs.autoMirrorSync = !!checked;
  void persistDesktopClientSessionToExeDir();
  refreshDesktopCloudUI();
  showToast(checked ? MIRROR_TOASTS.autoOn : MIRROR_TOASTS.autoOff);
}

export async function loadDetectedCloudDrives(): Promise<void> {
  if (!hasHost()) {
    mirrorView.drives = null;
    return mirrorViewHooks.redraw();
  }
  try {
    const list = await invoke<unknown>('detect_cloud_drive_dirs');
    mirrorView.drives = Array.isArray(list) && list.length ? (list as DetectedDrive[]) : null;
  } catch {
    mirrorView.drives = null;
  }
  mirrorViewHooks.redraw();
}

export function applyDetectedCloudDrive(dir: unknown): void {
  const path = String(dir ?? '').trim();
  if (!path) return;
  saveDesktopMirrorPath(path, true);
  void loadDetectedCloudDrives();
  showToast(MIRROR_TOASTS.applied(detectCloudDriveLabel(path)));
}

/** The default folder under the data folder, without activating the mirror. */
export function browseMirrorFolder(): void {
  const dataDir = persistState.dataDir || '.\\data';
  const separator = dataDir.includes('/') ? '/' : '\\';
  const path = `${dataDir.replace(/[\\/]+$/, '')}${separator}backup_mirror`;
  saveDesktopMirrorPath(path, false);
  showToast(MIRROR_TOASTS.browsed(path));
}

/** The system folder chooser; the chosen path, or '' when cancelled or unavailable. */
export async function pickMirrorFolderNative(): Promise<string> {
  if (!hasHost()) {
    browseMirrorFolder();
    return '';
  }
  let chosen: unknown;
  try {
    chosen = await invoke<string | null>('pick_sync_folder', { initialDir: getDesktopMirrorPath() });
  } catch {
    browseMirrorFolder();
    return '';
  }
  const path = String(chosen ?? '').trim();
  if (!path) return '';
  saveDesktopMirrorPath(path, true);
  void loadDetectedCloudDrives();
  showToast(MIRROR_TOASTS.picked(detectCloudDriveLabel(path), path));
  return path;
}

export async function openDesktopMirrorFolder(): Promise<void> {
  const path = getDesktopMirrorPath();
  if (!path) return showToast(MIRROR_TOASTS.noFolder);
  await invoke('open_system_folder', { path }).catch(() => undefined);
}

export async function refreshDesktopMirrorStatus(manual: boolean): Promise<void> {
  const path = getDesktopMirrorPath();
  if (!path) {
    mirrorView.summary = MIRROR_TEXTS.noPathSummary;
    mirrorView.title = MIRROR_TEXTS.noPathTitle;
    return mirrorViewHooks.redraw();
  }
  const label = detectCloudDriveLabel(path);
  mirrorView.title = MIRROR_TEXTS.title(label);
  if (!hasHost()) return mirrorViewHooks.redraw();
  try {
    const status = await invoke<MirrorStatus>('inspect_mirror_vault_file', { path });
    const texts = mirrorStatusTexts(label, status ?? {});
    mirrorView.summary = texts.summary;
    if (manual && texts.toast) showToast(texts.toast);
  } catch {
    mirrorView.summary = MIRROR_TEXTS.statusFailed;
  }
  mirrorViewHooks.redraw();
}

// ---- push and pull ---------------------------------------------------------------------

/** Writes the vault into the mirror now; the local file gets the identical text. */
export async function syncLocalToMirrorFolder(activate = true): Promise<void> {
  if (!isVaultUnlocked()) return showToast(MIRROR_TOASTS.pushLocked);
  let path = getDesktopMirrorPath();
  if (!path) path = await pickMirrorFolderNative();
  if (!path) return showToast(MIRROR_TOASTS.pushNoPath);
  saveDesktopMirrorPath(path, activate);
  if (activate) {
    setEffectiveSyncMode('cloud_drive', { silent: true });
    mirrorViewHooks.showDrivePanel();
  }
  if (!hasHost()) return runTitlebarAction('export-encrypted-backup');
  try {
    // Through the save chain, so it lands after every save asked for before it.
    await persistDesktopVaultStrict({ mirrorPath: path });
    await refreshDesktopMirrorStatus(false);
    refreshDesktopCloudUI();
    showToast(MIRROR_TOASTS.pushed(detectCloudDriveLabel(path), path));
  } catch (err) {
    showToast(MIRROR_TOASTS.pushFailed(errorText(err)));
  }
}

async function askMirrorPassword(): Promise<string | null> {
  const answer = await showAppPrompt({
    title: '输入网盘镜像备份的主口令',
    subtitle: '该镜像文件使用的主口令与当前口令不同',
    label: '🔐 请输入加密该镜像文件时的主口令：',
    isPassword: true,
    placeholder: '镜像文件的主口令',
  });
  return answer == null || !answer.trim() ? null : answer.trim();
}

/** Reads the mirror and merges it into the vault after the user confirms; never replaces. */
export async function syncMirrorFolderToLocal(): Promise<void> {
  if (!isVaultUnlocked()) return showToast(MIRROR_TOASTS.pullLocked);
  let path = getDesktopMirrorPath();
  if (!path) path = await pickMirrorFolderNative();
  if (!path) return showToast(MIRROR_TOASTS.pullNoPath);
  if (!hasHost()) return runTitlebarAction('open-import');
  const label = detectCloudDriveLabel(path);
  const core = tessaryCore();
  try {
    // A missing file must not read as the host's sample items.
    const status = await invoke<MirrorStatus>('inspect_mirror_vault_file', { path });
    if (!status?.fileExists) return showToast(MIRROR_TOASTS.notFound);
    const text = await invoke<string | null>('load_local_vault_json', { customPath: path });
    if (isBlankMirrorText(text)) return showToast(MIRROR_TOASTS.notFound);
    const parsed: unknown = JSON.parse(String(text));
    let incoming: VaultDocument;
    if (core.isEnvelope(parsed)) {
      let plain: unknown;
      try {
        plain = await core.decryptJson(parsed as object, persistState.desktopMasterPass);
      } catch {
        const other = await askMirrorPassword();
        if (other == null) return;
        plain = await core.decryptJson(parsed as object, other);
      }
      incoming = core.readVaultDocument(plain);
    } else {
      if (Array.isArray(parsed) && isUntouchedDemoSet(parsed)) return showToast(MIRROR_TOASTS.notFound);
      incoming = core.readVaultDocument(parsed);
    }
    const count = core.visible(incoming.items).length;
    const ok = await showAppConfirm({
      title: '网盘 / 镜像目录同步到本地',
      subtitle: `已在 ${label} 读取到 ${count} 条凭据`,
      message: escapeHtml('点击「双向合并到本机」可保留本机与网盘镜像目录双方的最新修改；合并后自动设为网盘镜像模式。'),
      confirmText: '双向合并到本机',
    });
    if (!ok) return;
    if (!isVaultUnlocked()) return showToast(MIRROR_TOASTS.pullLocked);
    applyDesktopVaultDocument(core.mergeVaultDocuments(buildDesktopVaultDocument(), incoming));
    setEffectiveSyncMode('cloud_drive', { silent: true });
    await persistDesktopVaultStrict();
    if (appState.currentAppMode === 'vault') renderVaultViews();
    void refreshDesktopMirrorStatus(false);
    showToast(MIRROR_TOASTS.pulled(label, appState.vaultItems.length));
  } catch (err) {
    showToast(MIRROR_TOASTS.pullFailed(errorText(err)));
  }
}

// ---- what other machines leave in the mirror folder --------------------------------------

type MergeOutcome = { kind: 'merged'; what: string } | { kind: 'same' | 'unreadable' | 'undecryptable' | 'locked' };

function sameAsOurLastWrite(envelope: Record<string, unknown>): boolean {
  const ours = persistState.desktopPendingEnvelope as Record<string, unknown> | null;
  return !!ours && typeof ours.ciphertext === 'string' && ours.ciphertext === envelope.ciphertext;
}

/**
 * Merges one file of the mirror folder (the mirror itself or a conflict copy) into
 * the open vault when it opens with the master password. Nothing is ever replaced.
 */
async function mergeMirrorFile(file: string, isCopy: boolean): Promise<MergeOutcome> {
  const core = tessaryCore();
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(await invoke<string>('load_local_vault_json', { customPath: file })));
  } catch {
    return { kind: 'unreadable' };
  }
  if (!core.isEnvelope(parsed)) return { kind: 'unreadable' };
  const envelope = parsed as Record<string, unknown>;
  if (!isCopy && sameAsOurLastWrite(envelope)) return { kind: 'same' };
  let incoming: VaultDocument;
  try {
    incoming = core.readVaultDocument(await core.decryptJson(envelope, persistState.desktopMasterPass));
  } catch {
    return isVaultUnlocked() ? { kind: 'undecryptable' } : { kind: 'locked' };
  }
  if (!isVaultUnlocked()) return { kind: 'locked' };
  const first = buildDesktopVaultDocument();
  const merged = core.mergeVaultDocuments(first, incoming);
  const [localPrint, mergedPrint, incomingPrint] = await Promise.all([first, merged, incoming].map((d) => core.fingerprint(d)));
  if (!isVaultUnlocked()) return { kind: 'locked' };
  if (mergedPrint === localPrint) {
    // Nothing new here; the mirror may still lack what this machine has.
    if (!isCopy && incomingPrint !== mergedPrint && mirrorPathForSave()) await persistVaultItemsToExeDir();
    return { kind: 'same' };
  }
  // Built again: the user may have saved an edit while the fingerprints were taken.
  // From here to the apply nothing waits, so no edit can slip in between.
  const local = buildDesktopVaultDocument();
  const result = core.mergeVaultDocuments(local, incoming);
  const what = mergeSummaryText(summarizeMerge(local, result));
  applyDesktopVaultDocument(result);
  await persistVaultItemsToExeDir();
  if (appState.currentAppMode === 'vault') renderVaultViews();
  return { kind: 'merged', what };
}

const offeredCopies = new Set<string>();

async function mergeConflictCopies(dir: string, names: string[], label: string): Promise<void> {
  const merged: string[] = [];
  const whats: string[] = [];
  for (const name of names) {
    if (offeredCopies.has(name)) continue;
    const outcome = await mergeMirrorFile(`${dir}/${name}`, true);
    if (outcome.kind === 'locked') return;
    if (outcome.kind === 'undecryptable' || outcome.kind === 'unreadable') {
      // A copy another machine already removed reads as unreadable: nothing to say.
      offeredCopies.add(name);
      if (outcome.kind === 'undecryptable') showToast(MIRROR_TOASTS.copyUndecryptable(name));
      continue;
    }
    merged.push(name);
    if (outcome.kind === 'merged') whats.push(outcome.what);
  }
  if (!merged.length) return;
  if (whats.length) showToast(MIRROR_TOASTS.copiesMerged(merged.length, whats.join('；')));
  for (const name of merged) offeredCopies.add(name);
  const remove = await showAppConfirm({
    title: '清理网盘冲突副本',
    subtitle: `${label}中有 ${merged.length} 个冲突副本，内容已合并到本机`,
    message: `网盘客户端在多台设备同时写入时留下了这些副本，其中的凭据已全部合并进保险库：<br>${merged.map((n) => `<code>${escapeHtml(n)}</code>`).join('<br>')}`,
    confirmText: '删除已合并的副本',
    cancelText: '保留',
  });
  if (!remove) return;
  let removed = 0;
  for (const name of merged) {
    try {
      await invoke('remove_mirror_conflict_copy', { path: getDesktopMirrorPath(), name });
      removed++;
    } catch (err) {
      showToast(MIRROR_TOASTS.copyRemoveFailed(errorText(err)));
    }
  }
  if (removed) showToast(MIRROR_TOASTS.copiesRemoved(removed));
}

async function mergeFromMirrorFolder(): Promise<void> {
  if (!hasHost() || getEffectiveSyncMode() !== 'cloud_drive' || !isVaultUnlocked()) return;
  const path = getDesktopMirrorPath();
  if (!path) return;
  void updateMirrorWatch();
  const label = detectCloudDriveLabel(path);
  let status: MirrorStatus & { vaultFile?: string; targetDir?: string };
  try {
    status = await invoke('inspect_mirror_vault_file', { path });
  } catch {
    return;
  }
  if (status?.fileExists && status.vaultFile) {
    const outcome = await mergeMirrorFile(status.vaultFile, false);
    if (outcome.kind === 'merged') showToast(MIRROR_TOASTS.autoMerged(label, outcome.what));
    else if (outcome.kind === 'undecryptable') showToast(MIRROR_TOASTS.undecryptable(label));
  }
  const copies = (status?.conflictCopies ?? []).filter((n) => !offeredCopies.has(n));
  if (copies.length && status.targetDir) await mergeConflictCopies(status.targetDir, copies, label);
}

// One merge at a time; a change reported meanwhile runs one more afterwards.
let merging: Promise<void> | null = null;
let mergeAgain = false;
export function scheduleMirrorMerge(): Promise<void> {
  if (merging) {
    mergeAgain = true;
    return merging;
  }
  merging = (async () => {
    do {
      mergeAgain = false;
      try {
        await mergeFromMirrorFolder();
      } catch (err) {
        console.error(err);
      }
    } while (mergeAgain);
    merging = null;
  })();
  return merging;
}

// ---- the watch ---------------------------------------------------------------------------

let watchedPath: string | null = null;
let watching = false;

/** Watches the mirror folder while the mirror is in force; stops otherwise. */
export async function updateMirrorWatch(): Promise<void> {
  if (!hasHost()) return;
  const want = getEffectiveSyncMode() === 'cloud_drive' ? desktopClientPrefs.mirrorPath.trim() : '';
  if (want === watchedPath && (watching || !want)) return;
  watchedPath = want;
  try {
    const reply = await invoke<{ watching?: boolean; conflictCopies?: string[] }>('watch_mirror_folder', { path: want });
    watching = !!reply?.watching;
    if (watching && reply.conflictCopies?.length) void scheduleMirrorMerge();
  } catch {
    watching = false;
  }
}

export interface MirrorChanged {
  fileChanged?: boolean;
  conflictCopies?: string[];
}

/** Wires the mirror into saves, the unlock and the host's folder watch. */
export function mountMirrorSync(): void {
  persistHooks.mirrorPathForSave = mirrorPathForSave;
  onSyncUiRefresh(() => void updateMirrorWatch());
  onVaultUnlocked(() => void scheduleMirrorMerge());
  onHostEvent<MirrorChanged>('mirror.changed', (data) => {
    if (data?.fileChanged || data?.conflictCopies?.length) void scheduleMirrorMerge();
  });
}
