// Identity absorption: e-mail addresses, phone numbers and account names found
// in items (and the logged-in account) join the presets. The caller saves.
import { tessaryCore } from '../app/core';
import { appState, getSpaceDisplayName, itemCategoryId, type DesktopItem } from '../vault/model';
import { STORAGE_KEYS, storageGet } from '../util/storage';
import { showToast } from '../util/toast';
import { normalizeDesktopIdentityPresets } from './presets';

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

const presetsText = () => JSON.stringify(appState.identityPresets);

/** Items' identities, labelled with their category's display name; answers the count added. */
export function absorbItemIdentities(items: DesktopItem[]): number {
  const result = tessaryCore().absorbIdentities(appState.identityPresets as Partial<TessaryCoreTypes.IdentityPresets>, items, (item: DesktopItem) =>
    getSpaceDisplayName(itemCategoryId(item)),
  );
  appState.identityPresets = normalizeDesktopIdentityPresets(result.presets);
  return result.addedCount;
}

/** Obeys the automatic switch unless forced. */
export function autoAbsorbDesktopIdentities(
  itemsOrItem: DesktopItem | DesktopItem[],
  opts: { force?: boolean; silent?: boolean } = {},
): { added: number; changed: boolean } {
  if (!opts.force && !isAutoAbsorbIdentityEnabled()) return { added: 0, changed: false };
  const before = presetsText();
  const items = (Array.isArray(itemsOrItem) ? itemsOrItem : [itemsOrItem]).filter((i) => i && !i.isDeleted);
  const added = absorbItemIdentities(items);
  if (!opts.silent && added > 0) showToast(ABSORB_TEXTS.absorbed(added));
  return { added, changed: presetsText() !== before };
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
