// Ownership categories kept in the document's "spaces" extra.
import { SAFE_ID_RE } from './document';
import { EPOCH_ISO, parseTimeMs } from './time';
import { asText, hasOwn, isObject, type Rec } from './util';

export interface SpaceEntry {
  id: string;
  name: string;
  icon: string;
  emoji: string;
  color: string;
  hex: string;
  sub: string;
  isDefault: boolean;
  updatedAt?: string;
  recovered?: boolean;
}

const ALL_VIEW_ID = 'all';
const ALL_VIEW_NAME = '全部';

function freezeEntry(e: SpaceEntry): SpaceEntry {
  return Object.freeze(e);
}

export const SUGGESTED_SPACES: readonly SpaceEntry[] = Object.freeze([
  freezeEntry({ id: 'personal', name: '私人', icon: 'user', emoji: '👤', color: 'purple', hex: '#10b981', sub: '个人社交、邮箱、网购与私密账号', isDefault: false }),
  freezeEntry({ id: 'work', name: '公司', icon: 'briefcase', emoji: '🏢', color: 'blue', hex: '#2563eb', sub: '企业办公、工作邮箱与团队业务账号', isDefault: false }),
  freezeEntry({ id: 'family', name: '家人', icon: 'heart', emoji: '👨👩👧', color: 'rose', hex: '#f59e0b', sub: '家庭宽带、父母长辈账号与共享会员', isDefault: false }),
  freezeEntry({ id: 'ops', name: '研发运维', icon: 'server', emoji: '🛠️', color: 'emerald', hex: '#7c3aed', sub: '服务器、数据库、SSH 与 API 密钥', isDefault: false }),
]);

export const DEFAULT_SPACES: readonly SpaceEntry[] = Object.freeze([]);

const FALLBACK = { icon: 'folder-lock', emoji: '🗂️', color: 'blue', hex: '#10b981', sub: '自定义归属分类' };
const RECOVERED_SUB = '从其他设备同步而来，名称缺失，可重新命名';
const RECOVERED_NAME_PREFIX = '未命名分类 ';

function suggested(id: string): SpaceEntry | undefined {
  return SUGGESTED_SPACES.find((s) => s.id === id);
}

function nonEmptyText(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

export function normalizeSpaces(list: unknown): SpaceEntry[] {
  if (!Array.isArray(list) || list.length === 0) return [];
  const stamp = Date.now().toString(36);
  const seen = new Set<string>();
  const out: SpaceEntry[] = [];
  list.forEach((raw, idx) => {
    if (!isObject(raw)) return;
    const id = typeof raw.id === 'string' && SAFE_ID_RE.test(raw.id) ? raw.id : `space_${stamp}_${idx}`;
    if (id === ALL_VIEW_ID || seen.has(id)) return;
    const name = asText(raw.name).trim();
    if (name === '' || name === ALL_VIEW_NAME) return;
    seen.add(id);
    const tpl = suggested(id);
    const entry: SpaceEntry = {
      id,
      name,
      icon: nonEmptyText(raw.icon) ?? tpl?.icon ?? FALLBACK.icon,
      emoji: nonEmptyText(raw.emoji) ?? tpl?.emoji ?? FALLBACK.emoji,
      color: nonEmptyText(raw.color) ?? tpl?.color ?? FALLBACK.color,
      hex: nonEmptyText(raw.hex) ?? tpl?.hex ?? FALLBACK.hex,
      sub: typeof raw.sub === 'string' ? raw.sub : tpl?.sub ?? FALLBACK.sub,
      isDefault: false,
    };
    if (typeof raw.updatedAt === 'string' && raw.updatedAt !== '' && !(parseTimeMs(raw.updatedAt) < 0)) {
      entry.updatedAt = raw.updatedAt;
    }
    if (raw.recovered === true) entry.recovered = true;
    out.push(entry);
  });
  return out;
}

export function recoverOrphanSpaces(list: unknown, items: unknown, deleted?: unknown): { list: Rec[]; added: Rec[] } {
  const out: Rec[] = Array.isArray(list) ? list.slice() : [];
  const known = new Set<string>();
  for (const e of out) if (isObject(e) && e.id !== undefined && e.id !== null) known.add(String(e.id));
  const deletedMap = isObject(deleted) ? deleted : {};
  const added: Rec[] = [];
  const itemList = Array.isArray(items) ? items : [];
  for (const item of itemList) {
    if (!isObject(item) || item.tombstone || item.isDeleted) continue;
    const id = asText(item.vault).trim();
    if (id === '' || id === ALL_VIEW_ID || known.has(id) || hasOwn(deletedMap, id) || !SAFE_ID_RE.test(id)) continue;
    const tpl = suggested(id);
    let entry: Rec;
    if (tpl) {
      entry = { ...tpl, isDefault: false, updatedAt: EPOCH_ISO };
    } else {
      const tail = id.replace(/[^A-Za-z0-9]/g, '').slice(-4);
      entry = {
        id,
        name: RECOVERED_NAME_PREFIX + tail,
        icon: FALLBACK.icon,
        emoji: FALLBACK.emoji,
        color: FALLBACK.color,
        hex: FALLBACK.hex,
        sub: RECOVERED_SUB,
        isDefault: false,
        recovered: true,
        updatedAt: EPOCH_ISO,
      };
    }
    known.add(id);
    out.push(entry);
    added.push(entry);
  }
  return { list: out, added };
}
