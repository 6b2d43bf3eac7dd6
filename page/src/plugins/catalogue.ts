// The plug-in catalogue and categories, the plug-in centre's addresses and the
// feature's texts. DOM-free. The built-in catalogue is what our centre publishes
// (taken from plugins/ at build time); the centre's catalog.json may replace it.
import { officialSyncBase } from '../sync/modes';
import PLUGIN_CATEGORIES from '../../../plugins/categories.json';

export interface CatalogueEntry {
  idx: number;
  id: string;
  name: string;
  cat: string;
  cat_id: string;
  icon: string;
  desc: string;
  version: string;
  requiresPdf: boolean;
  requiresJsQr: boolean;
  sizeLabel: string;
}

export const PLUGIN_CATS: ReadonlyArray<{ id: string; label: string }> = PLUGIN_CATEGORIES;

declare const __TESSARY_PLUGIN_CATALOG__: CatalogueEntry[] | undefined;
export const BUILTIN_PLUGIN_CATALOG: readonly CatalogueEntry[] =
  typeof __TESSARY_PLUGIN_CATALOG__ !== 'undefined' ? __TESSARY_PLUGIN_CATALOG__ : [];

let catalogue: readonly CatalogueEntry[] = BUILTIN_PLUGIN_CATALOG;
export const pluginCatalogue = (): readonly CatalogueEntry[] => catalogue;

/** Takes the centre's catalogue when it is a non-empty list; answers whether it did. */
export function replacePluginCatalogue(data: unknown): boolean {
  const list = (data as { plugins?: unknown } | null)?.plugins;
  if (!Array.isArray(list) || list.length === 0) return false;
  const entries = list.filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && typeof e.id === 'string' && !!e.id);
  if (!entries.length) return false;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  catalogue = entries.map((e, idx) => ({
    idx, id: e.id as string, name: text(e.name) || (e.id as string), cat: text(e.cat), cat_id: text(e.cat_id), icon: text(e.icon),
    desc: text(e.desc), version: text(e.version) || '1.0.0', requiresPdf: e.requiresPdf === true, requiresJsQr: e.requiresJsQr === true,
    sizeLabel: text(e.sizeLabel),
  }));
  return true;
}

export function catalogueEntry(id: string): CatalogueEntry | undefined {
  return catalogue.find((e) => e.id === id);
}

/** Position in the catalogue; ids not in it sort last. */
export function cataloguePosition(id: string): number {
  const i = catalogue.findIndex((e) => e.id === id);
  return i < 0 ? 999 : i;
}

/** The plug-in centre on the official server (no final slash). */
export const pluginOnlineBase = (): string => `${officialSyncBase()}/tessary-plugins`;
export const PACK_FILE_NAME = 'Tessary-all-plugins-pack.tqplugin.json';
export const RUNTIME_PATHS: Readonly<Record<string, string>> = { pdflib: '/runtime/pdf-lib.min.js', jsqr: '/runtime/jsqr.min.js' };
export const packagePath = (id: string): string => `/packages/${encodeURIComponent(id)}.tqplugin.json`;

export const PLUGIN_TEXTS = {
  invalidPackage: '不是有效的砚舟插件包 (.tqplugin.json)',
  registerFailed: (id: string) => `插件注册失败: ${id}`,
  unknownFormat: '未知插件包格式，请确认选择官网导出的 .tqplugin.json 文件',
  runtimeNotReady: (name: string) => `插件运行库 ${name} 加载未就绪`,
  networkFailed: (url: string) => `网络下载失败: ${url}`,
  installed: (name: string) => `✅ 已成功安装并启用插件: ${name}`,
  installFailed: (msg: string) => `❌ 在线安装失败: ${msg}（可尝试从官网下载后导入）`,
  installingAll: '⏳ 正在下载安装合集包...',
  installAllLabel: '一键在线安装全部',
  installedAll: (n: number) => `🎉 已一键安装全部 ${n} 款官方扩展插件！`,
  installAllFailed: (msg: string) => `❌ 批量在线安装失败: ${msg}`,
  importFailed: (file: string, msg: string) => `❌ 导入 ${file} 失败: ${msg}`,
  imported: (n: number) => `✅ 成功导入并激活 ${n} 个插件扩展！`,
  uninstalled: (name: string) => `🗑️ 已卸载插件: ${name}`,
  notInstalled: '该插件尚未安装，请先在插件市场安装或导入',
  lockedCopied: '📋 结果已复制到剪贴板（解锁保险库后可直接保存为凭据）',
  filledEditor: '💾 已复制并将结果填入新建凭据表单',
  noMatch: '未找到匹配的扩展插件，可尝试清空关键词或切换分类。',
  marketTitle: '砚舟插件扩展市场 (Tessary Plugins)',
  marketLine: '默认客户端不内置工具插件，可随时搜索并一键在线安装，或从官网下载 .tqplugin.json 文件导入加载（持久化至 Tessary-data/plugins）',
  searchHint: (n: number) => `搜索 ${n} 款插件名称、ID 或描述（如 SQL、JWT、房贷、PDF、加密）...`,
  saveAskTitle: '插件请求保存到保险库',
  saveAskText: (name: string) => `插件“${name}”想把下面的结果填入新建凭据表单。插件运行在隔离沙箱中，只有你同意后结果才会离开插件。`,
  saveAllow: '允许并填入',
  saveDeny: '拒绝',
} as const;

/** The catalogue entries with this category id ('all' counts every entry). */
export function countInCategory(list: readonly CatalogueEntry[], catId: string): number {
  return catId === 'all' ? list.length : list.filter((e) => e.cat_id === catId).length;
}

/** The market grid's entries for a filter tab, category and keyword. */
export function filterCatalogue(
  list: readonly CatalogueEntry[],
  opts: { mode: 'all' | 'installed' | 'available'; category: string; keyword: string; isInstalled: (id: string) => boolean },
): CatalogueEntry[] {
  const kw = opts.keyword.trim().toLowerCase();
  return list.filter((e) => {
    if (opts.mode === 'installed' && !opts.isInstalled(e.id)) return false;
    if (opts.mode === 'available' && opts.isInstalled(e.id)) return false;
    if (opts.category !== 'all' && e.cat_id !== opts.category) return false;
    return !kw || [e.name, e.id, e.cat, e.desc].join(' ').toLowerCase().includes(kw);
  });
}

/** The item type a tool's result opens in the editor. */
export function vaultTypeForCategory(category: string): string {
  switch (category) {
    case 'db': return 'database';
    case 'web': return 'login';
    case 'api': return 'api-credential';
    case 'server': return 'server';
    default: return 'secure-note';
  }
}
