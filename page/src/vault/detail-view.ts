// The right pane: the selected item in full, or the type grid when nothing is
// selected. Redrawn from scratch after every change.
import { tessaryCore } from '../app/core';
import { openExternalUrl } from '../app/host';
import { escapeHtml } from '../util/escape';
import { iconHtml, renderPageIcons } from '../util/icons';
import { showToast } from '../util/toast';
import {
  appState, customFieldList, DesktopItem, extractPrimaryUrl, extractTotpSecret, findVaultItem, getItemQuickCopyMeta, getSpaceDisplayName, itemCategoryId,
  maskCardNumber,
} from './model';
import { findItemType, getAllDesktopItemTypes } from './catalogue';
import {
  classifyDetailField, copyButtonLabel, evaluatePasswordStrengthMeta, fieldIconName, HISTORY_BADGES, historyBullets, revealSegments, showsPasswordStrength,
  shortFieldLabel,
} from './detail';
import { renderMarkdownNote } from '../util/markdown';
import { unlistedCategoryLook, vaultColor } from './categories';
import { copyToClipboard } from '../tools/clipboard';
import { computeTotpCode, refreshActiveDetailTotp } from '../tools/totp';

export const MASK = '••••••••••••';
const TONE_CLASS = {
  grey: 'bg-slate-500/10 text-slate-500', emerald: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
  blue: 'bg-blue-500/10 text-blue-600 dark:text-blue-400', amber: 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
};

export const QUICK_COPY_TEXTS = {
  account: { missing: '⚠️ 该条目暂未填写可复制的账号/标识字段', done: (t: string) => `📋 已复制「${t}」的账号`, copied: '✓ 账号已复制' },
  password: { missing: '⚠️ 该条目暂未填写可复制的密码/密钥字段', copied: '✓ 密码已复制' },
  totp: { missing: '⚠️ 该条目暂未配置 2FA 动态口令密钥', invalid: '⚠️ 2FA 密钥格式无效，无法生成动态码', copied: '✓ 2FA 已复制',
    done: (c: string, s: number) => `🛡️ 2FA 动态验证码 [${c}] 已复制（剩余 ${s}s）` },
  url: { missing: '⚠️ 该条目暂未填写网址', done: '🔗 网址已复制到剪贴板', copied: '✓ 网址已复制' },
  notes: { missing: '⚠️ 该条目暂无备注内容', done: '📝 安全备注已复制到剪贴板', copied: '✓ 备注已复制' },
};

export type QuickPart = 'account' | 'password' | 'totp' | 'url' | 'notes';

export interface DetailActions {
  edit(id: string): void;
  openNewItem(typeId?: string): void;
  duplicate(id: string): void;
  toggleFavorite(id: string): void;
  trash(id: string): void;
  restore(id: string): void;
  share(id: string): void;
  launchWebsite(id: string, ev: Event): void;
  relayCopy(id: string, ev: Event, btn: HTMLElement): void;
  openCategoryPopover(ev: Event, id: string, anchor: HTMLElement): void;
  openShortcutGuide(ev: Event, el: HTMLElement): void;
  filterByTag(tag: string): void;
  deselect(): void;
  createCustomType(): void;
  deleteCustomType(id: string): void;
  openImport(): void;
  restoreHistory(id: string, index: number): void;
  clearHistory(id: string): void;
  /** Audit bar and dashboards plug in here; return markup or ''. */
  auditBar?(item: DesktopItem): string;
  websiteBar?(item: DesktopItem): string;
  dashboard?(view: string): string | null;
}

let actions: DetailActions | null = null;
let bound = false;

export function setDetailActions(a: DetailActions): void {
  actions = { ...slots, ...a };
}

type DetailSlots = Pick<DetailActions, 'auditBar' | 'websiteBar' | 'dashboard'>;
let slots: DetailSlots = {};

/** Features outside the vault fill the pane's slots; a dashboard answers only for its own view. */
export function addDetailSlots(more: DetailSlots): void {
  const before = slots.dashboard;
  slots = { ...slots, ...more };
  if (more.dashboard && before) slots.dashboard = (view) => more.dashboard!(view) ?? before(view);
  if (actions) actions = { ...actions, ...slots };
}

export async function copyItemQuickPart(itemId: string, part: QuickPart, btn?: HTMLElement | null): Promise<void> {
  const item = findVaultItem(itemId);
  if (!item) return;
  const meta = getItemQuickCopyMeta(item);
  const mark = (text: string) => { if (btn) btn.dataset.copiedText = text; };
  switch (part) {
    case 'account':
      if (!meta.accountVal) return showToast(QUICK_COPY_TEXTS.account.missing);
      mark(QUICK_COPY_TEXTS.account.copied);
      // A card number is cleared from the clipboard like any other secret.
      await copyToClipboard(meta.accountVal, meta.accountKey === 'card_number', btn, true);
      return showToast(QUICK_COPY_TEXTS.account.done(item.title));
    case 'password':
      if (!meta.secretVal) return showToast(QUICK_COPY_TEXTS.password.missing);
      mark(QUICK_COPY_TEXTS.password.copied);
      await copyToClipboard(meta.secretVal, true, btn);
      return;
    case 'totp': {
      if (!meta.totpSecret) return showToast(QUICK_COPY_TEXTS.totp.missing);
      const result = await computeTotpCode(meta.totpSecret);
      if (!result) return showToast(QUICK_COPY_TEXTS.totp.invalid);
      mark(QUICK_COPY_TEXTS.totp.copied);
      await copyToClipboard(result.code, false, btn, true);
      return showToast(QUICK_COPY_TEXTS.totp.done(result.code, result.remaining));
    }
    case 'url':
      if (!meta.urlVal) return showToast(QUICK_COPY_TEXTS.url.missing);
      mark(QUICK_COPY_TEXTS.url.copied);
      await copyToClipboard(meta.urlVal, false, btn, true);
      return showToast(QUICK_COPY_TEXTS.url.done);
    case 'notes':
      if (!meta.notesVal) return showToast(QUICK_COPY_TEXTS.notes.missing);
      mark(QUICK_COPY_TEXTS.notes.copied);
      await copyToClipboard(meta.notesVal, false, btn, true);
      return showToast(QUICK_COPY_TEXTS.notes.done);
  }
}

function pane(): HTMLElement | null {
  return document.getElementById('vault-detail');
}

export function renderDetailPane(): void {
  const root = pane();
  if (!root) return;
  if (!bound) {
    root.addEventListener('click', onDetailClick);
    bound = true;
  }
  const id = appState.selectedItemId;
  if (!id) {
    const dash = actions?.dashboard?.(appState.currentViewCategory);
    root.innerHTML = dash ?? typeGridMarkup();
  } else {
    const item = findVaultItem(id);
    if (!item) {
      appState.selectedItemId = null;
      renderDetailPane();
      return;
    }
    root.innerHTML = itemMarkup(item);
  }
  renderPageIcons(root);
  if (document.getElementById('detailTotpCodeVal')) void refreshActiveDetailTotp();
}

function typeGridMarkup(): string {
  const types = getAllDesktopItemTypes();
  const cols: string[][] = [[], []];
  types.forEach((t, i) => {
    const col = t.col === 1 ? 0 : t.col === 2 ? 1 : i % 2;
    cols[col].push(`<div data-action="new-of-type" data-type="${escapeHtml(t.id)}" class="group flex items-center gap-2.5 p-2.5 rounded-xl theme-card border theme-border cursor-pointer hover:border-blue-500/50">
      <span class="w-8 h-8 rounded-lg flex items-center justify-center ${t.badgeBg}">${iconHtml(t.icon, 'w-4 h-4')}</span>
      <div class="flex-1 min-w-0"><div class="text-xs font-semibold theme-text truncate">${escapeHtml(t.title)}</div>${t.isCustom ? '<div class="text-[10px] theme-text-muted">自定义类型</div>' : ''}</div>
      ${t.isCustom ? `<button type="button" data-action="delete-type" data-type="${escapeHtml(t.id)}" class="hidden group-hover:block theme-text-muted hover:text-rose-600">${iconHtml('x', 'w-3.5 h-3.5')}</button>` : ''}
      <button type="button" data-action="new-of-type" data-type="${escapeHtml(t.id)}" class="w-6 h-6 rounded-md theme-subtle theme-text-secondary">+</button></div>`);
  });
  return `<div class="p-6 max-w-3xl mx-auto">
    <div class="flex items-center gap-2"><h2 class="text-lg font-bold theme-text">常用密码与凭据类型</h2>
      <span class="px-1.5 rounded-md text-[11px] bg-blue-500/10 text-blue-600 dark:text-blue-400">${types.length} 项类型</span></div>
    <p class="mt-1 text-xs theme-text-secondary">选择下方类型快速录入（支持按「私人 / 公司 / 家人」归属分类，保存后自动提取邮箱/手机/账号到常用身份）</p>
    <div class="mt-3 flex gap-2">
      <button type="button" data-action="new-type" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">新建类型</button>
      <button type="button" data-action="import" class="px-3 py-1.5 rounded-lg theme-subtle theme-subtle-hover text-xs">导入 CSV / 备份</button>
      <button type="button" data-action="new-item" class="px-3 py-1.5 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">新建凭据</button>
    </div>
    <div class="mt-4 grid grid-cols-2 gap-3"><div class="space-y-2">${cols[0].join('')}</div><div class="space-y-2">${cols[1].join('')}</div></div>
  </div>`;
}

function categoryButton(item: DesktopItem): string {
  const id = itemCategoryId(item);
  if (!id) return `<button type="button" data-action="category-popover" class="px-2 py-0.5 rounded-md border text-[11px] bg-slate-500/10 text-slate-500 border-slate-500/20">归属：未归类</button>`;
  const cat = appState.customVaults.find((c) => c.id === id);
  const look = cat ? { color: cat.color, icon: cat.icon || 'user' } : unlistedCategoryLook(id);
  const name = cat ? cat.name : getSpaceDisplayName(id);
  return `<button type="button" data-action="category-popover" class="flex items-center gap-1 px-2 py-0.5 rounded-md border text-[11px] ${vaultColor(look.color).badge}">${iconHtml(String(look.icon), 'w-3 h-3')}归属：${escapeHtml(name)}</button>`;
}

function headerButton(action: string, icon: string, title: string, extra = ''): string {
  return `<button type="button" data-action="${action}" title="${title}" class="p-1.5 rounded-lg theme-subtle-hover theme-text-secondary ${extra}">${iconHtml(icon, 'w-4 h-4')}</button>`;
}

function copyCapsule(label: string, value: string, sensitive: boolean, copied: string, title = ''): string {
  return `<button type="button" data-action="copy-value" data-sensitive="${sensitive ? '1' : ''}" data-copy-value="${escapeHtml(value)}" data-copied-text="${copied}"
    ${title ? `title="${escapeHtml(title)}" ` : ''}class="shrink-0 px-2 py-1 rounded-lg text-[11px] theme-subtle theme-subtle-hover theme-text-secondary">${escapeHtml(label)}</button>`;
}

/** A masked value that the eye button reveals character by character. */
function maskedValue(value: string, mask: string): string {
  return `<span class="font-mono tracking-wider" data-secret-value="${escapeHtml(value)}" data-mask="${escapeHtml(mask)}" data-revealed="">${escapeHtml(mask)}</span>`;
}

function fieldLabelOf(item: DesktopItem, key: string): string {
  return findItemType(item.type)?.fields.find((f) => f.key === key)?.label ?? key;
}

function fieldCard(item: DesktopItem, key: string, value: string): string {
  const type = findItemType(item.type);
  const cls = classifyDetailField(item, type, key, value);
  const label = fieldLabelOf(item, key);
  const strength = showsPasswordStrength(cls, key) ? evaluatePasswordStrengthMeta(value) : null;
  const masked = cls === 'secret' || cls === 'card';
  let valueHtml: string;
  if (masked) valueHtml = maskedValue(value, cls === 'card' ? maskCardNumber(value) : MASK);
  else if (cls === 'url') valueHtml = `<a data-action="launch" class="text-blue-600 dark:text-blue-400 hover:underline cursor-pointer break-all">${escapeHtml(value)}</a>`;
  else valueHtml = `<span class="select-text break-all whitespace-pre-wrap">${escapeHtml(value)}</span>`;
  const buttons: string[] = [];
  if (cls === 'url') {
    buttons.push('<button type="button" data-action="launch" class="px-2 py-1 rounded-lg text-[11px] bg-blue-600 text-white">打开并填充</button>');
    buttons.push(headerButton('open-url', 'compass', '仅打开网址'));
  }
  if (masked) buttons.push(headerButton('reveal', 'eye', '显示 / 隐藏'));
  const capsule = copyCapsule(copyButtonLabel(cls, key, label), value, masked, '✓ 已复制', `复制${shortFieldLabel(label)}`);
  return `<div class="detail-field flex items-center gap-3 p-3 rounded-xl theme-card border theme-border" data-field-key="${escapeHtml(key)}">
    <span class="theme-text-muted">${iconHtml(fieldIconName(cls, key), 'w-4 h-4')}</span>
    <div class="flex-1 min-w-0"><div class="flex items-center gap-1.5 text-[11px] theme-text-muted">${escapeHtml(label)}
      ${strength ? `<span data-strength class="px-1 rounded ${TONE_CLASS[strength.tone]}">${escapeHtml(strength.label)}</span>` : ''}</div>
      <div class="text-sm theme-text mt-0.5">${valueHtml}</div></div>
    ${buttons.join('')}${capsule}</div>`;
}

function itemMarkup(item: DesktopItem): string {
  const type = findItemType(item.type);
  const typeTitle = type?.title ?? '自定义条目';
  const icon = type?.icon ?? 'file-text';
  const badge = type?.badgeBg ?? 'bg-slate-500/15 text-slate-600 dark:text-slate-400';
  const meta = getItemQuickCopyMeta(item);
  const url = extractPrimaryUrl(item);
  const totpKey = extractTotpSecret(item);
  const tags = Array.isArray(item.tags) ? item.tags : [];
  const actionsHtml = item.isDeleted
    ? `<button type="button" data-action="restore" class="px-2.5 py-1 rounded-lg text-xs bg-emerald-600 text-white">还原</button>
       <button type="button" data-action="destroy" class="px-2.5 py-1 rounded-lg text-xs bg-rose-600 text-white">彻底销毁</button>`
    : `${url ? '<button type="button" data-action="launch" title="跳转并自动登录 (Ctrl+O)" class="px-2.5 py-1 rounded-lg text-xs bg-blue-600 text-white">跳转登录</button>' : ''}
       ${headerButton('duplicate', 'copy-plus', '克隆凭据副本')}${headerButton('share', 'share-2', '分享凭据')}
       <button type="button" data-action="favorite" title="星标收藏" class="p-1.5 rounded-lg theme-subtle-hover ${item.isFavorite ? 'text-amber-400' : 'theme-text-secondary'}">${item.isFavorite ? '★' : '☆'}</button>
       <button type="button" data-action="edit" title="编辑 (Ctrl+E)" class="px-2.5 py-1 rounded-lg text-xs theme-subtle theme-subtle-hover theme-text">编辑</button>
       ${headerButton('trash', 'trash-2', '移入废纸篓', 'hover:text-rose-600')}`;
  const pills: string[] = [];
  const pill = (part: QuickPart, label: string, title: string) =>
    `<button type="button" data-action="quick-copy" data-part="${part}" title="${escapeHtml(title)}" class="px-2.5 py-1 rounded-full text-[11px] theme-card border theme-border theme-subtle-hover">${label}</button>`;
  if (meta.accountVal) {
    const label = copyButtonLabel('account', meta.accountKey, fieldLabelOf(item, meta.accountKey));
    pills.push(pill('account', label, `${label.slice(3)} (Ctrl+B)`));
  }
  if (meta.secretVal) {
    const label = copyButtonLabel('secret', meta.secretKey, fieldLabelOf(item, meta.secretKey));
    pills.push(pill('password', label, `${label.slice(3)}，30 秒后自动清除 (Ctrl+C)`));
  }
  if (meta.totpSecret) pills.push(pill('totp', '🛡️ 复制 2FA 码', '复制动态码 (Ctrl+Shift+C)'));
  if (meta.urlVal) pills.push(pill('url', '🔗 复制网址', '复制网址'));
  if (meta.notesVal) pills.push(pill('notes', '📝 复制备注', '复制备注'));
  if (meta.accountVal && meta.secretVal) pills.push('<button type="button" data-action="relay" class="px-2.5 py-1 rounded-full text-[11px] bg-violet-500/10 text-violet-600 dark:text-violet-400">⚡ 接力复制账密</button>');
  const fields = item.fields && typeof item.fields === 'object' ? Object.entries(item.fields).filter(([, v]) => v != null && String(v) !== '') : [];
  const custom = customFieldList(item).filter((cf) => cf.value !== '');
  const history = tessaryCore().normalizePasswordHistory(item.passwordHistory, tessaryCore().MAX_PASSWORD_HISTORY);
  return `<div class="p-5 space-y-3 max-w-3xl mx-auto" data-item-id="${escapeHtml(item.id)}">
    <div class="flex flex-wrap items-start gap-x-3 gap-y-2">
      <div class="flex items-start gap-3 grow basis-64 min-w-0">
        <span class="w-11 h-11 shrink-0 rounded-xl flex items-center justify-center ${badge}">${iconHtml(icon, 'w-5 h-5')}</span>
        <div class="flex-1 min-w-0">
          <h2 id="detailTitle" title="${escapeHtml(item.title)}" class="detail-title text-lg leading-snug font-bold theme-text select-text">${escapeHtml(item.title)}</h2>
          <div class="mt-1 flex items-center gap-1.5 flex-wrap">
            ${item.isDeleted ? '<span class="px-1.5 rounded text-[11px] bg-rose-500/10 text-rose-600">已移入废纸篓</span>' : ''}
            <span class="px-1.5 rounded text-[11px] ${badge}">${escapeHtml(typeTitle)}</span>${categoryButton(item)}</div>
          <div class="mt-1 text-[11px] theme-text-muted">最近修改：${escapeHtml(item.updatedAt)} · AES-256-GCM 零知识加密</div>
          ${tags.length ? `<div class="mt-1.5 flex flex-wrap gap-1">${tags.map((t) => `<button type="button" data-action="tag" data-tag="${escapeHtml(t)}" class="px-1.5 rounded text-[11px] theme-subtle theme-text-secondary">#${escapeHtml(t)}</button>`).join('')}</div>` : ''}
        </div>
      </div>
      <div class="flex items-center gap-1 shrink-0 ml-auto">${actionsHtml}
        <button type="button" data-action="shortcut-guide" title="快捷键" class="p-1.5 rounded-lg theme-subtle-hover">⌨️</button>
        ${headerButton('deselect', 'layout-grid', '返回类型总览')}</div>
    </div>
    ${pills.length ? `<div class="flex flex-wrap items-center gap-1.5 p-2 rounded-xl theme-subtle"><span class="text-[11px] font-semibold text-amber-600">⚡ 一键速拷</span>${pills.join('')}</div>` : ''}
    ${url && !item.isDeleted ? actions?.websiteBar?.(item) ?? '' : ''}
    ${totpKey ? `<div class="p-3 rounded-xl theme-card border theme-border">
      <div class="flex items-center gap-2 text-[11px]"><span class="px-1.5 rounded bg-emerald-500/15 text-emerald-600 font-bold">2FA · TOTP</span>
        <span class="theme-text-muted flex-1">RFC 6238 动态双因子验证码</span><span id="detailTotpRemVal" class="font-mono theme-text-secondary">--s</span>
        <button type="button" data-action="copy-totp-widget" data-copied-text="✓ 2FA 已复制" class="px-2 py-0.5 rounded-lg bg-emerald-600 text-white">🛡️ 复制动态码</button></div>
      <div id="detailTotpCodeVal" data-secret="${escapeHtml(totpKey)}" class="mt-1 text-3xl font-mono font-bold tracking-widest theme-text">--- ---</div>
      <div class="mt-2 h-1 rounded-full theme-subtle overflow-hidden"><div id="detailTotpProgressBar" class="h-full bg-emerald-500 transition-all" style="width:100%"></div></div></div>` : ''}
    <div class="space-y-2">${fields.map(([k, v]) => fieldCard(item, k, String(v))).join('')}</div>
    ${custom.length ? `<div class="space-y-2">${custom.map((cf) => `<div class="detail-field flex items-center gap-3 p-3 rounded-xl theme-card border theme-border">
      <div class="flex-1 min-w-0"><div class="text-[11px] theme-text-muted">${escapeHtml(cf.label)} <span class="px-1 rounded theme-subtle">${cf.isSecret ? '密文扩展' : '扩展'}</span></div>
      <div class="text-sm theme-text mt-0.5">${cf.isSecret ? `${maskedValue(cf.value, MASK)}` : `<span class="select-text break-all">${escapeHtml(cf.value)}</span>`}</div></div>
      ${cf.isSecret ? headerButton('reveal', 'eye', '显示 / 隐藏') : ''}${copyCapsule(cf.isSecret ? `🔑 复制${cf.label}` : '📋 复制', cf.value, cf.isSecret, '✓ 已复制', `复制${cf.label}`)}</div>`).join('')}</div>` : ''}
    ${item.notes ? `<div class="p-3 rounded-xl theme-card border theme-border"><div class="flex items-center text-[11px] theme-text-muted"><span class="flex-1">安全备注与配置备忘</span>
      <button type="button" data-action="quick-copy" data-part="notes" class="px-2 py-0.5 rounded-lg theme-subtle">📋 复制备注</button></div>
      <div class="notes-markdown mt-1 text-sm theme-text select-text break-words">${renderMarkdownNote(item.notes)}</div></div>` : ''}
    ${history.length ? `<div id="detailHistory" class="p-3 rounded-xl theme-card border theme-border">
      <div class="flex items-center gap-2 text-xs"><b class="theme-text">最近 3 次历史密码 (${history.length}/${tessaryCore().MAX_PASSWORD_HISTORY})</b><span class="text-[11px] theme-text-muted flex-1">改密自动保留 · 防误改</span>
        <button type="button" data-action="clear-history" class="text-[11px] text-rose-500 hover:underline">清空</button></div>
      ${history.map((h, i) => `<div class="history-row mt-1.5 flex items-center gap-2 text-xs" data-index="${i}">
        <span class="px-1.5 rounded text-[10px] theme-subtle theme-text-secondary">${HISTORY_BADGES[i] ?? `前 ${i + 1} 次`}</span>
        <span class="flex-1 font-mono theme-text" data-history-value="${escapeHtml(h.password)}" data-bullets="${historyBullets(h.password)}">${historyBullets(h.password)}</span>
        <span class="text-[10px] theme-text-muted">${escapeHtml(h.changedAt)}</span>
        <button type="button" data-action="history-toggle" class="px-1.5 rounded theme-subtle">显示</button>
        ${copyCapsule('📋 复制', h.password, true, '✓')}
        <button type="button" data-action="history-restore" data-index="${i}" class="px-1.5 rounded bg-blue-600 text-white">恢复使用</button></div>`).join('')}</div>` : ''}
    ${actions?.auditBar?.(item) ?? ''}
  </div>`;
}

function toggleReveal(btn: HTMLElement): void {
  const card = btn.closest('.detail-field');
  const span = card?.querySelector<HTMLElement>('[data-secret-value]');
  if (!span) return;
  const revealed = span.dataset.revealed === '1';
  if (revealed) {
    span.textContent = span.dataset.mask ?? MASK;
    span.dataset.revealed = '';
  } else {
    span.innerHTML = revealSegments(span.dataset.secretValue ?? '').map(({ ch, kind }) =>
      kind === 'digit' ? `<b class="text-blue-600 dark:text-blue-400">${escapeHtml(ch)}</b>`
        : kind === 'symbol' ? `<b class="text-emerald-600 dark:text-emerald-400">${escapeHtml(ch)}</b>` : escapeHtml(ch)).join('');
    span.dataset.revealed = '1';
  }
  btn.innerHTML = iconHtml(revealed ? 'eye' : 'eye-off', 'w-4 h-4');
  renderPageIcons(btn);
}

/** A link in a note opens in the system browser; the page itself never navigates away. */
function openNoteLink(link: HTMLAnchorElement): void {
  const url = link.getAttribute('href') ?? '';
  if (!/^(?:https?:|mailto:)/i.test(url)) return;
  void openExternalUrl(url);
}

function onDetailClick(ev: Event): void {
  const link = (ev.target as HTMLElement).closest<HTMLAnchorElement>('.notes-markdown a[href]');
  if (link) {
    ev.preventDefault();
    openNoteLink(link);
    return;
  }
  const el = (ev.target as HTMLElement).closest<HTMLElement>('[data-action]');
  if (!el || !actions) return;
  const a = actions;
  const id = appState.selectedItemId ?? '';
  switch (el.dataset.action) {
    case 'new-of-type': ev.stopPropagation(); a.openNewItem(el.dataset.type); break;
    case 'new-item': a.openNewItem(); break;
    case 'new-type': a.createCustomType(); break;
    case 'delete-type': ev.stopPropagation(); a.deleteCustomType(el.dataset.type ?? ''); break;
    case 'import': a.openImport(); break;
    case 'restore': a.restore(id); break;
    case 'destroy': case 'trash': a.trash(id); break;
    case 'launch': a.launchWebsite(id, ev); break;
    case 'open-url': {
      const url = extractPrimaryUrl(findVaultItem(id) ?? {});
      if (url) void openExternalUrl(url);
      break;
    }
    case 'duplicate': a.duplicate(id); break;
    case 'share': a.share(id); break;
    case 'favorite': a.toggleFavorite(id); break;
    case 'edit': a.edit(id); break;
    case 'shortcut-guide': a.openShortcutGuide(ev, el); break;
    case 'deselect': a.deselect(); break;
    case 'category-popover': a.openCategoryPopover(ev, id, el); break;
    case 'tag': a.filterByTag(el.dataset.tag ?? ''); break;
    case 'quick-copy': void copyItemQuickPart(id, el.dataset.part as QuickPart, el); break;
    case 'relay': a.relayCopy(id, ev, el); break;
    case 'copy-value': void copyToClipboard(el.dataset.copyValue ?? '', el.dataset.sensitive === '1', el); break;
    case 'copy-totp-widget': {
      const code = document.getElementById('detailTotpCodeVal')?.dataset.rawCode;
      if (code) void copyToClipboard(code, false, el);
      break;
    }
    case 'reveal': toggleReveal(el); break;
    case 'history-toggle': {
      const span = el.closest('.history-row')?.querySelector<HTMLElement>('[data-history-value]');
      if (!span) break;
      const show = el.textContent === '显示';
      span.textContent = show ? span.dataset.historyValue ?? '' : span.dataset.bullets ?? '';
      el.textContent = show ? '隐藏' : '显示';
      break;
    }
    case 'history-restore': a.restoreHistory(id, Number(el.dataset.index)); break;
    case 'clear-history': a.clearHistory(id); break;
  }
}
