// Identity absorption: e-mail addresses, phone numbers and account names found
// in items (and the logged-in account) join the presets. The caller saves.
import { tessaryCore } from '../app/core';
import { appState, getSpaceDisplayName, itemCategoryId, type DesktopItem, type IdentityPresets } from '../vault/model';
import { STORAGE_KEYS, storageGet } from '../util/storage';
import { forEachInSlices } from '../util/tasks';
import { showToast } from '../util/toast';
import { normalizeDesktopIdentityPresets, PRESET_KINDS } from './presets';

export const ACCOUNT_IDENTITY_LABEL = '云端通行证';
export const ABSORB_TEXTS = {
  absorbed: (n: number) => `🪄 已从密码凭据自动提取归类 ${n} 项常用身份`,
};

/** The account's known identities, supplied by the sync module; null when nothing is known. */
let accountIdentity: () => Record<string, unknown> | null = () => null;
export function setAccountIdentitySource(source: () => Record<string, unknown> | null): void {
  accountIdentity = source;
}

export function isAutoAbsorbIdentityEnabled(): boolean {
  return storageGet(STORAGE_KEYS.autoAbsorbIdentity) !== '0';
}

// Entry by entry rather than as text: an item's save absorbs into presets that grow with the vault.
function samePresets(a: IdentityPresets, b: IdentityPresets): boolean {
  for (const { list } of PRESET_KINDS) {
    const x = a[list] as unknown as Array<Record<string, unknown>>;
    const y = b[list] as unknown as Array<Record<string, unknown>>;
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) {
      const keys = Object.keys(x[i]);
      if (keys.length !== Object.keys(y[i]).length) return false;
      for (const k of keys) {
        const u = x[i][k];
        const v = y[i][k];
        if (u !== v && (typeof u !== 'object' || u === null || JSON.stringify(u) !== JSON.stringify(v))) return false;
      }
    }
  }
  return true;
}

const categoryLabel = (item: DesktopItem) => getSpaceDisplayName(itemCategoryId(item));

/** Items' identities, labelled with their category's display name; answers the count added. */
export function absorbItemIdentities(items: DesktopItem[]): number {
  const result = tessaryCore().absorbIdentities(appState.identityPresets as Partial<TessaryCoreTypes.IdentityPresets>, items, categoryLabel);
  appState.identityPresets = normalizeDesktopIdentityPresets(result.presets);
  return result.addedCount;
}

/**
 * autoAbsorbDesktopIdentities for many items (an import), over several tasks: one
 * absorber of the core takes the items in turn and yields now and then; silent.
 * Stops without a change when `cancelled` turns true.
 */
export async function autoAbsorbDesktopIdentitiesInSlices(
  items: DesktopItem[],
  opts: { cancelled?: () => boolean } = {},
): Promise<{ added: number; changed: boolean }> {
  if (!isAutoAbsorbIdentityEnabled()) return { added: 0, changed: false };
  const before = appState.identityPresets;
  const live = items.filter((i) => i && !i.isDeleted);
  const absorber = tessaryCore().createIdentityAbsorber(before as Partial<TessaryCoreTypes.IdentityPresets>, categoryLabel);
  const finished = await forEachInSlices(live, (item) => absorber.add(item), { cancelled: opts.cancelled });
  if (!finished || opts.cancelled?.()) return { added: 0, changed: false };
  // Presets changed by someone else meanwhile: absorbed into theirs at once instead.
  if (appState.identityPresets !== before) return autoAbsorbDesktopIdentities(live, { silent: true });
  const { presets, addedCount } = absorber.result();
  appState.identityPresets = normalizeDesktopIdentityPresets(presets);
  return { added: addedCount, changed: !samePresets(before, appState.identityPresets) };
}

/** Up to this many items are first checked for anything new before the core copies the presets. */
const QUICK_CHECK_ITEMS = 16;

/**
 * True when absorbing `items` would leave the presets as they are: each identity is
 * already there (first entry of equal value, any case) with a label or with none to
 * give, and each non-empty list has its default. Saves an edit from copying and
 * re-indexing every preset when nothing about its identities is new.
 */
function absorbChangesNothing(items: readonly DesktopItem[]): boolean {
  const presets = appState.identityPresets;
  for (const { list } of PRESET_KINDS) {
    const entries = presets[list];
    if (entries.length && !entries.some((e) => e && e.isDefault)) return false;
  }
  const core = tessaryCore();
  for (const item of items) {
    for (const identity of core.extractIdentitiesFromItem(item, categoryLabel(item))) {
      const wanted = identity.value.toLowerCase();
      const found = presets[identity.category].find((e) => e && typeof e.value === 'string' && e.value.toLowerCase() === wanted);
      if (!found || (!found.label && identity.label)) return false;
    }
  }
  return true;
}

/** Obeys the automatic switch unless forced. */
export function autoAbsorbDesktopIdentities(
  itemsOrItem: DesktopItem | DesktopItem[],
  opts: { force?: boolean; silent?: boolean } = {},
): { added: number; changed: boolean } {
  if (!opts.force && !isAutoAbsorbIdentityEnabled()) return { added: 0, changed: false };
  const before = appState.identityPresets;
  const items = (Array.isArray(itemsOrItem) ? itemsOrItem : [itemsOrItem]).filter((i) => i && !i.isDeleted);
  if (items.length <= QUICK_CHECK_ITEMS && absorbChangesNothing(items)) return { added: 0, changed: false };
  const added = absorbItemIdentities(items);
  if (!opts.silent && added > 0) showToast(ABSORB_TEXTS.absorbed(added));
  return { added, changed: !samePresets(before, appState.identityPresets) };
}

/** The account (when anything of it is known), then every item; regardless of the switch. */
export function absorbDesktopCloudAndItemIdentities(): number {
  let added = 0;
  const account = accountIdentity();
  if (account) {
    const result = tessaryCore().absorbAuthIdentity(appState.identityPresets as Partial<TessaryCoreTypes.IdentityPresets>, account, ACCOUNT_IDENTITY_LABEL);
    appState.identityPresets = normalizeDesktopIdentityPresets(result.presets);
    added += result.addedCount;
  }
  return added + absorbItemIdentities(appState.vaultItems.filter((i) => !i.isDeleted));
}
