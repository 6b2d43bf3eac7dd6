// Identity preset operations that change the vault: each edits the lists,
// records deletion markers for values that go away, saves and redraws.
import { tessaryCore } from '../app/core';
import { renderIdentityCount } from '../app/titlebar';
import { appState } from '../vault/model';
import { recordDesktopPresetTombstone } from '../vault/mapping';
import { persistVaultItemsToExeDir } from '../vault/persistence';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import { showToast } from '../util/toast';
import { autoAbsorbDesktopIdentities } from './absorb';
import {
  addPresetEntry,
  deletePresetEntry,
  editPresetEntry,
  normalizeDesktopIdentityPresets,
  PRESET_TEXTS,
  setDefaultPresetEntry,
  type PresetListName,
} from './presets';

export const HARVEST_TEXTS = {
  harvested: (n: number) => `🪄 提取完成：新增归类 ${n} 项邮箱/手机号/账号到常用身份！`,
  nothingNew: '✅ 已扫描全部已存密码，所有邮箱/手机号/账号均已在常用身份库中',
  autoOn: '🪪 已开启：新增或编辑账号密码时自动提取归类到常用身份',
  autoOff: '⏸️ 已关闭自动提取归类，您仍可随时点击一键提取',
};

/** Redraws whatever shows the presets (the identity centre registers itself). */
const redraws: Array<() => void> = [renderIdentityCount];
export function onPresetsChanged(fn: () => void): void {
  redraws.push(fn);
}
export function redrawPresetViews(): void {
  for (const fn of redraws) fn();
}

export async function persistDesktopIdentityPresets(): Promise<void> {
  appState.identityPresets = normalizeDesktopIdentityPresets(appState.identityPresets);
  redrawPresetViews();
  await persistVaultItemsToExeDir();
}

const now = () => tessaryCore().nowIso();

export async function addDesktopIdentityPreset(list: PresetListName, value: string, label: string): Promise<boolean> {
  const result = addPresetEntry(appState.identityPresets, list, value, label, now());
  if (!result.ok) {
    showToast(result.error);
    return false;
  }
  await persistDesktopIdentityPresets();
  showToast(PRESET_TEXTS.added);
  return true;
}

export async function saveDesktopIdentityPresetEdit(
  list: PresetListName, id: string, change: { value: string; label: string; makeDefault: boolean },
): Promise<boolean> {
  const result = editPresetEntry(appState.identityPresets, list, id, change, now());
  if (!result.ok) {
    showToast(result.error);
    return false;
  }
  if (result.removedValue) recordDesktopPresetTombstone(list, result.removedValue);
  await persistDesktopIdentityPresets();
  showToast(PRESET_TEXTS.edited);
  return true;
}

export async function setDefaultDesktopIdentityPreset(list: PresetListName, id: string): Promise<void> {
  if (!setDefaultPresetEntry(appState.identityPresets, list, id, now())) return;
  await persistDesktopIdentityPresets();
  showToast(PRESET_TEXTS.defaultSet);
}

export async function deleteDesktopIdentityPreset(list: PresetListName, id: string): Promise<void> {
  const removed = deletePresetEntry(appState.identityPresets, list, id);
  if (removed == null) return;
  recordDesktopPresetTombstone(list, removed);
  await persistDesktopIdentityPresets();
  showToast(PRESET_TEXTS.deleted);
}

export async function manualHarvestDesktopIdentities(): Promise<void> {
  const { added } = autoAbsorbDesktopIdentities(appState.vaultItems, { force: true, silent: true });
  storageSet(STORAGE_KEYS.identityHarvested, '1');
  if (added > 0) {
    await persistDesktopIdentityPresets();
    showToast(HARVEST_TEXTS.harvested(added));
  } else {
    redrawPresetViews();
    showToast(HARVEST_TEXTS.nothingNew);
  }
}

export function toggleDesktopAutoAbsorbIdentity(checked: boolean): void {
  storageSet(STORAGE_KEYS.autoAbsorbIdentity, checked ? '1' : '0');
  redrawPresetViews();
  showToast(checked ? HARVEST_TEXTS.autoOn : HARVEST_TEXTS.autoOff);
}
