// The import dialog: file choice or drop, the preview with duplicates marked
// (windowed, so 10,000 rows scroll as freely as the list) and the import itself.
import { markItemsChanged } from '../vault/changes';
import { tessaryCore } from '../app/core';
import { holdAuditUntil } from '../audit/view';
import { renderIdentityCount } from '../app/titlebar';
import { renderVaultViews, renderVaultViewsInFrames } from '../app/vault-views';
import { autoAbsorbDesktopIdentitiesInSlices } from '../presets/absorb';
import { mergeDesktopIdentityPresets } from '../presets/presets';
import { persistDesktopIdentityPresets } from '../presets/identity-actions';
import { desktopRecordsToPresets } from '../vault/mapping';
import { appState, nowDisplayTime, type DesktopItem } from '../vault/model';
import { isVaultUnlocked, persistDesktopVaultStrict } from '../vault/persistence';
import { showAppNotice, showAppPrompt } from '../util/dialogs';
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { showToast } from '../util/toast';
import { afterNextPaint, forEachInSlices, nextTask } from '../util/tasks';
import {
  IMPORT_LIMITS, IMPORT_PROGRESS, IMPORT_TEXTS, ImportFileError, addToDuplicateIndex, applySelectAll, applySkipDuplicates,
  chosenRows, csvOutcome, decodeImportBytes, emptyDuplicateIndex, importSourceOf,
  isDimmed, jsonContents, jsonRowsFromRecords, keepassRowsFromText, markDuplicateRow, previewCounts, vaultAccountsOf,
  type PreviewRow,
} from './import-rules';
import { readInWorker, type WorkerRead } from './import-reader';
import { buildImportedItem, fallbackImportVault, type ImportContext } from './import-items';

const MODAL_ID = 'importModal';
const ROW_HEIGHT = 36;
const OVERSCAN = 8;
const MASK = '••••••••';
const ACCEPT = '.csv,.json,.tqvault,.xml,text/csv,application/json,text/xml,application/xml';

const state = {
  rows: [] as PreviewRow[],
  skipDuplicates: true,
  reveal: false,
  busy: false,
  /** Bumped by each open and file, so a slow read of an earlier file never fills a newer preview. */
  generation: 0,
};

function modalMarkup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:390">
  <div class="theme-modal theme-text w-[920px] max-w-[96vw] max-h-[92vh] flex flex-col rounded-2xl border theme-border shadow-2xl" role="dialog" aria-modal="true" aria-labelledby="importTitle">
    <div class="flex items-center gap-2 px-5 pt-4 pb-3 border-b theme-border">
      <span class="w-8 h-8 rounded-lg bg-blue-500/15 text-blue-600 dark:text-blue-400 flex items-center justify-center">${iconHtml('file-up')}</span>
      <h3 id="importTitle" class="flex-1 font-bold text-sm">${escapeHtml(IMPORT_TEXTS.title)}</h3>
      <button type="button" data-action="import-close" class="p-1 rounded-md theme-subtle-hover theme-text-muted" title="关闭">${iconHtml('x')}</button>
    </div>
    <div class="px-5 py-3 space-y-3 overflow-hidden flex flex-col min-h-0 flex-1">
      <div id="importDropZone" data-action="import-pick" tabindex="0" role="button"
        class="rounded-xl border-2 border-dashed theme-border p-4 text-center cursor-pointer theme-subtle-hover">
        <div class="text-sm font-medium">点击选择或拖入 CSV / JSON / .tqvault / KeePass XML 文件</div>
        <div id="importFileName" class="text-xs theme-text-muted mt-1">支持 Chrome / Edge / Firefox / Safari、Bitwarden、1Password、LastPass、KeePass(XC) 导出的文件</div>
        <input type="file" id="importFileInput" accept="${ACCEPT}" class="hidden">
      </div>
      <details class="text-xs theme-text-secondary">
        <summary class="cursor-pointer">如何从 Chrome 导出密码？</summary>
        <ol class="list-decimal pl-5 mt-1 space-y-0.5">
          <li>在 Chrome 地址栏打开 <code>chrome://password-manager/settings</code>（设置 → 自动填充 → Google 密码管理工具 → 设置）。</li>
          <li>点击"导出密码"，验证系统密码后保存文件"Chrome Passwords.csv"。</li>
          <li>把该文件拖到上方区域，确认预览后导入；导入完成后请删除这个明文文件。</li>
        </ol>
      </details>
      <div id="importPreview" class="hidden flex-col min-h-0 flex-1 gap-2">
        <div class="flex flex-wrap items-center gap-3 text-xs">
          <span id="importBadge" class="px-2 py-0.5 rounded-md bg-blue-500/10 text-blue-600 dark:text-blue-400"></span>
          <label class="flex items-center gap-1.5 cursor-pointer"><input type="checkbox" id="importSkipDup" data-action="import-skip" checked class="accent-blue-600"> 跳过已有重复项</label>
          <label class="flex items-center gap-1.5 cursor-pointer"><input type="checkbox" id="importSelectAll" data-action="import-all" checked class="accent-blue-600"> 全选</label>
          <label class="flex items-center gap-1.5 cursor-pointer"><input type="checkbox" id="importReveal" data-action="import-reveal" class="accent-blue-600"> 显示全部密码</label>
        </div>
        <div class="grid grid-cols-[32px_1.2fr_1.2fr_1fr_1fr_1fr] gap-2 px-2 text-[11px] font-semibold theme-text-muted">
          <span></span><span>名称</span><span>网址</span><span>用户名</span><span>密码</span><span>备注 / 分组</span>
        </div>
        <div id="importRowsScroll" class="relative overflow-y-auto rounded-xl border theme-border min-h-[120px] max-h-[46vh] flex-1">
          <div id="importRowsSpacer" class="relative"></div>
        </div>
      </div>
      <div id="importProgress" class="invisible text-xs theme-text-secondary">
        <div class="h-1.5 rounded-full theme-subtle overflow-hidden"><div id="importProgressBar" class="h-full bg-blue-600" style="width:0%"></div></div>
        <div id="importProgressText" class="mt-1 h-4 truncate"></div>
      </div>
    </div>
    <div class="flex justify-end gap-2 px-5 py-3 border-t theme-border">
      <button type="button" data-action="import-close" class="px-4 py-2 rounded-xl text-sm border theme-border-strong theme-subtle-hover">取消</button>
      <button type="button" id="importConfirmBtn" data-action="import-confirm" disabled
        class="px-5 py-2 rounded-xl text-sm font-medium text-white bg-blue-600 hover:bg-blue-700 disabled:opacity-50 disabled:cursor-not-allowed">确认导入 (0 项)</button>
    </div>
  </div>
</div>`;
}

// ---- preview drawing -------------------------------------------------------------

const cellText = (v: string) => (v ? escapeHtml(v) : '-');

function rowHtml(r: PreviewRow, index: number): string {
  const dimmed = isDimmed(r, state.skipDuplicates);
  const dup = r.isDuplicate ? `<span class="ml-1 px-1 rounded text-[10px] bg-amber-500/15 text-amber-700 dark:text-amber-400">库内已存在</span>` : '';
  const extra = [r.note, r.group].filter(Boolean).join(' · ');
  return `<div class="import-row absolute left-0 right-0 grid grid-cols-[32px_1.2fr_1.2fr_1fr_1fr_1fr] gap-2 items-center px-2 text-xs border-b theme-border${dimmed ? ' opacity-40' : ''}"
    style="top:${index * ROW_HEIGHT}px;height:${ROW_HEIGHT}px" data-row="${index}">
    <input type="checkbox" data-action="import-row" data-row="${index}" class="accent-blue-600"${r.selected ? ' checked' : ''}${dimmed ? ' disabled' : ''}>
    <span class="truncate font-medium" title="${escapeHtml(r.name)}">${escapeHtml(r.name)}${dup}</span>
    <span class="truncate theme-text-secondary">${cellText(r.url)}</span>
    <span class="truncate">${cellText(r.username)}</span>
    <span class="truncate font-mono" data-password>${state.reveal ? escapeHtml(r.password) : MASK}</span>
    <span class="truncate theme-text-muted">${cellText(extra)}</span>
  </div>`;
}

function renderRowsWindow(): void {
  const scroll = byId('importRowsScroll');
  const spacer = byId('importRowsSpacer');
  if (!scroll || !spacer) return;
  spacer.style.height = `${state.rows.length * ROW_HEIGHT}px`;
  // Nothing to place: no need to ask the engine for a layout.
  if (!state.rows.length) {
    spacer.innerHTML = '';
    return;
  }
  const first = Math.max(0, Math.floor(scroll.scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(state.rows.length, Math.ceil((scroll.scrollTop + (scroll.clientHeight || 400)) / ROW_HEIGHT) + OVERSCAN);
  let html = '';
  for (let i = first; i < last; i++) html += rowHtml(state.rows[i], i);
  spacer.innerHTML = html;
}

function renderCounts(): void {
  const { total, active, selected } = previewCounts(state.rows, state.skipDuplicates);
  byId('importBadge')!.textContent = `共解析 ${total} 条 (有效待导入 ${active} 条)`;
  const btn = byId<HTMLButtonElement>('importConfirmBtn')!;
  btn.textContent = `确认导入 (${selected} 项)`;
  btn.disabled = selected === 0 || state.busy;
}

export function renderCsvPreview(): void {
  const preview = byId('importPreview')!;
  preview.classList.toggle('hidden', state.rows.length === 0);
  preview.classList.toggle('flex', state.rows.length > 0);
  byId<HTMLInputElement>('importSkipDup')!.checked = state.skipDuplicates;
  byId<HTMLInputElement>('importReveal')!.checked = state.reveal;
  renderRowsWindow();
  renderCounts();
}

function showProgress(text: string | null, fraction = 0): void {
  const box = byId('importProgress');
  if (!box) return;
  // Kept in the layout while hidden: the dialog keeps its size, and the window (WebKit
  // without a GPU above all) repaints just the bar, not everything under the dialog.
  box.classList.toggle('invisible', text === null);
  byId('importProgressText')!.textContent = text ?? '';
  byId('importProgressBar')!.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
}

// ---- dialog -------------------------------------------------------------------------

function resetPreview(): void {
  state.rows = [];
  state.skipDuplicates = true;
  state.reveal = false;
  byId<HTMLInputElement>('importSelectAll')!.checked = true;
  byId<HTMLInputElement>('importFileInput')!.value = '';
  byId('importFileName')!.textContent = '支持 Chrome / Edge / Firefox / Safari、Bitwarden、1Password、LastPass、KeePass(XC) 导出的文件';
  byId('importRowsScroll')!.scrollTop = 0;
  showProgress(null);
  renderCsvPreview();
}

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, modalMarkup, { click: onClick, change: onChange, dragover: onDragOver, drop: onDrop, keydown: onKeyDown });
}

/** Opens the dialog with an empty preview; refused while the vault is locked (nothing could be saved). */
export function openImportModal(_source?: unknown): void {
  if (!isVaultUnlocked()) {
    showToast(IMPORT_TEXTS.locked);
    return;
  }
  const modal = ensureModal();
  if (state.busy) {
    modal.classList.remove('hidden');
    return;
  }
  state.generation++;
  resetPreview();
  modal.classList.remove('hidden');
}

export function closeImportModal(): void {
  if (state.busy) return;
  state.generation++;
  state.rows = [];
  byId(MODAL_ID)?.classList.add('hidden');
  const spacer = byId('importRowsSpacer');
  if (spacer) spacer.innerHTML = '';
}

function notice(mainText: string, subtitle: string): void {
  showAppNotice({ title: '导入提醒', subtitle, mainText: escapeHtml(mainText), iconBadgeClass: 'bg-amber-500/15 text-amber-600 dark:text-amber-400', iconHtml: iconHtml('alert-triangle', 'w-5 h-5') });
}

// ---- reading ---------------------------------------------------------------------------

/** Reads the chosen or dropped file and fills the preview; the vault is untouched until confirm. */
export async function readCsvFile(file: File): Promise<void> {
  const generation = ++state.generation;
  state.rows = [];
  renderCsvPreview();
  byId('importFileName')!.textContent = file.name;
  if (file.size > IMPORT_LIMITS.maxFileBytes) {
    notice(IMPORT_TEXTS.tooLarge((file.size / 1024 / 1024).toFixed(1)), IMPORT_TEXTS.unsupportedSub);
    return;
  }
  showProgress(IMPORT_PROGRESS.reading, 0.1);
  const stale = () => generation !== state.generation;
  const read = await readInWorker(file, file.name, vaultAccountsOf(appState.vaultItems), {
    stage: (stage) => showProgress(IMPORT_PROGRESS[stage], stage === 'parsing' ? 0.2 : 0.5),
    rows: (received, total) => showProgress(IMPORT_PROGRESS.duplicates, 0.5 + (0.5 * received) / total),
    cancelled: stale,
  });
  if (stale()) return;
  if (read.kind === 'no-worker') {
    await readInWindow(file, generation);
    return;
  }
  try {
    await showReadOutcome(read, file.name, generation);
  } finally {
    if (generation === state.generation) showProgress(null);
  }
}

/** What the worker made of the file: a notice, the marked rows, or JSON / XML text to go on with here. */
async function showReadOutcome(read: WorkerRead, fileName: string, generation: number): Promise<void> {
  switch (read.kind) {
    case 'unreadable': return notice(IMPORT_TEXTS.readFailed, IMPORT_TEXTS.readFailedSub);
    case 'file-error': return notice(read.message, IMPORT_TEXTS.unsupportedSub);
    case 'csv-quote': return notice(IMPORT_TEXTS.csvQuote(read.line), IMPORT_TEXTS.csvEmptySub);
    case 'csv-empty': return notice(IMPORT_TEXTS.csvEmpty, IMPORT_TEXTS.csvEmptySub);
    case 'csv-no-rows': return notice(IMPORT_TEXTS.csvNoRows, IMPORT_TEXTS.csvNoRowsSub);
    case 'rows': return presentRows(read.rows);
    case 'text': return processImportText(fileName, read.text, generation);
  }
}

/** Without a worker: the same steps in the window, the duplicate check over several tasks. */
async function readInWindow(file: File, generation: number): Promise<void> {
  let text: string;
  try {
    text = decodeImportBytes(new Uint8Array(await file.arrayBuffer()));
  } catch (err) {
    showProgress(null);
    if (err instanceof ImportFileError) notice(err.message, IMPORT_TEXTS.unsupportedSub);
    else notice(IMPORT_TEXTS.readFailed, IMPORT_TEXTS.readFailedSub);
    return;
  }
  if (generation !== state.generation) return;
  await processImportText(file.name, text, generation);
}

async function processImportText(fileName: string, text: string, generation: number): Promise<void> {
  try {
    const source = importSourceOf(fileName, text);
    if (source === 'json') await processRawJsonOrTqvaultText(text, generation);
    else if (source === 'xml') await processKeepassXmlText(text, generation);
    else await processRawCsvText(text, generation);
  } finally {
    if (generation === state.generation) showProgress(null);
  }
}

/** Marks the rows the vault already holds, over several tasks for a large file; then shows them. */
async function showRows(rows: PreviewRow[], generation: number): Promise<void> {
  if (generation !== state.generation) return;
  const stale = () => generation !== state.generation;
  const items = appState.vaultItems.slice();
  const index = emptyDuplicateIndex();
  const total = items.length + rows.length;
  const progress = (done: number) => showProgress(IMPORT_PROGRESS.duplicates, 0.3 + (0.7 * done) / total);
  if (!(await forEachInSlices(items, (item) => addToDuplicateIndex(index, item), { progress, cancelled: stale }))) return;
  const marked = await forEachInSlices(rows, (r) => markDuplicateRow(index, r), {
    progress: (done) => progress(items.length + done),
    cancelled: stale,
  });
  if (!marked) return;
  presentRows(rows);
}

function presentRows(rows: PreviewRow[]): void {
  state.rows = rows;
  state.skipDuplicates = true;
  byId<HTMLInputElement>('importSelectAll')!.checked = true;
  renderCsvPreview();
}

export async function processRawCsvText(text: string, generation = state.generation): Promise<void> {
  showProgress(IMPORT_PROGRESS.parsing, 0.2);
  // The bar is drawn before the parse holds the thread.
  await nextTask();
  if (generation !== state.generation) return;
  const outcome = csvOutcome(text);
  if (outcome.kind === 'rows') await showRows(outcome.rows, generation);
  else await showReadOutcome(outcome, '', generation);
}

async function processKeepassXmlText(text: string, generation: number): Promise<void> {
  let rows: PreviewRow[];
  try {
    rows = keepassRowsFromText(text);
  } catch {
    notice(IMPORT_TEXTS.xmlFailed, IMPORT_TEXTS.parseFailedSub);
    return;
  }
  if (!rows.length) notice(IMPORT_TEXTS.jsonNoRows, IMPORT_TEXTS.jsonNoRowsSub);
  else await showRows(rows, generation);
}

class SilentStop extends Error {}

async function decryptPackage(envelope: Record<string, unknown>): Promise<unknown> {
  const password = await showAppPrompt({ ...IMPORT_TEXTS.passwordPrompt, isPassword: true });
  if (!password) throw new SilentStop();
  const core = tessaryCore();
  showProgress(IMPORT_PROGRESS.decrypting, 0.4);
  if (envelope.iterations != null) return core.decryptJson(envelope, password);
  let lastError: unknown;
  for (const iterations of IMPORT_LIMITS.legacyIterations) {
    try {
      return await core.decryptJson({ ...envelope, iterations }, password);
    } catch (err) {
      lastError = err;
    }
  }
  throw lastError;
}

export async function processRawJsonOrTqvaultText(text: string, generation = state.generation): Promise<void> {
  let value: unknown;
  try {
    value = JSON.parse(text);
    if (tessaryCore().isEnvelope(value)) value = await decryptPackage(value as Record<string, unknown>);
  } catch (err) {
    if (!(err instanceof SilentStop)) notice(IMPORT_TEXTS.parseFailed, IMPORT_TEXTS.parseFailedSub);
    return;
  }
  if (generation !== state.generation) return;
  const { presets, records } = jsonContents(value);
  let presetsMerged = false;
  if (presets != null) {
    const incoming = Array.isArray(presets) ? desktopRecordsToPresets(presets) : presets;
    appState.identityPresets = mergeDesktopIdentityPresets(appState.identityPresets, incoming);
    await persistDesktopIdentityPresets();
    renderVaultViews();
    presetsMerged = true;
  }
  if (!records.length) {
    if (presetsMerged) {
      closeImportModal();
      openIdentityCentre();
      showToast(IMPORT_TEXTS.presetsMerged);
    } else notice(IMPORT_TEXTS.jsonNoRows, IMPORT_TEXTS.jsonNoRowsSub);
    return;
  }
  await showRows(jsonRowsFromRecords(records), generation);
}

let openIdentityCentre: () => void = () => undefined;
export function setIdentityCentreOpener(open: () => void): void {
  openIdentityCentre = open;
}

// ---- preview controls -------------------------------------------------------------------

export function toggleCsvRowSelect(rowIdx: number, isChecked: boolean): void {
  const r = state.rows[rowIdx];
  if (!r || isDimmed(r, state.skipDuplicates)) return;
  r.selected = isChecked;
  renderCounts();
}

export function filterCsvDuplicates(skip = byId<HTMLInputElement>('importSkipDup')?.checked ?? true): void {
  state.skipDuplicates = skip;
  applySkipDuplicates(state.rows, skip);
  renderCsvPreview();
}

export function toggleSelectAllCsv(isChecked: boolean): void {
  applySelectAll(state.rows, isChecked, state.skipDuplicates);
  renderCsvPreview();
}

export function toggleRevealAllCsvPasswords(): void {
  state.reveal = !state.reveal;
  renderCsvPreview();
}

// ---- import -----------------------------------------------------------------------------

export async function executeCsvImport(): Promise<void> {
  if (state.busy) return;
  const chosen = chosenRows(state.rows, state.skipDuplicates);
  if (!chosen.length) {
    showToast(IMPORT_TEXTS.pickOne);
    return;
  }
  if (!isVaultUnlocked()) {
    showToast(IMPORT_TEXTS.locked);
    return;
  }
  state.busy = true;
  renderCounts();
  try {
    const core = tessaryCore();
    const ctx: ImportContext = {
      epochMs: Date.now(),
      nowText: nowDisplayTime(),
      fallbackVault: fallbackImportVault(appState.currentVaultFilter, appState.customVaults.map((c) => c.id)),
      usedIds: new Set(appState.vaultItems.map((i) => String(i.id))),
      normalizeHistory: (list, max) => core.normalizePasswordHistory(list, max),
    };
    const built: DesktopItem[] = [];
    showProgress(IMPORT_PROGRESS.building(0, chosen.length), 0.1);
    await forEachInSlices(chosen, (r, i) => built.push(buildImportedItem(r, i, ctx)), {
      progress: (done) => showProgress(IMPORT_PROGRESS.building(done, chosen.length), 0.1 + (0.5 * done) / chosen.length),
    });
    // Locked meanwhile (auto-lock): the vault is gone from memory; nothing may be added to it.
    if (!isVaultUnlocked()) {
      showToast(IMPORT_TEXTS.locked);
      return;
    }
    // Each chosen row goes in front of the list in turn: the last one ends up first.
    built.reverse();
    appState.vaultItems = built.concat(appState.vaultItems);
    // Only the new items: what the audit knows of the others still holds.
    markItemsChanged(built.map((i) => String(i.id)));
    appState.selectedItemId = built[0]?.id ?? appState.selectedItemId;
    showProgress(IMPORT_PROGRESS.identities, 0.65);
    await nextTask();
    const absorbed = (await autoAbsorbDesktopIdentitiesInSlices(built, { cancelled: () => !isVaultUnlocked() })).added;
    if (!isVaultUnlocked()) {
      showToast(IMPORT_TEXTS.locked);
      return;
    }
    showProgress(IMPORT_PROGRESS.saving, 0.75);
    await nextTask();
    // The save looks at the items only once the new list is drawn (a large vault over several tasks).
    let redrawn = () => {};
    const saving = persistDesktopVaultStrict({ lookAfter: new Promise<void>((resolve) => (redrawn = resolve)) });
    holdAuditUntil(saving);
    renderIdentityCount();
    // The save's first look at the items gets a frame of its own. Then the views are
    // redrawn behind the dialog, one a frame, and it closes after them: a click that
    // follows confirm (a double click) meets the busy dialog or the new views, never
    // the views from before the import.
    try {
      await afterNextPaint();
      await renderVaultViewsInFrames();
    } finally {
      state.rows = [];
      state.busy = false;
      closeImportModal();
      redrawn();
    }
    try {
      await saving;
    } catch (err) {
      showAppNotice({
        title: '导入未能保存', subtitle: IMPORT_TEXTS.doneSub, iconBadgeClass: 'bg-rose-500/15 text-rose-600',
        iconHtml: iconHtml('alert-triangle', 'w-5 h-5'),
        mainText: escapeHtml(`已将 ${built.length} 个条目加入列表，但加密保存失败：${err instanceof Error ? err.message : String(err)}。请稍后点击"立即保存"。`),
      });
      return;
    }
    showAppNotice({ title: '导入成功', subtitle: IMPORT_TEXTS.doneSub, mainText: escapeHtml(IMPORT_TEXTS.done(built.length, absorbed)) });
  } finally {
    state.busy = false;
    showProgress(null);
  }
}

// ---- events -------------------------------------------------------------------------------

function onClick(ev: MouseEvent): void {
  const target = ev.target as HTMLElement;
  const action = target.closest<HTMLElement>('[data-action]')?.dataset.action;
  switch (action) {
    case 'import-close': return closeImportModal();
    case 'import-pick':
      if (target.id !== 'importFileInput') byId<HTMLInputElement>('importFileInput')!.click();
      return;
    case 'import-confirm': return void executeCsvImport();
  }
}

function onChange(ev: Event): void {
  const input = ev.target as HTMLInputElement;
  if (input.id === 'importFileInput') {
    const file = input.files?.[0];
    // Cleared at once, so choosing the same file again (after a wrong password) reads it again.
    input.value = '';
    if (file) void readCsvFile(file);
    return;
  }
  switch (input.dataset.action) {
    case 'import-row': return toggleCsvRowSelect(Number(input.dataset.row), input.checked);
    case 'import-skip': return filterCsvDuplicates(input.checked);
    case 'import-all': return toggleSelectAllCsv(input.checked);
    case 'import-reveal': return toggleRevealAllCsvPasswords();
  }
}

function onDragOver(ev: DragEvent): void {
  ev.preventDefault();
  if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'copy';
}

function onDrop(ev: DragEvent): void {
  ev.preventDefault();
  const file = ev.dataTransfer?.files?.[0];
  if (file && !state.busy) void readCsvFile(file);
}

function onKeyDown(ev: KeyboardEvent): void {
  if (ev.key === 'Escape') closeImportModal();
  else if ((ev.key === 'Enter' || ev.key === ' ') && (ev.target as HTMLElement).id === 'importDropZone') {
    ev.preventDefault();
    byId<HTMLInputElement>('importFileInput')!.click();
  }
}

/** The preview scrolls by drawing only the rows in view. */
export function mountImportDialog(): void {
  const modal = ensureModal();
  modal.querySelector('#importRowsScroll')!.addEventListener('scroll', renderRowsWindow, { passive: true });
}
