// The vault's new items from the chosen preview rows.
import { findItemType } from '../vault/catalogue';
import { typeForCategory } from '../vault/mapping';
import { normalizeVaultCategoryId, type DesktopItem } from '../vault/model';
import { IMPORT_LIMITS, IMPORT_TEXTS, cleanHost, isObject, str, type PreviewRow, type Rec } from './import-rules';

export interface ImportContext {
  epochMs: number;
  /** Local time, YYYY-MM-DD HH:mm. */
  nowText: string;
  /** Category for records that name none. */
  fallbackVault: string;
  /** Ids in use (the vault's and those given out so far); updated. */
  usedIds: Set<string>;
  normalizeHistory: (list: unknown, max: number) => unknown[];
}

/** The category for records without one: the filtered one, or personal while all are shown. */
export function fallbackImportVault(currentFilter: string, categoryIds: readonly string[]): string {
  return categoryIds.includes(currentFilter) ? currentFilter : 'personal';
}

/** The item for the chosen row at position `i` of the chosen rows. */
export function buildImportedItem(r: PreviewRow, i: number, ctx: ImportContext): DesktopItem {
  const raw: Rec = r.rawItem ?? {};
  const rawId = str(raw.id);
  const id = rawId && !ctx.usedIds.has(rawId) ? rawId : `item-imp-${ctx.epochMs}-${i}`;
  ctx.usedIds.add(id);
  const rawFields = isObject(raw.fields) ? raw.fields : {};
  const fields: Record<string, string> = { url: r.url, username: r.username, password: r.password, totp: r.totp };
  for (const [key, value] of Object.entries(rawFields)) fields[key] = value == null ? '' : typeof value === 'string' ? value : JSON.stringify(value);
  const tags = Array.isArray(raw.tags) ? raw.tags.map((t) => String(t)) : r.group ? [r.group] : [];
  const item: DesktopItem = {
    id,
    type: typeof raw.type === 'string' && findItemType(raw.type) ? raw.type : typeForCategory(raw.category),
    title: r.name || cleanHost(r.url) || IMPORT_TEXTS.itemFallbackTitle,
    vault: normalizeVaultCategoryId(raw.vault, raw.space) || ctx.fallbackVault,
    isFavorite: !!(raw.isFavorite || raw.isFav),
    isDeleted: !!raw.isDeleted,
    updatedAt: str(raw.updatedAt) || ctx.nowText,
    tags,
    customFields: (Array.isArray(raw.customFields) || isObject(raw.customFields) ? raw.customFields : []) as DesktopItem['customFields'],
    passwordHistory: ctx.normalizeHistory(raw.passwordHistory, IMPORT_LIMITS.historyEntries) as DesktopItem['passwordHistory'],
    fields,
    notes: r.note || IMPORT_TEXTS.defaultNote,
  };
  if (typeof raw.deletedAt === 'string') item.deletedAt = raw.deletedAt;
  return item;
}
