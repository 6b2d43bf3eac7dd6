// The audit's views and operations: the dashboard (the detail pane in the
// "audit" view with nothing selected), the audit bar under an item, silencing
// and restoring hints, the one-click replacement and the two-factor switch.
// The engine's results reach the list and the sidebar through the providers
// registered here.
import { markAllChanged, markItemsChanged } from '../vault/changes';
import { tessaryCore } from '../app/core';
import { onVaultChanged } from '../app/vault-views';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import { desktopClientPrefs, updateLockAndAuditPrefs } from '../sync/session';
import { appState, extractPrimarySecretFieldKey, findVaultItem, itemCategoryId, nowDisplayTime, type DesktopItem } from '../vault/model';
import { setAuditFlaggedProvider } from '../vault/list';
import { repaintAuditMarks, renderVaultList } from '../vault/list-view';
import { renderAuditCounter } from '../vault/sidebar';
import { addDetailSlots, renderDetailPane } from '../vault/detail-view';
import { filterVaultView, saveAndRedraw, selectVaultItem } from '../vault/list-actions';
import { isVaultUnlocked, persistVaultItemsToExeDir } from '../vault/persistence';
import { copyToClipboard } from '../tools/clipboard';
import { generateStrongPassword } from '../tools/generator';
import {
  auditFlaggedSet, auditReport, configureAuditEngine, isAuditReady, openFindingsOf, pendingEstimates, recomposeAudit, refreshAudit,
  resetAuditEngine, silencedFindingsOf,
} from './engine';
import { auditedPassword, type AuditReport, type Finding, type FindingType, type Severity } from './rules';
import {
  ensureSilenceKey, hasLegacyEntries, loadDismissedWatchtowerMap, rewriteLegacyEntries, saveDismissedWatchtowerMap, silenceEntryFor,
  silenceMapVersion,
} from './silence';
import { pageStrengthService, stopStrengthWorkers } from './strength-client';

export const WATCHTOWER_TEXTS = {
  dismissed: '🛡️ 已关闭该条目的 Watchtower 安全提醒（可在详情底部随时恢复）',
  restored: '🔔 已恢复该条目的 Watchtower 安全巡检提醒',
  restoredAll: '🔔 已恢复全部已忽略的 Watchtower 安全提醒',
  upgraded: '⚡ 已生成 20 位高熵密码并自动复制，旧密码已归档至最近 3 次记录！',
  twoFactorOn: '🛡️ 已开启「未绑定 2FA 双因子认证」巡检提醒',
  twoFactorOff: '✅ 已关闭「未绑定 2FA 双因子认证」提醒，普通账号不再打扰',
  barPass: 'Watchtower 实时审计通过：高强度独立机密，未发现弱口令或复用风险',
  barRunning: 'Watchtower 安全巡检进行中…',
  barEstimating: 'Watchtower 正在评估该密码的强度…',
  barSilenced: (n: number) => `已忽略该条目的 ${n} 项 Watchtower 安全建议`,
  barFound: (n: number) => `Watchtower 发现 ${n} 项安全隐患`,
};

/** Findings drawn at first on the dashboard; more on request, so a huge vault stays quick. */
const DASHBOARD_PAGE = 60;
const UPGRADE_LENGTH = 20;

// ---- the two-factor preference ----
// Kept with the other client settings (the session file, mirrored into web storage).

export function isTwoFactorAuditEnabled(): boolean {
  return desktopClientPrefs.enable2faAudit;
}

export async function setDesktop2faAuditEnabled(enabled: boolean): Promise<void> {
  void updateLockAndAuditPrefs({ enable2faAudit: enabled });
  await recomposeAudit();
  renderVaultList();
  renderDetailPane();
  showToast(enabled ? WATCHTOWER_TEXTS.twoFactorOn : WATCHTOWER_TEXTS.twoFactorOff);
}

// ---- silencing ----

export async function dismissItemWatchtower(itemId: string, ev?: Event): Promise<void> {
  ev?.stopPropagation();
  const item = findVaultItem(itemId);
  if (!item) return;
  item.watchtowerDismissed = true;
  markItemsChanged([itemId]);
  ensureSilenceKey();
  const map = loadDismissedWatchtowerMap();
  map[itemId] = silenceEntryFor(item);
  saveDismissedWatchtowerMap(map);
  await saveAndRedraw();
  showToast(WATCHTOWER_TEXTS.dismissed);
}

export async function restoreItemWatchtower(itemId: string, ev?: Event): Promise<void> {
  ev?.stopPropagation();
  const item = findVaultItem(itemId);
  if (item) delete item.watchtowerDismissed;
  markItemsChanged([itemId]);
  const map = loadDismissedWatchtowerMap();
  delete map[itemId];
  saveDismissedWatchtowerMap(map);
  await saveAndRedraw();
  showToast(WATCHTOWER_TEXTS.restored);
}

export async function restoreAllDismissedWatchtower(): Promise<void> {
  for (const item of appState.vaultItems) delete item.watchtowerDismissed;
  markAllChanged();
  saveDismissedWatchtowerMap({});
  await saveAndRedraw();
  showToast(WATCHTOWER_TEXTS.restoredAll);
}

let migrating = false;
/** Version of the map last found without old entries (-1: not looked at since unlock). */
let legacyFreeVersion = -1;

/**
 * An older map holds signatures (a password's first characters) in the clear:
 * rewrite it as keyed digests once the vault is open. A key made for it is
 * saved with the vault first; if that save fails the old map stays for now.
 */
async function rewriteLegacySilenceMap(): Promise<void> {
  // Looked at again only after the map was saved: each result of the audit comes here.
  if (migrating || legacyFreeVersion === silenceMapVersion()) return;
  if (!hasLegacyEntries(loadDismissedWatchtowerMap())) {
    legacyFreeVersion = silenceMapVersion();
    return;
  }
  migrating = true;
  try {
    if (ensureSilenceKey() && !(await persistVaultItemsToExeDir())) return;
    if (!isVaultUnlocked()) return;
    saveDismissedWatchtowerMap(rewriteLegacyEntries(loadDismissedWatchtowerMap()));
  } finally {
    migrating = false;
  }
}

// ---- one-click replacement ----

export async function quickUpgradeWeakPassword(itemId: string): Promise<void> {
  const item = findVaultItem(itemId);
  if (!item) return;
  // The key whose value the audit judged; the main secret key when it judged none.
  const key = auditedPassword(item)?.key ?? extractPrimarySecretFieldKey(item);
  item.fields = item.fields && typeof item.fields === 'object' ? item.fields : {};
  const old = String(item.fields[key] ?? (key === 'password' && typeof item.password === 'string' ? item.password : ''));
  const fresh = generateStrongPassword(UPGRADE_LENGTH, true, true, true, true, true);
  const time = nowDisplayTime();
  const core = tessaryCore();
  if (old && old !== fresh) {
    item.passwordHistory = core.recordPasswordHistory(item.passwordHistory, old, fresh, item.updatedAt || time, core.MAX_PASSWORD_HISTORY ?? 3);
  }
  item.fields[key] = fresh;
  // A flat password from another client would shadow the new one.
  if (key === 'password' && typeof item.password === 'string') delete item.password;
  item.updatedAt = time;
  delete item.watchtowerDismissed;
  markItemsChanged([itemId]);
  await copyToClipboard(fresh, true, null, true);
  await saveAndRedraw();
  showToast(WATCHTOWER_TEXTS.upgraded);
}

// ---- markup ----

const SEVERITY_CHIP: Record<Severity, string> = {
  danger: 'bg-rose-500/10 text-rose-600 dark:text-rose-400',
  warning: 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
  info: 'bg-blue-500/10 text-blue-600 dark:text-blue-400',
};
const REPLACEABLE: ReadonlySet<FindingType> = new Set(['weak', 'common', 'reused']);

function findingLines(findings: readonly Finding[]): string {
  return findings.map((f) => `<li class="text-[11px] theme-text-secondary"><b class="theme-text">${escapeHtml(f.title)}</b>：${escapeHtml(f.detail)}</li>`).join('');
}

/** The audit verdict under an item (the detail pane's audit bar). */
export function auditBarMarkup(item: DesktopItem): string {
  if (item.isDeleted) return '';
  const open = openFindingsOf(item.id);
  const silenced = silencedFindingsOf(item.id);
  const id = escapeHtml(item.id);
  const frame = (tone: string, body: string) => `<div id="detailAuditBar" class="p-3 rounded-xl border ${tone}">${body}</div>`;
  if (!isAuditReady()) {
    return frame('theme-border theme-subtle', `<div class="text-xs theme-text-secondary">${WATCHTOWER_TEXTS.barRunning}</div>`);
  }
  if (open.length) {
    const twoFactor = open.some((f) => f.type === 'no2fa');
    const replace = open.some((f) => REPLACEABLE.has(f.type));
    return frame('border-rose-500/30 bg-rose-500/5', `<div class="flex items-center gap-2 text-xs">
        <span class="text-rose-600">${iconHtml('shield-alert', 'w-4 h-4')}</span>
        <b class="flex-1 text-rose-600 dark:text-rose-400">${WATCHTOWER_TEXTS.barFound(open.length)}</b>
        ${twoFactor ? '<button type="button" data-action="audit-2fa-off" class="px-2 py-0.5 rounded-lg theme-subtle theme-subtle-hover text-[11px]">关闭 2FA 提醒</button>' : ''}
        ${replace ? `<button type="button" data-action="audit-upgrade" data-id="${id}" class="px-2 py-0.5 rounded-lg bg-rose-600 hover:bg-rose-700 text-white text-[11px]">一键生成强密码替换</button>` : ''}
        <button type="button" data-action="audit-dismiss" data-id="${id}" title="忽略并关闭此条目的安全提醒" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x', 'w-3.5 h-3.5')}</button></div>
      <ul class="mt-1.5 space-y-0.5 list-disc pl-5">${findingLines(open)}</ul>`);
  }
  if (silenced.length) {
    return frame('theme-border theme-subtle', `<div class="flex items-center gap-2 text-xs">
        <span class="theme-text-muted">${iconHtml('bell-off', 'w-4 h-4')}</span>
        <span class="flex-1 theme-text-secondary">${WATCHTOWER_TEXTS.barSilenced(silenced.length)}</span>
        <button type="button" data-action="audit-restore" data-id="${id}" class="px-2 py-0.5 rounded-lg theme-subtle theme-subtle-hover text-[11px]">恢复提醒</button></div>`);
  }
  if (auditedPassword(item) && pendingOf(item)) {
    return frame('theme-border theme-subtle', `<div class="text-xs theme-text-secondary">${WATCHTOWER_TEXTS.barEstimating}</div>`);
  }
  return frame('border-emerald-500/30 bg-emerald-500/5', `<div class="flex items-center gap-2 text-xs">
      <span class="text-emerald-600">${iconHtml('shield-check', 'w-4 h-4')}</span>
      <span class="flex-1 text-emerald-700 dark:text-emerald-400">${WATCHTOWER_TEXTS.barPass}</span>
      <b class="px-1.5 rounded bg-emerald-500/15 text-emerald-600 text-[11px]">PASS · 100pts</b></div>`);
}

function pendingOf(item: DesktopItem): boolean {
  return auditReport([item]).pendingStrength > 0;
}

/** Live items of the current category: the dashboard's and the counter's scope. */
export function auditScope(): DesktopItem[] {
  const f = appState.currentVaultFilter;
  return appState.vaultItems.filter((i) => !i.isDeleted && (f === 'all' || itemCategoryId(i) === f));
}

const COUNTERS: ReadonlyArray<{ type: FindingType; label: string; tone: string }> = [
  { type: 'weak', label: '弱口令隐患', tone: 'text-rose-600 dark:text-rose-400' },
  { type: 'common', label: '常见泄露密码', tone: 'text-rose-600 dark:text-rose-400' },
  { type: 'reused', label: '重复复用密码', tone: 'text-amber-600 dark:text-amber-400' },
  { type: 'no2fa', label: '未开启 2FA', tone: 'text-blue-600 dark:text-blue-400' },
  { type: 'http', label: 'HTTP 明文链接', tone: 'text-purple-600 dark:text-purple-400' },
  { type: 'expiring', label: '临期/过期证件', tone: 'text-emerald-600 dark:text-emerald-400' },
  { type: 'old', label: '长期未换密码', tone: 'text-slate-600 dark:text-slate-400' },
];

let dashboardShown = DASHBOARD_PAGE;

function scoreTone(score: number): string {
  if (score >= 85) return 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400';
  if (score >= 65) return 'bg-amber-500/15 text-amber-600 dark:text-amber-400';
  return 'bg-rose-500/15 text-rose-600 dark:text-rose-400';
}

function findingRow(f: Finding): string {
  const id = escapeHtml(f.itemId);
  return `<div class="audit-finding flex items-start gap-2 p-2.5 rounded-xl theme-card border theme-border" data-type="${f.type}">
    <span class="shrink-0 px-1.5 py-0.5 rounded text-[10px] font-semibold ${SEVERITY_CHIP[f.severity]}">${escapeHtml(f.title)}</span>
    <div class="flex-1 min-w-0"><button type="button" data-action="audit-select" data-id="${id}" class="text-xs font-semibold theme-text hover:underline truncate max-w-full text-left">${escapeHtml(f.item.title)}</button>
      <div class="text-[11px] theme-text-muted">${escapeHtml(f.detail)}</div></div>
    ${REPLACEABLE.has(f.type) ? `<button type="button" data-action="audit-upgrade" data-id="${id}" class="shrink-0 px-2 py-0.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-[11px]">一键换密</button>` : ''}
    <button type="button" data-action="audit-select" data-id="${id}" class="shrink-0 px-2 py-0.5 rounded-lg theme-subtle theme-subtle-hover text-[11px]">详情</button>
    <button type="button" data-action="audit-dismiss" data-id="${id}" title="忽略并关闭此条目的安全提醒" class="shrink-0 p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x', 'w-3.5 h-3.5')}</button>
  </div>`;
}

export function renderWatchtowerDashboard(report: AuditReport = auditReport(auditScope())): string {
  const twoFactor = isTwoFactorAuditEnabled();
  const n = report.findings.length;
  const pending = report.pendingStrength;
  const counters = COUNTERS.map((c) => {
    const off = c.type === 'no2fa' && !twoFactor;
    return `<div class="p-3 rounded-xl theme-card border theme-border" data-counter="${c.type}">
      <div class="text-xl font-bold ${c.tone}">${off ? '免提醒' : report.lists[c.type].length}</div>
      <div class="text-[11px] theme-text-muted">${c.label}${off ? ' (已关闭)' : ''}</div></div>`;
  }).join('');
  const shown = report.findings.slice(0, dashboardShown);
  const list = n
    ? shown.map(findingRow).join('') + (n > shown.length
      ? `<button type="button" data-action="audit-more" class="w-full py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">显示更多（还有 ${n - shown.length} 项）</button>` : '')
    : `<div class="p-6 text-center rounded-xl theme-card border theme-border">
        <div class="text-emerald-600 flex justify-center">${iconHtml('shield-check', 'w-8 h-8')}</div>
        <div class="mt-2 font-semibold theme-text">全库安全体检满分通过</div>
        <div class="text-xs theme-text-muted">所有活跃凭据均符合高熵强口令与防撞库安全规范${report.dismissedItemCount ? `（已手动忽略 ${report.dismissedItemCount} 个条目的提醒）` : ''}</div></div>`;
  return `<div id="watchtowerDashboard" class="p-5 space-y-4 max-w-3xl mx-auto">
    <div class="flex items-start gap-4 p-4 rounded-2xl theme-card border theme-border">
      <div class="w-20 h-20 shrink-0 rounded-2xl flex flex-col items-center justify-center ${scoreTone(report.score)}">
        <b id="watchtowerScore" class="text-2xl">${report.score}</b><span class="text-[10px]">安全评分</span></div>
      <div class="flex-1 min-w-0">
        <div class="flex items-center gap-2 flex-wrap"><h2 class="font-bold theme-text">Watchtower 安全瞭望塔全景巡检</h2>
          <span class="px-1.5 rounded text-[11px] ${scoreTone(report.score)}">${escapeHtml(report.grade)}</span></div>
        <p class="mt-1 text-xs theme-text-secondary">已扫描当前保管库 ${report.totalCount} 项数字资产，发现 ${n} 项潜在安全建议（纯本地零知识静态分析）</p>
        ${pending ? `<p id="watchtowerPending" class="mt-1 text-[11px] text-blue-600 dark:text-blue-400">密码强度深度评估中：还有 ${pending} 项，结果会随时更新</p>` : ''}
      </div>
      <div class="flex flex-col items-end gap-1.5 shrink-0">
        ${report.dismissedItemCount ? `<button type="button" data-action="audit-restore-all" title="恢复所有点击 X 忽略的安全提醒" class="px-2 py-1 rounded-lg theme-subtle theme-subtle-hover text-[11px]">恢复已忽略提醒 (${report.dismissedItemCount})</button>` : ''}
        <label class="flex items-center gap-1.5 text-[11px] theme-text-secondary" title="大多数普通账号无需双因子认证，关闭后不再提示未绑定 2FA 信息">未启用 2FA 提醒
          <input type="checkbox" data-action="audit-2fa-toggle" ${twoFactor ? 'checked' : ''} title="${twoFactor ? '点击关闭 2FA 提醒' : '点击开启 2FA 提醒'}" class="w-4 h-4 accent-blue-600"></label>
        <button type="button" data-action="audit-back" class="px-2 py-1 rounded-lg theme-subtle theme-subtle-hover text-[11px]">返回类型矩阵</button>
      </div>
    </div>
    <div class="grid grid-cols-4 gap-2">${counters}</div>
    <h3 class="text-sm font-semibold theme-text">巡检待办与一键修复清单 (${n})</h3>
    <div class="space-y-2">${list}</div>
  </div>`;
}

function runningDashboard(): string {
  return `<div id="watchtowerDashboard" class="p-8 text-center text-xs theme-text-secondary">
    <div class="flex justify-center theme-text-muted">${iconHtml('shield', 'w-8 h-8')}</div>
    <p class="mt-2 font-semibold theme-text">${WATCHTOWER_TEXTS.barRunning}</p></div>`;
}

// ---- wiring ----

function onAuditClick(ev: Event): void {
  const el = (ev.target as HTMLElement).closest<HTMLElement>('#vault-detail [data-action^="audit-"]');
  if (!el) return;
  const id = el.dataset.id ?? '';
  switch (el.dataset.action) {
    case 'audit-upgrade': void quickUpgradeWeakPassword(id); break;
    case 'audit-dismiss': void dismissItemWatchtower(id, ev); break;
    case 'audit-restore': void restoreItemWatchtower(id, ev); break;
    case 'audit-restore-all': void restoreAllDismissedWatchtower(); break;
    case 'audit-2fa-off': void setDesktop2faAuditEnabled(false); break;
    case 'audit-2fa-toggle': void setDesktop2faAuditEnabled((el as HTMLInputElement).checked); break;
    case 'audit-select': selectVaultItem(id); break;
    case 'audit-back':
      appState.selectedItemId = null;
      filterVaultView('all');
      break;
    case 'audit-more':
      dashboardShown += DASHBOARD_PAGE;
      renderDetailPane();
      break;
  }
}

// The flagged set the list's marks and the counter last showed: the engine
// replaces the set only when it changed, and every other redraw reads the
// current one, so an unchanged set needs no redraw.
let shownFlagged: ReadonlySet<string> | null = null;
let shownReady = false;

/** The engine published: redraw what shows its result and changed, and nothing else. */
function onAuditUpdated(): void {
  if (isAuditReady()) void rewriteLegacySilenceMap();
  const flaggedNow = auditFlaggedSet();
  const changed = flaggedNow !== shownFlagged || isAuditReady() !== shownReady;
  const pending = String(pendingEstimates());
  // The sidebar's own redraw leaves the count of pending estimates out.
  const counter = document.querySelector<HTMLElement>('#vault-sidebar [data-counter="audit"]');
  if (changed || counter?.dataset.pending !== pending) renderAuditCounter(Number(pending));
  if (changed) repaintAuditMarks();
  shownFlagged = flaggedNow;
  shownReady = isAuditReady();
  const selected = appState.selectedItemId;
  if (!selected) {
    if (appState.currentViewCategory === 'audit') renderDetailPane();
    return;
  }
  const bar = document.getElementById('detailAuditBar');
  const item = findVaultItem(selected);
  if (bar && item) {
    bar.outerHTML = auditBarMarkup(item);
    const fresh = document.getElementById('detailAuditBar');
    if (fresh) renderPageIcons(fresh);
  }
}

/** On lock: the audit forgets the vault, and the workers that saw its passwords end. */
export function forgetAuditOnLock(): void {
  resetAuditEngine();
  stopStrengthWorkers();
  legacyFreeVersion = -1;
  shownFlagged = null;
  shownReady = false;
  dashboardShown = DASHBOARD_PAGE;
}

/** Set while a large save is under way; the audit's run waits for it. */
let heldBy: Promise<void> | null = null;

/**
 * Holds the audit's next run until `done` settles. After an import the strength
 * estimates of thousands of new passwords would take every core from the sealing
 * of the save; the list shows the new items at once and the audit follows the save.
 */
export function holdAuditUntil(done: Promise<unknown>): void {
  const hold: Promise<void> = done.then(
    () => undefined,
    () => undefined,
  ).then(() => {
    if (heldBy !== hold) return;
    heldBy = null;
    onVaultRedrawn();
  });
  heldBy = hold;
}

function onVaultRedrawn(): void {
  if (heldBy) return;
  if (isVaultUnlocked()) void refreshAudit();
}

export function mountAudit(): void {
  configureAuditEngine({ strength: pageStrengthService, twoFactorAudit: isTwoFactorAuditEnabled, onUpdate: onAuditUpdated });
  setAuditFlaggedProvider(auditFlaggedSet, isAuditReady);
  addDetailSlots({
    auditBar: auditBarMarkup,
    dashboard: (view) => (view === 'audit' ? (isAuditReady() ? renderWatchtowerDashboard() : runningDashboard()) : null),
  });
  document.addEventListener('click', onAuditClick);
  onVaultChanged(onVaultRedrawn, 'audit');
}
