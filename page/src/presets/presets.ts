// Identity presets in page form: three lists, values unique per list ignoring
// case, exactly one default in every non-empty list.
import { EPOCH_ISO } from '../app/core';
import { appState, type IdentityPreset, type IdentityPresets } from '../vault/model';

export const PRESET_KINDS = [
  { list: 'emails', type: 'email', prefix: 'id_em', name: '常用邮箱', icon: '📧' },
  { list: 'phones', type: 'phone', prefix: 'id_ph', name: '常用手机号', icon: '📱' },
  { list: 'usernames', type: 'username', prefix: 'id_un', name: '常用账号 / 用户名', icon: '👤' },
] as const;
export type PresetListName = (typeof PRESET_KINDS)[number]['list'];
export type ChipScope = PresetListName | 'all';

export const MAX_LABEL = 80;
export const MAX_CHIPS = 8;

/** Quick purpose labels per kind; the add row shows the first six, the edit dialog all. */
export const PURPOSE_SUGGESTIONS: Readonly<Record<PresetListName, readonly string[]>> = {
  emails: ['个人主邮箱', '工作办公', '海外AI/SaaS注册', 'GitHub/开发者', '银行/金融账单', '网站注册小号', '家人共享', '云端通行证'],
  phones: ['私人主卡', '工作副卡', '银行/政务实名', '接码/快递外卖', '海外漫游卡', '家人副卡', '云端通行证'],
  usernames: ['个人通用ID', '公司OA/内网', 'GitHub/开源', '服务器/运维管理', '社交/游戏昵称', '网站注册通用', '云端通行证'],
};

export function presetKind(list: string) {
  return PRESET_KINDS.find((k) => k.list === list);
}

const timeOf = (iso: string): number => {
  const t = new Date(iso).getTime();
  return Number.isNaN(t) ? 0 : t;
};

function validIso(v: unknown): string {
  if (typeof v !== 'string' || !v.trim()) return EPOCH_ISO;
  // Most entries carry it (absorbed ones never had a time): no date to parse for each of thousands.
  if (v === EPOCH_ISO) return v;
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

/**
 * Folds incoming presets (an import) into base ones: a known value takes the
 * incoming label, default flag and time only when the incoming entry is newer,
 * otherwise it only fills an empty label and a missing time; an unknown value is
 * appended, not default.
 */
export function mergeDesktopIdentityPresets(baseRaw: unknown, incomingRaw: unknown, nowMs = Date.now()): IdentityPresets {
  const base = normalizeDesktopIdentityPresets(baseRaw);
  const incoming = normalizeDesktopIdentityPresets(incomingRaw);
  for (const kind of PRESET_KINDS) {
    const list = base[kind.list];
    const byValue = new Map(list.map((p) => [p.value.toLowerCase(), p]));
    for (const entry of incoming[kind.list]) {
      const known = byValue.get(entry.value.toLowerCase());
      if (known) {
        if (timeOf(entry.updatedAt) > timeOf(known.updatedAt)) {
          known.label = entry.label;
          known.isDefault = known.isDefault || entry.isDefault;
          known.updatedAt = entry.updatedAt;
        } else {
          if (!known.label && entry.label) known.label = entry.label;
          if (known.updatedAt === EPOCH_ISO) known.updatedAt = entry.updatedAt;
        }
      } else {
        const added = { ...entry, isDefault: false, id: entry.id || `${kind.prefix}_${nowMs}_${list.length}` };
        list.push(added);
        byValue.set(added.value.toLowerCase(), added);
      }
    }
  }
  return normalizeDesktopIdentityPresets(base);
}

export interface IdentityChip {
  list: PresetListName;
  icon: string;
  value: string;
  label: string;
  isDefault: boolean;
}

/** The quick-fill chips of a scope: per list defaults first, lists in kind order, at most eight. */
export function identityChipEntries(presets: IdentityPresets, scope: ChipScope): IdentityChip[] {
  const kinds = scope === 'all' ? PRESET_KINDS : PRESET_KINDS.filter((k) => k.list === scope);
  const chips: IdentityChip[] = [];
  for (const kind of kinds) {
    const list = presets[kind.list] ?? [];
    const ordered = [...list.filter((p) => p.isDefault), ...list.filter((p) => !p.isDefault)];
    for (const p of ordered) chips.push({ list: kind.list, icon: kind.icon, value: p.value, label: p.label, isDefault: p.isDefault });
  }
  return chips.slice(0, MAX_CHIPS);
}

/** The chip scope of an editor field: e-mails for "email", phones for phone fields, else all. */
export function chipScopeForField(key: string): ChipScope {
  if (key === 'email') return 'emails';
  if (key === 'phone' || key === 'mobile') return 'phones';
  return 'all';
}

// ---- editing rules (the caller saves and records deletion markers) ----------------------

export const PRESET_TEXTS = {
  addEmpty: '⚠️ 请输入要添加的内容',
  addDuplicate: '⚠️ 该条目已存在，无需重复添加',
  added: '✅ 已添加至常用注册身份库',
  editEmpty: '⚠️ 身份内容不能为空',
  editDuplicate: '⚠️ 同分类下已存在相同身份内容',
  edited: '✅ 常用身份及用途备注已保存',
  defaultSet: '⭐ 已设为该分类默认首选',
  deleted: '🗑️ 已移除该常用身份',
};

export type EditResult = { ok: true; removedValue?: string } | { ok: false; error: string };

export function addPresetEntry(presets: IdentityPresets, list: PresetListName, value: string, label: string, nowIso: string, nowMs = Date.now()): EditResult {
  const v = String(value ?? '').trim();
  if (!v) return { ok: false, error: PRESET_TEXTS.addEmpty };
  const entries = presets[list];
  if (entries.some((p) => p.value.toLowerCase() === v.toLowerCase())) return { ok: false, error: PRESET_TEXTS.addDuplicate };
  entries.push({
    id: `${presetKind(list)!.prefix}_${nowMs}`,
    value: v,
    label: String(label ?? '').trim().slice(0, MAX_LABEL),
    isDefault: entries.length === 0,
    updatedAt: nowIso,
  });
  return { ok: true };
}

/** Only this entry is default; entries whose flag changed get the time. */
function makeOnlyDefault(entries: IdentityPreset[], id: string | null, nowIso: string): void {
  for (const p of entries) {
    const next = p.id === id;
    if (p.isDefault !== next) {
      p.isDefault = next;
      p.updatedAt = nowIso;
    }
  }
  if (entries.length && !entries.some((p) => p.isDefault)) {
    entries[0].isDefault = true;
    entries[0].updatedAt = nowIso;
  }
}

/** A value change other than in letter case answers the old value, for its deletion marker. */
export function editPresetEntry(
  presets: IdentityPresets, list: PresetListName, id: string,
  change: { value: string; label: string; makeDefault: boolean }, nowIso: string,
): EditResult {
  const entries = presets[list];
  const entry = entries.find((p) => p.id === id);
  if (!entry) return { ok: false, error: PRESET_TEXTS.editEmpty };
  const v = String(change.value ?? '').trim();
  if (!v) return { ok: false, error: PRESET_TEXTS.editEmpty };
  if (entries.some((p) => p !== entry && p.value.toLowerCase() === v.toLowerCase())) return { ok: false, error: PRESET_TEXTS.editDuplicate };
  const removedValue = entry.value.toLowerCase() !== v.toLowerCase() ? entry.value : undefined;
  entry.value = v;
  entry.label = String(change.label ?? '').trim().slice(0, MAX_LABEL);
  entry.updatedAt = nowIso;
  if (change.makeDefault) makeOnlyDefault(entries, id, nowIso);
  else {
    if (entry.isDefault) entry.isDefault = false;
    makeOnlyDefault(entries, entries.find((p) => p.isDefault)?.id ?? null, nowIso);
  }
  return { ok: true, removedValue };
}

export function setDefaultPresetEntry(presets: IdentityPresets, list: PresetListName, id: string, nowIso: string): boolean {
  if (!presets[list].some((p) => p.id === id)) return false;
  makeOnlyDefault(presets[list], id, nowIso);
  return true;
}

/** Removes the entry; answers its value for the deletion marker, or null. */
export function deletePresetEntry(presets: IdentityPresets, list: PresetListName, id: string): string | null {
  const entries = presets[list];
  const at = entries.findIndex((p) => p.id === id);
  if (at < 0) return null;
  const [removed] = entries.splice(at, 1);
  if (entries.length && !entries.some((p) => p.isDefault)) entries[0].isDefault = true;
  return removed.value;
}
