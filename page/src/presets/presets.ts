// Identity presets in page form: three lists, values unique per list ignoring
// case, exactly one default in every non-empty list.
import { EPOCH_ISO } from '../app/core';
import { appState, type IdentityPreset, type IdentityPresets } from '../vault/model';

export const PRESET_KINDS = [
  { list: 'emails', type: 'email', prefix: 'id_em' },
  { list: 'phones', type: 'phone', prefix: 'id_ph' },
  { list: 'usernames', type: 'username', prefix: 'id_un' },
] as const;
export type PresetListName = (typeof PRESET_KINDS)[number]['list'];

const MAX_LABEL = 80;

function validIso(v: unknown): string {
  if (typeof v !== 'string' || !v.trim()) return EPOCH_ISO;
  return Number.isNaN(new Date(v).getTime()) ? EPOCH_ISO : v;
}

export function normalizeDesktopIdentityPresets(raw: unknown): IdentityPresets {
  const src = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out: IdentityPresets = { emails: [], phones: [], usernames: [] };
  const stamp = Date.now();
  for (const kind of PRESET_KINDS) {
    const seen = new Set<string>();
    const list: IdentityPreset[] = [];
    const rawList = Array.isArray(src[kind.list]) ? (src[kind.list] as unknown[]) : [];
    rawList.forEach((entry, index) => {
      const obj = typeof entry === 'string' ? { value: entry } : entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : null;
      if (!obj) return;
      const value = String(obj.value ?? '').trim();
      if (!value || seen.has(value.toLowerCase())) return;
      seen.add(value.toLowerCase());
      list.push({
        id: typeof obj.id === 'string' && obj.id ? obj.id : `${kind.prefix}_${stamp}_${index}`,
        value,
        label: String(obj.label ?? '').trim().slice(0, MAX_LABEL),
        isDefault: obj.isDefault === true,
        updatedAt: validIso(obj.updatedAt),
      });
    });
    const defaults = list.filter((p) => p.isDefault);
    if (list.length && defaults.length === 0) list[0].isDefault = true;
    else if (defaults.length > 1) {
      // The latest-changed default stays; the earliest position wins a tie.
      let keep = defaults[0];
      for (const p of defaults) if (new Date(p.updatedAt).getTime() > new Date(keep.updatedAt).getTime()) keep = p;
      for (const p of list) p.isDefault = p === keep;
    }
    out[kind.list] = list;
  }
  return out;
}

export function getDesktopIdentityPresetsTotal(presets: IdentityPresets = appState.identityPresets): number {
  return presets.emails.length + presets.phones.length + presets.usernames.length;
}
