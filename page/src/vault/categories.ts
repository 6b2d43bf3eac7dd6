// Ownership categories: colours, icons, short names and the pure parts of
// creating, editing and deleting them. No DOM here.
import { DEFAULT_CUSTOM_VAULTS, DesktopItem, itemCategoryId, nowDisplayTime, VaultCategory } from './model';

export interface VaultColor { label: string; solid: string; text: string; badge: string; dot: string }

// Full class names so the utility compiler sees every one of them.
export const VAULT_COLORS_MAP: Record<string, VaultColor> = {
  blue: { label: '经典蓝', solid: 'bg-blue-600', text: 'text-blue-600 dark:text-blue-400', badge: 'bg-blue-500/10 text-blue-600 dark:text-blue-400 border-blue-500/20', dot: 'bg-blue-600' },
  purple: { label: '私密紫', solid: 'bg-purple-600', text: 'text-purple-600 dark:text-purple-400', badge: 'bg-purple-500/10 text-purple-600 dark:text-purple-400 border-purple-500/20', dot: 'bg-purple-600' },
  emerald: { label: '运维绿', solid: 'bg-emerald-600', text: 'text-emerald-600 dark:text-emerald-400', badge: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400 border-emerald-500/20', dot: 'bg-emerald-600' },
  amber: { label: '金黄', solid: 'bg-amber-500', text: 'text-amber-600 dark:text-amber-400', badge: 'bg-amber-500/10 text-amber-600 dark:text-amber-400 border-amber-500/20', dot: 'bg-amber-500' },
  rose: { label: '玫瑰红', solid: 'bg-rose-500', text: 'text-rose-600 dark:text-rose-400', badge: 'bg-rose-500/10 text-rose-600 dark:text-rose-400 border-rose-500/20', dot: 'bg-rose-500' },
  indigo: { label: '深靛青', solid: 'bg-indigo-600', text: 'text-indigo-600 dark:text-indigo-400', badge: 'bg-indigo-500/10 text-indigo-600 dark:text-indigo-400 border-indigo-500/20', dot: 'bg-indigo-600' },
};

export function vaultColor(name: unknown): VaultColor {
  return VAULT_COLORS_MAP[String(name)] ?? VAULT_COLORS_MAP.purple;
}

export const VAULT_AVAILABLE_ICONS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'user', label: '私人' }, { id: 'briefcase', label: '公司商务' }, { id: 'heart', label: '家人共享' },
  { id: 'users', label: '父母团队' }, { id: 'shield', label: '安全盾牌' }, { id: 'server', label: '服务器' },
  { id: 'credit-card', label: '银行卡' }, { id: 'database', label: '数据库' }, { id: 'key', label: '钥匙' },
  { id: 'lock', label: '密码锁' }, { id: 'folder-lock', label: '专属项目' }, { id: 'wallet', label: '钱包资产' },
];

export const CATEGORY_QUICK_FILLS: ReadonlyArray<{ name: string; sub: string; color: string; icon: string }> = [
  { name: '私人', sub: '个人社交、邮箱、网购与私密账号', color: 'purple', icon: 'user' },
  { name: '公司', sub: '企业办公、工作邮箱与协作系统', color: 'blue', icon: 'briefcase' },
  { name: '家人', sub: '家庭宽带、父母长辈账号与共享会员', color: 'rose', icon: 'heart' },
  { name: '父母长辈', sub: '父母医保、手机营业厅与常用服务', color: 'amber', icon: 'users' },
  { name: '副业项目', sub: '独立开发、自媒体与个人工作室', color: 'emerald', icon: 'folder-lock' },
];

export const UNASSIGNED_LABEL = '未单独归类';
export const RESERVED_ALL_NAME = '全部';
const DEFAULT_IDS = new Set(DEFAULT_CUSTOM_VAULTS.map((d) => d.id));

export function isDefaultCategoryId(id: string): boolean {
  return DEFAULT_IDS.has(id);
}

/** Short name for list badges. */
export function categoryBadgeName(cat: VaultCategory): string {
  const name = String(cat.name ?? '');
  if (cat.id === 'ops' && name === '研发运维') return '运维';
  const short = name.replace(/保险库|保管库|库/g, '').trim();
  return short || name.slice(0, 3);
}

/** Emoji prefix used in the editor's category menu and the category pop-over. */
export function categoryEmoji(cat: VaultCategory): string {
  if (cat.id === 'personal' || cat.icon === 'user') return '👤';
  if (cat.id === 'work' || cat.icon === 'briefcase') return '🏢';
  if (cat.id === 'family' || cat.icon === 'heart') return '👨👩👧';
  if (cat.id === 'ops' || cat.icon === 'server') return '🛠️';
  return '📁';
}

/** Look of an unlisted category id (colour, icon) in the detail header. */
export function unlistedCategoryLook(id: string): { color: string; icon: string } {
  if (id === 'ops') return { color: 'emerald', icon: 'server' };
  if (id === 'work') return { color: 'blue', icon: 'briefcase' };
  if (id === 'family') return { color: 'rose', icon: 'heart' };
  return { color: 'purple', icon: 'user' };
}

export interface CategoryDraft { name: string; sub: string; color: string; icon: string }

export type CategorySaveResult =
  | { ok: true; category: VaultCategory; created: boolean }
  | { ok: false; error: string };

export const CATEGORY_TEXTS = {
  nameMissing: '⚠️ 请填写归属分类名称（如：私人 / 公司 / 家人）！',
  nameReserved: '⚠️ 「全部」为系统默认总览分类，请使用其他分类名称',
  exists: (name: string) => `⚠️ 归属分类「${name}」已存在，可直接选用`,
  saved: (name: string) => `✅ 归属分类「${name}」已保存`,
  restored: '✅ 已恢复默认常用归属分类（私人 / 公司 / 家人 / 研发运维）',
};

/**
 * Applies a create or edit to `categories` (mutated) and `deletedDefaults`
 * (mutated). Editing an id no longer listed is treated as creating.
 */
export function applyCategorySave(
  categories: VaultCategory[], deletedDefaults: string[], editId: string | null, draft: CategoryDraft, nowIsoText: string, nowMs = Date.now(),
): CategorySaveResult {
  const name = draft.name.trim();
  if (!name) return { ok: false, error: CATEGORY_TEXTS.nameMissing };
  if (name === RESERVED_ALL_NAME) return { ok: false, error: CATEGORY_TEXTS.nameReserved };
  const sub = draft.sub.trim();
  const existing = editId ? categories.find((c) => c.id === editId) : undefined;
  if (existing) {
    Object.assign(existing, { name, sub, color: draft.color, icon: draft.icon, updatedAt: nowIsoText });
    delete existing.recovered;
    return { ok: true, category: existing, created: false };
  }
  if (categories.some((c) => String(c.name).trim() === name)) return { ok: false, error: CATEGORY_TEXTS.exists(name) };
  const def = DEFAULT_CUSTOM_VAULTS.find((d) => d.name === name && !categories.some((c) => c.id === d.id));
  const category: VaultCategory = {
    id: def ? def.id : `space_${nowMs}`,
    name,
    sub: sub || (def ? String(def.sub ?? '') : ''),
    color: draft.color,
    icon: draft.icon,
    isDefault: false,
    updatedAt: nowIsoText,
  };
  if (def) {
    const at = deletedDefaults.indexOf(def.id);
    if (at >= 0) deletedDefaults.splice(at, 1);
    // Keep the default categories in their fixed leading order.
    const defaultOrder = DEFAULT_CUSTOM_VAULTS.map((d) => d.id);
    const myRank = defaultOrder.indexOf(def.id);
    let insertAt = 0;
    categories.forEach((c, i) => {
      const rank = defaultOrder.indexOf(c.id);
      if (rank >= 0 && rank < myRank) insertAt = i + 1;
    });
    categories.splice(insertAt, 0, category);
  } else {
    categories.push(category);
  }
  return { ok: true, category, created: true };
}

/** Items (trashed ones included) assigned to `categoryId`. */
export function itemsInCategory(items: readonly DesktopItem[], categoryId: string): DesktopItem[] {
  return items.filter((item) => itemCategoryId(item) === categoryId);
}

/** Unassigns the category's items and removes it; returns the number of items moved. */
export function applyCategoryDelete(
  categories: VaultCategory[], deletedDefaults: string[], items: readonly DesktopItem[], categoryId: string,
): number {
  const moved = itemsInCategory(items, categoryId);
  const now = nowDisplayTime();
  for (const item of moved) {
    item.vault = '';
    delete item.space;
    item.updatedAt = now;
  }
  if (isDefaultCategoryId(categoryId) && !deletedDefaults.includes(categoryId)) deletedDefaults.push(categoryId);
  const at = categories.findIndex((c) => c.id === categoryId);
  if (at >= 0) categories.splice(at, 1);
  return moved.length;
}

/** Editor category-menu options: unassigned first, then every category. */
export function categoryMenuOptions(categories: readonly VaultCategory[]): Array<{ value: string; label: string }> {
  return [
    { value: '', label: '🗂️ 未单独归类（在「全部」中展示）' },
    ...categories.map((c) => ({ value: c.id, label: `${categoryEmoji(c)} ${c.name}` })),
  ];
}

/** Next filter of the cycle all → categories → all. */
export function nextVaultFilter(current: string, categories: readonly VaultCategory[]): string {
  const cycle = ['all', ...categories.map((c) => c.id)];
  const idx = cycle.indexOf(current);
  return cycle[(idx + 1) % cycle.length];
}
