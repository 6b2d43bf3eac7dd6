// The update card in the lower right corner and the About dialog with its
// update section and the two switches.
import { openExternalUrl } from '../app/host';
import { copyToClipboard } from '../tools/clipboard';
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { hideModal, showModal } from '../util/modals';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import { showToast } from '../util/toast';
import { checkTessaryUpdates, lastUpdateInfo, updateHooks } from './update-check';
import {
  OFFICIAL_WEBSITE, SUPPORT_EMAIL, TQ_CURRENT_VERSION, TQ_RELEASES_PAGE, UPDATE_TEXT, cardTitle, downloadAddress,
  isTessaryAutoUpdateEnabled, isTessaryTelemetryEnabled, setAutoUpdateEnabled, setTelemetryEnabled, skippedToast,
  statusUpToDate, statusWithError, statusWithUpdate, type UpdateInfo,
} from './update-rules';

const CARD_ID = 'tqUpdateToast';
const ABOUT_ID = 'companyModal';

// ---- update card ----------------------------------------------------------------

let cardInfo: UpdateInfo | null = null;

function cardMarkup(info: UpdateInfo): string {
  return `<div class="theme-modal theme-text w-[320px] max-w-[92vw] rounded-2xl border theme-border shadow-2xl p-4" role="dialog" aria-labelledby="tqUpdateTitle">
    <div class="flex items-start gap-3">
      <span class="w-9 h-9 rounded-lg bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 flex items-center justify-center shrink-0">${iconHtml('download', 'w-4 h-4')}</span>
      <div class="flex-1 min-w-0">
        <h3 id="tqUpdateTitle" class="text-sm font-bold break-words">${escapeHtml(cardTitle(info.latestVersion))}</h3>
        <p class="text-[11px] theme-text-muted">当前版本 v${escapeHtml(info.currentVersion)}</p>
      </div>
      <button type="button" data-action="update-card-close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">✕</button>
    </div>
    <div class="mt-3 flex gap-2">
      <button type="button" data-action="update-card-download" class="flex-1 px-3 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">下载安装包</button>
      <button type="button" data-action="update-card-details" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">详情</button>
      <button type="button" data-action="update-card-skip" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">跳过</button>
    </div>
  </div>`;
}

export function showTqUpdateToast(info: UpdateInfo): void {
  if (!info.hasUpdate) return;
  cardInfo = info;
  let card = byId(CARD_ID);
  if (!card) {
    card = document.createElement('div');
    card.id = CARD_ID;
    card.className = 'fixed right-4 bottom-4';
    card.style.zIndex = '400';
    card.addEventListener('click', onCardClick);
    document.body.appendChild(card);
  }
  card.innerHTML = cardMarkup(info);
  card.classList.remove('hidden');
  renderPageIcons(card);
}

export function dismissTqUpdateToast(): void {
  byId(CARD_ID)?.classList.add('hidden');
}

function onCardClick(ev: Event): void {
  const action = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]')?.dataset.action;
  const info = cardInfo;
  if (!action || !info) return;
  switch (action) {
    case 'update-card-close':
      dismissTqUpdateToast();
      break;
    case 'update-card-download':
      dismissTqUpdateToast();
      void openExternalUrl(downloadAddress(info));
      break;
    case 'update-card-details':
      dismissTqUpdateToast();
      openCompanyModal();
      break;
    case 'update-card-skip':
      storageSet(STORAGE_KEYS.skippedUpdateVersion, info.latestVersion);
      dismissTqUpdateToast();
      showToast(skippedToast(info.latestVersion));
      break;
  }
}

// ---- About dialog -------------------------------------------------------------------

function switchRow(id: string, title: string, tooltip = ''): string {
  const tip = tooltip ? ` title="${escapeHtml(tooltip)}"` : '';
  return `<label class="flex items-center gap-3 px-3 py-2 rounded-xl theme-subtle cursor-pointer"${tip}>
      <input type="checkbox" id="${id}" class="w-4 h-4 accent-emerald-600 shrink-0">
      <span class="text-xs font-semibold theme-text">${escapeHtml(title)}</span></label>`;
}

function contactRow(icon: string, label: string, value: string, openAction: string, openText: string, copyAction: string): string {
  return `<div class="flex items-center gap-3 px-3 py-2 rounded-xl border theme-border">
      <span class="theme-text-muted shrink-0">${iconHtml(icon, 'w-4 h-4')}</span>
      <span class="flex-1 min-w-0"><span class="block text-[11px] theme-text-muted">${escapeHtml(label)}</span>
        <span class="block text-xs font-mono truncate">${escapeHtml(value)}</span></span>
      <button type="button" data-action="${openAction}" class="px-2.5 py-1 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-[11px] font-semibold shrink-0">${escapeHtml(openText)}</button>
      <button type="button" data-action="${copyAction}" class="px-2.5 py-1 rounded-lg theme-subtle theme-subtle-hover text-[11px] shrink-0">复制</button>
    </div>`;
}

function aboutMarkup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:390" data-action="about-backdrop">
  <div class="theme-modal theme-text w-[480px] max-w-[94vw] max-h-[92vh] overflow-y-auto rounded-2xl border theme-border shadow-2xl p-5" role="dialog" aria-modal="true" aria-labelledby="companyModalTitle">
    <div class="flex items-start gap-3 mb-4">
      <img src="app-icon.svg" alt="" class="w-10 h-10 shrink-0" draggable="false">
      <div class="flex-1"><h3 id="companyModalTitle" class="font-bold text-base">Tessary · 砚舟密码本</h3>
        <p class="text-[11px] theme-text-muted">v${TQ_CURRENT_VERSION} 官方版</p></div>
      <button type="button" data-action="about-close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div class="space-y-2">
      ${contactRow('globe', '官方网站', OFFICIAL_WEBSITE, 'about-open-website', '访问官网', 'about-copy-website')}
      ${contactRow('mail', '技术支持邮箱', SUPPORT_EMAIL, 'about-mail', '发邮件', 'about-copy-mail')}
    </div>
    <h4 class="mt-5 mb-2 text-xs font-bold theme-text-secondary">版本检查与更新</h4>
    <div class="flex items-center gap-2">
      <p id="aboutUpdateStatus" class="flex-1 text-xs theme-text-secondary">${escapeHtml(UPDATE_TEXT.statusBeforeCheck)}</p>
      <button type="button" id="aboutCheckUpdateBtn" data-action="about-check-update" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs font-semibold shrink-0 disabled:opacity-60">${UPDATE_TEXT.checkButton}</button>
    </div>
    <div id="aboutNewVersionBox" class="hidden mt-2 p-3 rounded-xl border border-emerald-500/40 bg-emerald-500/10">
      <p id="aboutNewVersionTitle" class="text-xs font-bold text-emerald-700 dark:text-emerald-400 break-words"></p>
      <div class="mt-2 flex gap-2">
        <button type="button" data-action="about-download" class="px-3 py-1.5 rounded-lg bg-emerald-600 hover:bg-emerald-700 text-white text-xs font-semibold">下载安装包</button>
        <button type="button" data-action="about-releases-page" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">打开官网下载页</button>
      </div>
    </div>
    <div class="mt-3 space-y-1.5">
      ${switchRow('aboutAutoUpdateToggle', '每天启动时自动检查一次更新')}
      ${switchRow('aboutTelemetryToggle', '启动时发送匿名装机统计（零隐私）', UPDATE_TEXT.telemetryTooltip)}
      <p id="aboutTelemetryContents" class="px-1 text-[11px] theme-text-muted">${escapeHtml(UPDATE_TEXT.telemetryContents)}</p>
    </div>
    <div class="mt-4 flex justify-end">
      <button type="button" data-action="about-close" class="px-4 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">关闭</button>
    </div>
  </div></div>`;
}

function ensureAbout(): HTMLElement {
  return ensureModalRoot(ABOUT_ID, aboutMarkup, { click: onAboutClick, change: onAboutChange });
}

let aboutDownloadUrl = TQ_RELEASES_PAGE;

/** Redraws the About dialog's update section (when it was ever built). */
export function renderAboutUpdateStatusUI(info: UpdateInfo | null, errorMsg = ''): void {
  const auto = byId<HTMLInputElement>('aboutAutoUpdateToggle');
  const ping = byId<HTMLInputElement>('aboutTelemetryToggle');
  if (auto) auto.checked = isTessaryAutoUpdateEnabled();
  if (ping) ping.checked = isTessaryTelemetryEnabled();
  const status = byId('aboutUpdateStatus');
  const box = byId('aboutNewVersionBox');
  const title = byId('aboutNewVersionTitle');
  if (!status || !box || !title) return;
  if (errorMsg) {
    status.textContent = statusWithError(TQ_CURRENT_VERSION, errorMsg);
    box.classList.add('hidden');
  } else if (info?.hasUpdate) {
    status.textContent = statusWithUpdate(info.currentVersion, info.latestVersion);
    title.textContent = `发现新版本 v${info.latestVersion}${info.assetName ? ` (${info.assetName})` : ''}`;
    aboutDownloadUrl = downloadAddress(info);
    box.classList.remove('hidden');
  } else if (info) {
    status.textContent = statusUpToDate(info.currentVersion);
    box.classList.add('hidden');
  }
}

function setCheckingButton(busy: boolean): void {
  const btn = byId<HTMLButtonElement>('aboutCheckUpdateBtn');
  if (!btn) return;
  btn.disabled = busy;
  btn.textContent = busy ? UPDATE_TEXT.checkingButton : UPDATE_TEXT.checkButton;
}

export function openCompanyModal(): void {
  const modal = ensureAbout();
  renderAboutUpdateStatusUI(lastUpdateInfo());
  showModal(modal, closeCompanyModal);
}

export function closeCompanyModal(): void {
  hideModal(byId(ABOUT_ID));
}

export function toggleTessaryTelemetry(enabled: boolean): void {
  setTelemetryEnabled(enabled);
  renderAboutUpdateStatusUI(lastUpdateInfo());
  showToast(enabled ? UPDATE_TEXT.telemetryOn : UPDATE_TEXT.telemetryOff);
}

export function toggleTessaryAutoUpdate(enabled: boolean): void {
  setAutoUpdateEnabled(enabled);
  renderAboutUpdateStatusUI(lastUpdateInfo());
  showToast(enabled ? UPDATE_TEXT.autoUpdateOn : UPDATE_TEXT.autoUpdateOff);
}

function onAboutClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'about-backdrop':
      if (target === el) closeCompanyModal();
      break;
    case 'about-close': closeCompanyModal(); break;
    case 'about-open-website': void openExternalUrl(OFFICIAL_WEBSITE); break;
    case 'about-copy-website': void copyToClipboard(OFFICIAL_WEBSITE, false, el); break;
    case 'about-mail': void openExternalUrl(`mailto:${SUPPORT_EMAIL}`); break;
    case 'about-copy-mail': void copyToClipboard(SUPPORT_EMAIL, false, el); break;
    case 'about-check-update': void checkTessaryUpdates({ manual: true }); break;
    case 'about-download': void openExternalUrl(aboutDownloadUrl); break;
    case 'about-releases-page': void openExternalUrl(TQ_RELEASES_PAGE); break;
  }
}

function onAboutChange(ev: Event): void {
  const input = ev.target as HTMLInputElement;
  if (input.id === 'aboutAutoUpdateToggle') toggleTessaryAutoUpdate(input.checked);
  else if (input.id === 'aboutTelemetryToggle') toggleTessaryTelemetry(input.checked);
}

/** Lets the checks draw into the card, the dialog and the toast. */
export function wireUpdateViews(): void {
  updateHooks.renderStatus = renderAboutUpdateStatusUI;
  updateHooks.showCard = showTqUpdateToast;
  updateHooks.setChecking = setCheckingButton;
  updateHooks.toast = showToast;
}
