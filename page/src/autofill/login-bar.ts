// The website login bar of the detail pane: the recognised site, whether the
// browser extension is connected, and the one-click login buttons. A change of
// the connection redraws only the bar's three slots.
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { addDetailSlots } from '../vault/detail-view';
import { registerVaultFeature } from '../vault/list-actions';
import { appState, DesktopItem, extractPrimaryPassword, extractPrimaryUrl, extractPrimaryUsername, findVaultItem } from '../vault/model';
import { extensionBridgeState, getFreshExtensionBridgeStatus, onBridgeStatusChange, startExtensionBridgeMonitor } from './bridge-status';
import { launchWebsiteWithAutofill, triggerBrowserAutoType, triggerSmartFillActiveTab } from './login-flows';
import { detectWebsiteBrandMeta, type SiteRecognition } from './site-recognition';
import { LOGIN_BAR_TEXTS as T } from './texts';

export const BADGE_SLOT_ID = 'tqDetailBridgeBadgeSlot';
export const HINT_SLOT_ID = 'tqDetailBridgeSubHintSlot';
export const ACTIONS_SLOT_ID = 'tqDetailAutoLoginActionsSlot';

const CHIP = {
  emerald: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
  amber: 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
  grey: 'bg-slate-500/10 text-slate-500',
  purple: 'bg-purple-500/10 text-purple-600 dark:text-purple-400',
};

export function buildAutoLoginBridgeBadgeHtml(): string {
  const online = extensionBridgeState.online;
  return `<span class="px-1.5 py-0.5 rounded text-[10px] whitespace-nowrap ${online ? CHIP.emerald : CHIP.grey}"
    title="${escapeHtml(online ? T.badgeOnlineTip : T.badgeOfflineTip)}">${escapeHtml(online ? T.badgeOnline : T.badgeOffline)}</span>`;
}

export function buildAutoLoginBridgeSubHintHtml(site: SiteRecognition): string {
  const text = extensionBridgeState.online ? T.hintOnline(extensionBridgeState.version)
    : site.isTwoStepLogin ? T.hintOfflineTwoStep : T.hintOffline;
  return escapeHtml(text);
}

function button(action: string, id: string, label: string, tip: string, cls: string): string {
  return `<button type="button" data-login-action="${action}" data-id="${escapeHtml(id)}" title="${escapeHtml(tip)}"
    class="px-2.5 py-1 rounded-lg text-[11px] font-semibold whitespace-nowrap ${cls}">${label}</button>`;
}

export function buildAutoLoginActionButtonsHtml(item: DesktopItem, site: SiteRecognition, primaryUser: string, primaryPass: string): string {
  if (item.isDeleted) return '';
  const online = extensionBridgeState.online;
  const out = [button('launch', item.id, escapeHtml(T.launch), online ? T.launchTipOnline : T.launchTipOffline, 'bg-blue-600 hover:bg-blue-700 text-white')];
  if (primaryUser || primaryPass) {
    if (online) {
      out.push(button('fill', item.id, escapeHtml(T.fill), T.fillTip, 'bg-emerald-600 hover:bg-emerald-700 text-white'));
      out.push(button('type', item.id, escapeHtml(T.forceType), T.forceTypeTip, 'theme-subtle theme-subtle-hover theme-text'));
    } else {
      out.push(button('type', item.id, escapeHtml(T.type), T.typeTip, 'theme-subtle theme-subtle-hover theme-text'));
    }
  }
  if (site.isTwoStepLogin && primaryPass) {
    out.push(button('type-password', item.id, `${iconHtml('key', 'w-3 h-3 inline')} ${escapeHtml(T.typePassword)}`, T.typePasswordTip,
      'bg-purple-500/10 text-purple-600 dark:text-purple-400'));
  }
  return out.join('');
}

function websiteBar(item: DesktopItem): string {
  const url = extractPrimaryUrl(item);
  if (!url || item.isDeleted) return '';
  const site = detectWebsiteBrandMeta(url, item.title);
  const protocol = `${site.isHttps ? T.https : T.http} · ${site.hostname || url}`;
  return `<div id="detailWebsiteBar" class="flex flex-wrap items-center gap-3 p-3 rounded-xl theme-card border theme-border">
    <span class="w-8 h-8 shrink-0 rounded-lg flex items-center justify-center bg-blue-500/10 text-blue-600">${iconHtml('globe', 'w-4 h-4')}</span>
    <div class="flex-1 min-w-0 basis-64">
      <div class="flex items-center gap-1.5 flex-wrap">
        <b class="text-xs theme-text">${escapeHtml(T.heading(site.brandName))}</b>
        <span class="px-1.5 py-0.5 rounded text-[10px] ${site.isHttps ? CHIP.emerald : CHIP.amber}">${escapeHtml(protocol)}</span>
        <span id="${BADGE_SLOT_ID}">${buildAutoLoginBridgeBadgeHtml()}</span>
        ${site.isTwoStepLogin ? `<span class="px-1.5 py-0.5 rounded text-[10px] ${CHIP.purple}">${escapeHtml(T.twoStep)}</span>` : ''}
      </div>
      <div id="${HINT_SLOT_ID}" class="mt-1 text-[11px] theme-text-muted truncate">${buildAutoLoginBridgeSubHintHtml(site)}</div>
    </div>
    <div id="${ACTIONS_SLOT_ID}" class="flex items-center gap-1.5 shrink-0 ml-auto">
      ${buildAutoLoginActionButtonsHtml(item, site, extractPrimaryUsername(item), extractPrimaryPassword(item))}</div>
  </div>`;
}

/** Redraws the three slots of the shown item; the rest of the pane keeps its state. */
export function syncDetailBridgeWidgetsInPlace(): void {
  const id = appState.selectedItemId;
  const item = id ? findVaultItem(id) : null;
  if (!item || item.isDeleted) return;
  const badge = document.getElementById(BADGE_SLOT_ID);
  const hint = document.getElementById(HINT_SLOT_ID);
  const actions = document.getElementById(ACTIONS_SLOT_ID);
  if (!badge && !hint && !actions) return;
  const site = detectWebsiteBrandMeta(extractPrimaryUrl(item), item.title);
  if (badge) badge.innerHTML = buildAutoLoginBridgeBadgeHtml();
  if (hint) hint.innerHTML = buildAutoLoginBridgeSubHintHtml(site);
  if (actions) {
    actions.innerHTML = buildAutoLoginActionButtonsHtml(item, site, extractPrimaryUsername(item), extractPrimaryPassword(item));
    renderPageIcons(actions);
  }
}

function onLoginBarClick(ev: Event): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-login-action]');
  if (!el) return;
  const id = el.dataset.id ?? '';
  switch (el.dataset.loginAction) {
    case 'launch': return void launchWebsiteWithAutofill(id, 'smart', ev);
    case 'fill': return void triggerSmartFillActiveTab(id, ev);
    case 'type': return void triggerBrowserAutoType(id, 'switch_full', ev);
    case 'type-password': return void triggerBrowserAutoType(id, 'switch_pass_submit', ev);
  }
}

export function mountAutofill(): void {
  registerVaultFeature('launchWebsite', (id, ev) => void launchWebsiteWithAutofill(id, 'smart', ev));
  registerVaultFeature('itemSelected', () => void getFreshExtensionBridgeStatus());
  addDetailSlots({ websiteBar });
  onBridgeStatusChange(syncDetailBridgeWidgetsInPlace);
  document.addEventListener('click', onLoginBarClick);
  startExtensionBridgeMonitor();
}
