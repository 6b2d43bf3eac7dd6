// The sync settings dialog (banner, four mode cards, activation bar and the
// panel of the inspected mode) and the sync button of the title bar.
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showAppNotice } from '../util/dialogs';
import { showToast } from '../util/toast';
import { hasHost, invoke } from '../app/host';
import { registerTitlebarAction, runTitlebarAction, runTitlebarActionIfPresent } from '../app/titlebar';
import { appState } from '../vault/model';
import { isVaultUnlocked, persistDesktopVaultStrict, persistState } from '../vault/persistence';
import {
  DESKTOP_DEFAULT_SYNC_BASE,
  isOfficialSyncBase,
  isServerMode,
  isValidSyncMode,
  normalizeDesktopSyncBase,
  OFFICIAL_SYNC_HOST,
  SELF_HOST_EXAMPLE,
  SYNC_MODE_NAMES,
  VALID_SYNC_MODES,
  type SyncMode,
} from './modes';
import { desktopClientPrefs, getEffectiveSyncMode, isDesktopCloudLoggedIn, onSyncUiRefresh, refreshDesktopCloudUI, switchDesktopCloudTargetBase, syncState } from './session';
import {
  getRememberedSelfHostBase,
  isDesktopAutoCloudSyncEnabled,
  saveRememberedSelfHostBase,
  setEffectiveSyncMode,
  switchTargetForMode,
  toggleDesktopAutoCloudSync,
} from './mode-actions';
import { setMirrorPathBoxReader } from './mirror';
import {
  applyDetectedCloudDrive,
  loadDetectedCloudDrives,
  mirrorView,
  mirrorViewHooks,
  openDesktopMirrorFolder,
  pickMirrorFolderNative,
  refreshDesktopMirrorStatus,
  saveDesktopMirrorPath,
  syncLocalToMirrorFolder,
  syncMirrorFolderToLocal,
  toggleDesktopAutoMirrorSync,
} from './mirror-actions';
import { serverAccountLine, syncBannerTexts, syncCardSubtitle, topBarSyncStatus, type BadgeColour } from './status';
import { getDesktopIdentityPresetsTotal } from '../presets/presets';

const MODAL_ID = 'syncSettingsModal';
const HEALTH_PATH = '/api/v1/vault/health';
const HEALTH_TIMEOUT_MS = 8000;

export const SETTINGS_TEXTS = {
  selfHostMissing: `⚠️ 请先填写您的私有自建服务器地址（例如 ${SELF_HOST_EXAMPLE}）`,
  selfHostLoginMissing: '⚠️ 请先在上方填写并保存自建服务器地址，再登录该节点账号',
  selfHostSyncMissing: '⚠️ 请先输入并保存自建同步服务器地址',
  selfHostInvalid: '⚠️ 请输入以 http:// 或 https:// 开头的服务器地址',
  selfHostTestInvalid: '⚠️ 请输入以 http:// 或 https:// 开头的自建服务器地址',
  selfHostTesting: '正在检测自建服务器连通性...',
  selfHostOk: '✓ 连接成功：已识别为砚舟零知识同步服务',
  selfHostClosed: '（已关闭新用户注册）',
  selfHostFailed: `✗ 连接失败：地址不可达，或未部署砚舟同步服务 (${HEALTH_PATH})`,
  selfHostIntro: '填写您私有部署的 Tessary 同步服务地址，数据 100% 存储在您自有服务器',
  officialLoginPrompt: '☁️ 已启用砚舟官方服务器模式，请登录通行证账号开始同步',
  officialOk: `✅ 砚舟官方云服务器 (${OFFICIAL_SYNC_HOST}) 连通正常，零知识加密服务在线`,
  officialFailed: '⚠️ 无法连接砚舟官方服务器，请检查当前网络环境',
  drivePathMissing: '⚠️ 请先选择或输入一个网盘同步文件夹（如 OneDrive / 坚果云目录）',
  openedFolder: '📂 已打开当前本机加密库目录',
  checkLocked: '🔒 请先解锁密码保险库后再执行存盘校验',
  checkSaved: '⚡ 数据已加密写入当前 exe 同级文件夹！',
};

const BADGE_CLASSES: Record<BadgeColour, string> = {
  slate: 'bg-slate-500/15 text-slate-600 dark:text-slate-300',
  emerald: 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-400',
  amber: 'bg-amber-500/15 text-amber-700 dark:text-amber-400',
  indigo: 'bg-indigo-500/15 text-indigo-700 dark:text-indigo-400',
  sky: 'bg-sky-500/15 text-sky-700 dark:text-sky-400',
};
const DOT_CLASSES: Record<BadgeColour, string> = {
  slate: 'bg-slate-500', emerald: 'bg-emerald-500', amber: 'bg-amber-500', indigo: 'bg-indigo-500', sky: 'bg-sky-500',
};
const MODE_ACCENTS: Record<SyncMode, string> = {
  pure_local: 'border-slate-500 bg-slate-500/10',
  official_cloud: 'border-emerald-500 bg-emerald-500/10',
  self_hosted: 'border-indigo-500 bg-indigo-500/10',
  cloud_drive: 'border-sky-500 bg-sky-500/10',
};
const MODE_ICONS: Record<SyncMode, string> = {
  pure_local: 'shield-check', official_cloud: 'cloud', self_hosted: 'server', cloud_drive: 'folder-sync',
};

// ---- server requests that need no login ----------------------------------------------------

/** The sync service's health answer; null when the address does not answer as one. */
export async function fetchSyncHealth(base: string): Promise<{ registrationOpen?: boolean } | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
  try {
    const response = await fetch(`${base}${HEALTH_PATH}`, { signal: controller.signal, cache: 'no-store' });
    if (!response.ok) return null;
    const body = (await response.json().catch(() => null)) as { success?: boolean; registrationOpen?: boolean } | null;
    return body && body.success !== false ? body : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// ---- markup --------------------------------------------------------------------------------

const btn = (action: string, label: string, extra = '') =>
  `<button type="button" data-action="${action}" ${extra} class="px-3 py-1.5 rounded-lg text-xs font-medium border theme-border-strong theme-text-secondary theme-subtle-hover">${label}</button>`;
const switchRow = (id: string, label: string) =>
  `<label class="flex items-center gap-2 text-xs theme-text-secondary cursor-pointer"><input type="checkbox" id="${id}" class="w-4 h-4 accent-emerald-600">${label}</label>`;

function modalMarkup(): string {
  const coldBackup = `<div class="flex flex-wrap gap-2 pt-2 border-t theme-border">
      ${btn('cold-import', '导入 CSV / 备份包')}${btn('cold-export-tqvault', '导出 .tqvault 密文')}${btn('cold-export-json', '导出 JSON')}</div>`;
  const directions = (
    [['merge', '双向智能合并', 'git-merge'], ['push', '本地同步到远程', 'upload-cloud'], ['pull', '远程同步到本地', 'download-cloud']] as const
  ).map(([d, label, icon]) => `<button type="button" data-action="cloud-direction" data-direction="${d}" class="flex-1 p-3 rounded-xl border theme-border theme-subtle-hover text-xs font-medium flex flex-col items-center gap-1">${iconHtml(icon, 'w-4 h-4')}${label}</button>`).join('');
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:370">
  <div class="theme-modal theme-text w-[780px] max-w-[96vw] max-h-[92vh] flex flex-col rounded-2xl border theme-border shadow-2xl" role="dialog" aria-modal="true">
    <div class="flex items-center gap-3 px-5 pt-4 pb-3 border-b theme-border">
      <span class="w-9 h-9 rounded-lg flex items-center justify-center bg-sky-500/15 text-sky-600">${iconHtml('refresh-cw', 'w-4 h-4')}</span>
      <div class="flex-1"><h3 class="font-bold text-sm">同步设置</h3><p class="text-[11px] theme-text-muted">本机始终加密保存；选择一种模式决定密文还去往何处</p></div>
      <button type="button" data-action="close-sync-settings" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div class="flex-1 overflow-y-auto px-5 py-4 space-y-4 text-xs">
      <div id="syncBanner" class="flex items-start gap-3 p-4 rounded-xl border"></div>
      <div id="syncModeCards" class="grid grid-cols-4 gap-2"></div>
      <div id="syncActivationBar" class="hidden flex items-center gap-3 p-3 rounded-xl border border-amber-500/50 bg-amber-500/10">
        <span id="syncActivationText" class="flex-1 text-amber-800 dark:text-amber-300"></span>
        <button type="button" data-action="activate-inspected" class="px-3 py-1.5 rounded-lg text-xs font-semibold text-white bg-amber-600 hover:bg-amber-700">⚡ 切换并启用此模式</button>
      </div>
      <section id="syncServerPanel" class="hidden space-y-3">
        <div id="officialHeader" class="flex items-center gap-3 p-3 rounded-xl theme-subtle">
          <span class="flex-1 font-semibold">砚舟官方云服务器 (${OFFICIAL_SYNC_HOST})</span>${btn('test-official', '检测连通性')}
        </div>
        <div id="selfHostBox" class="space-y-2 p-3 rounded-xl theme-subtle">
          <div class="flex gap-2"><input id="selfHostInput" type="url" spellcheck="false" placeholder="${SELF_HOST_EXAMPLE}" class="theme-input flex-1 rounded-lg px-2.5 py-1.5 font-mono">
            ${btn('save-self-host', '保存并启用自建地址')}${btn('test-self-host', '测试连接')}</div>
          <p id="selfHostTestResult" class="theme-text-muted">${SETTINGS_TEXTS.selfHostIntro}</p>
        </div>
        <div class="p-3 rounded-xl border theme-border space-y-2">
          <p id="syncAccountLine" class="theme-text-secondary"></p>
          <div class="flex flex-wrap gap-2">
            <span data-when="logged-in" class="contents">${btn('open-profile', '👤 个人信息')}${btn('switch-account', '⇄ 切换账号')}${btn('logout', '退出登录')}</span>
            <span data-when="logged-out" class="contents"><button type="button" data-action="go-login" class="px-3 py-1.5 rounded-lg text-xs font-semibold text-white bg-emerald-600 hover:bg-emerald-700">去登录 / 注册</button></span>
            ${btn('refresh-remote', '刷新云端状态')}
          </div>
        </div>
        <div class="flex gap-2">${directions}</div>
        ${switchRow('autoCloudSyncSwitch', '⚡ 新增、编辑或删除凭据后自动加密同步')}
        <p id="syncLocalSummary" class="theme-text-muted"></p>
      </section>
      <section id="syncLocalPanel" class="hidden space-y-3">
        <div id="pureLocalBox" class="space-y-3 p-3 rounded-xl theme-subtle">
          <p class="theme-text-secondary">所有凭据仅以 AES-256-GCM 加密保存在本机数据目录，不向任何服务器或网盘传输。</p>
          <div class="flex flex-wrap gap-2">${btn('open-local-folder', '打开所在目录')}${btn('check-local-save', '立即存盘校验')}</div>
          ${coldBackup}
        </div>
        <div id="cloudDriveBox" class="space-y-3 p-3 rounded-xl theme-subtle">
          <p id="mirrorPanelTitle" class="font-semibold"></p>
          <div class="flex gap-2"><input id="mirrorPathInput" type="text" spellcheck="false" placeholder="网盘同步文件夹路径，例如 ~/Nutstore Files/TessarySync" class="theme-input flex-1 rounded-lg px-2.5 py-1.5 font-mono">
            ${btn('pick-mirror', '选择文件夹')}${btn('open-mirror', '打开目录')}${btn('check-mirror', '检测镜像文件')}</div>
          <div id="detectedDrives" class="hidden flex flex-wrap gap-2"></div>
          <p id="mirrorStatusLine" class="theme-text-muted"></p>
          ${switchRow('autoMirrorSyncSwitch', '⚡ 每次本机保存后自动同步写入网盘目录')}
          <div class="flex gap-2">
            <button type="button" data-action="mirror-push" class="flex-1 p-3 rounded-xl border theme-border theme-subtle-hover font-medium">${iconHtml('upload', 'w-4 h-4 inline')} 本地同步到网盘目录</button>
            <button type="button" data-action="mirror-pull" class="flex-1 p-3 rounded-xl border theme-border theme-subtle-hover font-medium">${iconHtml('download', 'w-4 h-4 inline')} 网盘目录同步到本地</button>
          </div>
          ${coldBackup}
        </div>
      </section>
    </div>
  </div></div>`;
}

// ---- drawing -------------------------------------------------------------------------------

function isOpen(): boolean {
  const m = byId(MODAL_ID);
  return !!m && !m.classList.contains('hidden');
}

function localVaultPath(): string {
  return persistState.storagePath;
}

function renderTitlebarSync(): void {
  const status = topBarSyncStatus(localVaultPath());
  const label = byId('tb-sync-label');
  const badge = byId('tb-sync-badge');
  const button = document.querySelector<HTMLElement>('[data-action="open-sync-settings"]');
  if (label) label.textContent = status.buttonLabel;
  if (badge) {
    badge.className = `tb-compact-hide ml-1 px-1.5 rounded-full text-[10px] leading-4 flex items-center gap-1 ${BADGE_CLASSES[status.colour]}`;
    badge.innerHTML = `<span class="w-1.5 h-1.5 rounded-full ${DOT_CLASSES[status.colour]}"></span>${escapeHtml(status.badge)}`;
  }
  if (button) button.title = status.tooltip;
}

function renderBanner(): void {
  const el = byId('syncBanner');
  if (!el) return;
  const t = syncBannerTexts(localVaultPath());
  const mode = getEffectiveSyncMode();
  el.className = `flex items-start gap-3 p-4 rounded-xl border ${MODE_ACCENTS[mode]}`;
  el.innerHTML = `<span class="w-9 h-9 rounded-lg flex items-center justify-center theme-subtle shrink-0">${iconHtml(MODE_ICONS[mode], 'w-4 h-4')}</span>
    <div class="flex-1 min-w-0"><p class="font-semibold text-sm">${escapeHtml(t.title)}</p><p class="theme-text-secondary break-all">${escapeHtml(t.description)}</p></div>
    <div class="text-right shrink-0"><p class="font-semibold ${t.ready ? 'text-emerald-600 dark:text-emerald-400' : 'text-amber-600 dark:text-amber-400'}">${escapeHtml(t.status)}</p><p class="theme-text-muted">${escapeHtml(t.subtitle)}</p></div>`;
}

function renderCards(): void {
  const el = byId('syncModeCards');
  if (!el) return;
  const effective = getEffectiveSyncMode();
  const inspected = syncState.inspectedMode;
  el.innerHTML = VALID_SYNC_MODES.map((mode) => {
    const isEffective = mode === effective;
    const isPreview = mode === inspected && !isEffective;
    const frame = isEffective ? MODE_ACCENTS[mode] : isPreview ? 'border-amber-500 ring-2 ring-amber-500/40' : 'theme-border theme-subtle-hover';
    const badge = isEffective
      ? '<span class="px-1.5 rounded text-[10px] bg-emerald-600 text-white">✓ 当前生效</span>'
      : isPreview
        ? '<span class="px-1.5 rounded text-[10px] bg-amber-500 text-white">正在预览</span>'
        : '<span class="px-1.5 rounded text-[10px] theme-subtle theme-text-muted">点击切换</span>';
    return `<button type="button" data-action="inspect-mode" data-mode="${mode}" class="text-left p-3 rounded-xl border ${frame} flex flex-col gap-1.5">
      <span class="flex items-center gap-1.5 font-semibold">${iconHtml(MODE_ICONS[mode], 'w-4 h-4')}${escapeHtml(SYNC_MODE_NAMES[mode])}</span>
      <span class="text-[11px] theme-text-muted leading-snug">${escapeHtml(syncCardSubtitle(mode))}</span>${badge}</button>`;
  }).join('');
}

function renderActivationBar(): void {
  const bar = byId('syncActivationBar');
  if (!bar) return;
  const effective = getEffectiveSyncMode();
  const inspected = syncState.inspectedMode;
  bar.classList.toggle('hidden', inspected === effective);
  byId('syncActivationText')!.textContent = `正在预览「${SYNC_MODE_NAMES[inspected]}」配置 · 当前实际生效仍为「${SYNC_MODE_NAMES[effective]}」`;
}

function setChecked(id: string, on: boolean): void {
  const el = byId<HTMLInputElement>(id);
  if (el) el.checked = on;
}

function renderServerPanel(): void {
  const inspected = syncState.inspectedMode;
  byId('officialHeader')!.classList.toggle('hidden', inspected !== 'official_cloud');
  byId('selfHostBox')!.classList.toggle('hidden', inspected !== 'self_hosted');
  const input = byId<HTMLInputElement>('selfHostInput')!;
  if (!input.value.trim() && document.activeElement !== input) input.value = getRememberedSelfHostBase();
  byId('syncAccountLine')!.textContent = serverAccountLine();
  const loggedIn = isDesktopCloudLoggedIn();
  for (const el of byId(MODAL_ID)!.querySelectorAll<HTMLElement>('[data-when]')) {
    el.classList.toggle('hidden', (el.dataset.when === 'logged-in') !== loggedIn);
  }
  setChecked('autoCloudSyncSwitch', isDesktopAutoCloudSyncEnabled());
  const live = appState.vaultItems.filter((i) => !i.isDeleted).length;
  byId('syncLocalSummary')!.textContent = isVaultUnlocked()
    ? `本机：${live} 条凭据 · ${getDesktopIdentityPresetsTotal()} 项常用身份`
    : '本机：已锁定（解锁后可同步）';
}

function renderMirrorPanel(): void {
  if (!byId(MODAL_ID)) return;
  byId('mirrorPanelTitle')!.textContent = mirrorView.title;
  byId('mirrorStatusLine')!.textContent = mirrorView.summary;
  setChecked('autoMirrorSyncSwitch', desktopClientPrefs.autoMirrorSync !== false);
  const row = byId('detectedDrives')!;
  const drives = mirrorView.drives;
  row.classList.toggle('hidden', !drives);
  if (!drives) return void (row.innerHTML = '');
  const current = (byId<HTMLInputElement>('mirrorPathInput')?.value.trim() || desktopClientPrefs.mirrorPath).toLowerCase();
  row.innerHTML = drives.map((d) => {
    const selected = !!current && (current === String(d.recommendedSyncDir).toLowerCase() || current === String(d.baseDir).toLowerCase());
    return `<button type="button" data-action="apply-drive" data-dir="${escapeHtml(d.recommendedSyncDir)}" class="px-2.5 py-1 rounded-lg border text-xs ${selected ? 'border-sky-500 bg-sky-500/15 text-sky-700 dark:text-sky-300' : 'theme-border theme-subtle-hover'}">📂 ${escapeHtml(d.provider)}${d.hasVaultFile ? '(含备份)' : ''}</button>`;
  }).join('');
}

function renderPanels(): void {
  const server = isServerMode(syncState.inspectedMode);
  byId('syncServerPanel')!.classList.toggle('hidden', !server);
  byId('syncLocalPanel')!.classList.toggle('hidden', server);
  byId('pureLocalBox')!.classList.toggle('hidden', syncState.inspectedMode !== 'pure_local');
  byId('cloudDriveBox')!.classList.toggle('hidden', syncState.inspectedMode !== 'cloud_drive');
  if (server) renderServerPanel();
  renderMirrorPanel();
}

/** Redraws the title bar's sync button and, when open, the dialog. */
function renderSyncViews(): void {
  renderTitlebarSync();
  if (!isOpen()) return;
  renderBanner();
  renderCards();
  renderActivationBar();
  renderPanels();
  renderPageIcons(byId(MODAL_ID)!);
}

// ---- dialog operations -----------------------------------------------------------------------

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, modalMarkup, { click: onModalClick, change: onModalChange, keydown: onModalKey });
}

export function openSyncSettingsModal(): void {
  runTitlebarActionIfPresent('close-account-menu');
  const modal = ensureModal();
  const box = byId<HTMLInputElement>('mirrorPathInput')!;
  if (!box.value.trim()) box.value = desktopClientPrefs.mirrorPath;
  modal.classList.remove('hidden');
  inspectDesktopSyncMode(getEffectiveSyncMode());
}

export function closeSyncSettingsModal(): void {
  switchTargetForMode(getEffectiveSyncMode());
  syncState.inspectedMode = getEffectiveSyncMode();
  byId(MODAL_ID)?.classList.add('hidden');
  refreshDesktopCloudUI();
}

export function inspectDesktopSyncMode(mode: unknown): void {
  const next: SyncMode = isValidSyncMode(mode) ? mode : getEffectiveSyncMode();
  syncState.inspectedMode = next;
  switchTargetForMode(next);
  if (isServerMode(next)) {
    if (isDesktopCloudLoggedIn()) runTitlebarActionIfPresent('refresh-cloud-meta');
  } else if (next === 'cloud_drive') {
    void loadDetectedCloudDrives();
    void refreshDesktopMirrorStatus(false);
  }
  refreshDesktopCloudUI();
}

function selfHostBoxValue(): string {
  return normalizeDesktopSyncBase(byId<HTMLInputElement>('selfHostInput')?.value);
}

function focusSelfHostBox(): void {
  byId('selfHostInput')?.focus();
}

/** The address for a self-hosted action: the box, else the remembered one; '' (with a toast) when none. */
function selfHostTarget(message: string): string {
  const base = selfHostBoxValue() || getRememberedSelfHostBase();
  if (!base || isOfficialSyncBase(base)) {
    showToast(message);
    focusSelfHostBox();
    return '';
  }
  return base;
}

export async function activateInspectedSyncMode(): Promise<void> {
  const mode = syncState.inspectedMode;
  if (mode === 'pure_local') {
    setEffectiveSyncMode(mode);
  } else if (mode === 'official_cloud') {
    setEffectiveSyncMode(mode);
    if (!isDesktopCloudLoggedIn()) showToast(SETTINGS_TEXTS.officialLoginPrompt);
    else if (isVaultUnlocked()) runTitlebarAction('cloud-sync-merge');
  } else if (mode === 'self_hosted') {
    const base = selfHostTarget(SETTINGS_TEXTS.selfHostMissing);
    if (!base) return;
    saveRememberedSelfHostBase(base);
    switchDesktopCloudTargetBase(base);
    setEffectiveSyncMode(mode);
  } else {
    let path = byId<HTMLInputElement>('mirrorPathInput')?.value.trim() || desktopClientPrefs.mirrorPath;
    if (!path) path = await pickMirrorFolderNative();
    if (!path) {
      showToast(SETTINGS_TEXTS.drivePathMissing);
      mirrorViewHooks.focusPathBox();
      return;
    }
    if (path !== desktopClientPrefs.mirrorPath) saveDesktopMirrorPath(path, false);
    setEffectiveSyncMode(mode);
    if (isVaultUnlocked()) await syncLocalToMirrorFolder(false);
  }
  inspectDesktopSyncMode(mode);
}

export function handleSyncPanelGoLogin(): void {
  if (syncState.inspectedMode === 'self_hosted') {
    const base = selfHostTarget(SETTINGS_TEXTS.selfHostLoginMissing);
    if (!base) return;
    saveRememberedSelfHostBase(base);
    switchDesktopCloudTargetBase(base);
    setEffectiveSyncMode('self_hosted', { silent: true });
  } else {
    switchDesktopCloudTargetBase(DESKTOP_DEFAULT_SYNC_BASE);
    setEffectiveSyncMode('official_cloud', { silent: true });
  }
  closeSyncSettingsModal();
  runTitlebarAction('open-account');
}

export function activateCurrentCloudModeAndSync(direction: 'merge' | 'push' | 'pull'): void {
  const inspected = syncState.inspectedMode;
  const target: SyncMode = isServerMode(inspected) ? inspected : isOfficialSyncBase(syncState.desktopCloud.base) ? 'official_cloud' : 'self_hosted';
  if (target === 'self_hosted') {
    const base = selfHostTarget(SETTINGS_TEXTS.selfHostSyncMissing);
    if (!base) return;
    saveRememberedSelfHostBase(base);
    switchDesktopCloudTargetBase(base);
  } else {
    switchDesktopCloudTargetBase(DESKTOP_DEFAULT_SYNC_BASE);
  }
  setEffectiveSyncMode(target, { silent: true });
  inspectDesktopSyncMode(target);
  runTitlebarAction(`cloud-sync-${direction}`);
}

export function saveSelfHostConfig(): void {
  const base = selfHostBoxValue();
  if (!base) return showToast(SETTINGS_TEXTS.selfHostInvalid);
  if (isOfficialSyncBase(base)) {
    switchDesktopCloudTargetBase(DESKTOP_DEFAULT_SYNC_BASE);
    setEffectiveSyncMode('official_cloud');
    return inspectDesktopSyncMode('official_cloud');
  }
  saveRememberedSelfHostBase(base);
  switchDesktopCloudTargetBase(base);
  setEffectiveSyncMode('self_hosted');
  inspectDesktopSyncMode('self_hosted');
}

export async function testSelfHostConnection(): Promise<void> {
  const line = byId('selfHostTestResult');
  const base = selfHostBoxValue();
  if (!line) return;
  if (!base) return void (line.textContent = SETTINGS_TEXTS.selfHostTestInvalid);
  line.textContent = SETTINGS_TEXTS.selfHostTesting;
  const health = await fetchSyncHealth(base);
  line.textContent = health
    ? SETTINGS_TEXTS.selfHostOk + (health.registrationOpen === false ? SETTINGS_TEXTS.selfHostClosed : '')
    : SETTINGS_TEXTS.selfHostFailed;
}

export async function testOfficialCloudHealth(): Promise<void> {
  showToast((await fetchSyncHealth(DESKTOP_DEFAULT_SYNC_BASE)) ? SETTINGS_TEXTS.officialOk : SETTINGS_TEXTS.officialFailed);
}

export async function chooseLocalVaultFolder(): Promise<void> {
  if (hasHost()) {
    try {
      const dir = await invoke<string | null>('open_local_storage_folder', { customPath: persistState.dataDir || null });
      showToast(SETTINGS_TEXTS.openedFolder + (dir ? `: ${dir}` : ''));
      return;
    } catch {
      /* the notice below tells where the folder is */
    }
  }
  showAppNotice({
    title: '砚舟密码本提示',
    subtitle: '本地加密存储路径',
    mainText: escapeHtml('当前默认本地存储路径（exe 同级目录）：'),
    details: [{ label: '数据目录', value: localVaultPath() }],
  });
}

export async function execLocalSyncNow(): Promise<void> {
  if (!isVaultUnlocked()) return showToast(SETTINGS_TEXTS.checkLocked);
  let path = '';
  try {
    path = await persistDesktopVaultStrict();
  } catch (err) {
    return showToast(`⚠️ 保险库保存失败：${err instanceof Error ? err.message : String(err)}`);
  }
  showToast(SETTINGS_TEXTS.checkSaved);
  const mode = getEffectiveSyncMode();
  showAppNotice({
    title: '本地加密存盘校验通过',
    subtitle: 'AES-256-GCM 零知识落盘验证',
    mainText: path ? `✅ 已加密存盘至当前 exe 同级目录：<br>${escapeHtml(path)}` : escapeHtml('✅ 已完成本地加密存盘（存储于当前 exe 同级 data 文件夹）！'),
    details: [
      { label: '当前生效模式', value: mode === 'pure_local' ? '纯本地离线模式' : mode },
      { label: '有效凭据数', value: `${appState.vaultItems.filter((i) => !i.isDeleted).length} 条` },
    ],
  });
}

// ---- events --------------------------------------------------------------------------------

function onModalClick(ev: MouseEvent): void {
  const target = ev.target as HTMLElement;
  if (target.classList.contains('modal-backdrop')) return closeSyncSettingsModal();
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'close-sync-settings': return closeSyncSettingsModal();
    case 'inspect-mode': return inspectDesktopSyncMode(el.dataset.mode);
    case 'activate-inspected': return void activateInspectedSyncMode();
    case 'test-official': return void testOfficialCloudHealth();
    case 'save-self-host': return saveSelfHostConfig();
    case 'test-self-host': return void testSelfHostConnection();
    case 'go-login': return handleSyncPanelGoLogin();
    case 'open-profile': return runTitlebarAction('open-profile');
    case 'switch-account': return runTitlebarAction('switch-account');
    case 'logout': return runTitlebarAction('logout');
    case 'refresh-remote': return runTitlebarAction('refresh-cloud-meta');
    case 'cloud-direction': return activateCurrentCloudModeAndSync(el.dataset.direction as 'merge' | 'push' | 'pull');
    case 'open-local-folder': return void chooseLocalVaultFolder();
    case 'check-local-save': return void execLocalSyncNow();
    case 'cold-import': return runTitlebarAction('open-import');
    case 'cold-export-tqvault': return runTitlebarAction('export-encrypted-backup');
    case 'cold-export-json': return runTitlebarAction('export-json');
    case 'pick-mirror': return void pickMirrorFolderNative();
    case 'open-mirror': return void openDesktopMirrorFolder();
    case 'check-mirror': return void refreshDesktopMirrorStatus(true);
    case 'apply-drive': return applyDetectedCloudDrive(el.dataset.dir);
    case 'mirror-push': return void syncLocalToMirrorFolder(true);
    case 'mirror-pull': return void syncMirrorFolderToLocal();
  }
}

function onModalChange(ev: Event): void {
  const el = ev.target as HTMLInputElement;
  if (el.id === 'mirrorPathInput') saveDesktopMirrorPath(el.value, true);
  else if (el.id === 'autoMirrorSyncSwitch') toggleDesktopAutoMirrorSync(el.checked);
  else if (el.id === 'autoCloudSyncSwitch') toggleDesktopAutoCloudSync(el.checked);
}

function onModalKey(ev: KeyboardEvent): void {
  if (ev.key === 'Escape') closeSyncSettingsModal();
  else if (ev.key === 'Enter' && (ev.target as HTMLElement).id === 'selfHostInput') saveSelfHostConfig();
}

/** Draws the title bar's part and wires the dialog into the page. */
export function mountSyncSettings(): void {
  setMirrorPathBoxReader(() => byId<HTMLInputElement>('mirrorPathInput')?.value ?? '');
  mirrorViewHooks.redraw = renderSyncViews;
  mirrorViewHooks.writePathBox = (path) => {
    const box = byId<HTMLInputElement>('mirrorPathInput');
    if (box) box.value = path;
  };
  mirrorViewHooks.focusPathBox = () => byId('mirrorPathInput')?.focus();
  mirrorViewHooks.showDrivePanel = () => {
    if (isOpen()) inspectDesktopSyncMode('cloud_drive');
  };
  onSyncUiRefresh(renderSyncViews);
  registerTitlebarAction('open-sync-settings', openSyncSettingsModal);
  renderTitlebarSync();
}
