// Quick search (Ctrl+K) over the vault's items and the plug-ins: three groups in
// a fixed order, no scoring, at most twelve rows. No DOM here.
import { accountDisplayText, getItemQuickCopyMeta, type DesktopItem } from '../vault/model';
import { findItemType } from '../vault/catalogue';

export const QUICK_SEARCH_LIMIT = 12;
export const QUICK_SEARCH_TEXTS = {
  placeholder: '搜索密码凭据、账号、网址、标签或插件...',
  none: '没有匹配的密码凭据或插件（可在插件市场搜索安装全部 71 款插件）',
  installedSub: '已安装插件',
  marketSub: '未安装 · 点击前往插件市场下载安装',
  tags: { vault: '凭据', tool: '已装插件', market: '插件市场' },
};

export interface PluginEntry {
  id: string;
  name: string;
  description?: string;
  icon?: string;
}

export interface QuickSearchResult {
  type: 'vault' | 'tool' | 'market';
  id: string;
  title: string;
  sub: string;
  icon: string;
  hasAccount?: boolean;
  hasSecret?: boolean;
  hasTotp?: boolean;
  hasUrl?: boolean;
}

export interface QuickSearchSources {
  unlocked: boolean;
  /** The vault's items in list order (trashed ones are skipped here). */
  items: readonly DesktopItem[];
  installed: readonly PluginEntry[];
  /** The plug-in market's catalogue; installed ones are skipped here. */
  catalogue: readonly PluginEntry[];
}

const str = (v: unknown) => (v == null ? '' : String(v));

function itemAddress(item: DesktopItem, urlVal: string): string {
  const f = item.fields ?? {};
  return urlVal || str(f.host) || str(f.endpoint);
}

/** Title, account, address, tags and notes, lower-cased. */
export function quickSearchText(item: DesktopItem): string {
  const meta = getItemQuickCopyMeta(item);
  const tags = Array.isArray(item.tags) ? item.tags.join(' ') : '';
  return [str(item.title), meta.accountVal, itemAddress(item, meta.urlVal), tags, str(item.notes)].join(' ').toLowerCase();
}

function itemResult(item: DesktopItem): QuickSearchResult {
  const meta = getItemQuickCopyMeta(item);
  const account = accountDisplayText(meta);
  const address = itemAddress(item, meta.urlVal);
  const type = findItemType(item.type);
  const sub = account && address ? `${account} · ${address}` : account || address || (type?.title ?? '自定义条目');
  return {
    type: 'vault', id: item.id, title: str(item.title), sub, icon: type?.icon ?? 'file-text',
    hasAccount: !!meta.accountVal, hasSecret: !!meta.secretVal, hasTotp: !!meta.totpSecret, hasUrl: !!meta.urlVal,
  };
}

const pluginMatches = (p: PluginEntry, q: string) => [p.name, p.id, p.description].some((t) => str(t).toLowerCase().includes(q));

export function buildQuickSearchResults(query: string, sources: QuickSearchSources): QuickSearchResult[] {
  const q = str(query).trim().toLowerCase();
  const out: QuickSearchResult[] = [];
  const full = () => out.length >= QUICK_SEARCH_LIMIT;
  if (sources.unlocked) {
    for (const item of sources.items) {
      if (full()) return out;
      if (!item.isDeleted && (!q || quickSearchText(item).includes(q))) out.push(itemResult(item));
    }
  }
  for (const p of sources.installed) {
    if (full()) return out;
    if (!q || pluginMatches(p, q)) out.push({ type: 'tool', id: p.id, title: p.name, sub: str(p.description) || QUICK_SEARCH_TEXTS.installedSub, icon: p.icon ?? 'puzzle' });
  }
  if (q) {
    const installed = new Set(sources.installed.map((p) => p.id));
    for (const p of sources.catalogue) {
      if (full()) return out;
      if (!installed.has(p.id) && pluginMatches(p, q)) out.push({ type: 'market', id: p.id, title: p.name, sub: QUICK_SEARCH_TEXTS.marketSub, icon: p.icon ?? 'download' });
    }
  }
  return out;
}
