// Conversion between desktop items and the flat records of the shared vault
// document, building the document to save and applying a read one.
//
// A record's updatedAt changes only when its content changes, and a record the
// user did not touch is written back exactly as it was read (members only other
// clients understand included); otherwise every save here would outrank other
// devices' edits in the next merge.
import { markAllChanged } from './changes';
import { findItemType } from './catalogue';
import { EPOCH_ISO, tessaryCore, type VaultDocument } from '../app/core';
import {
  appState,
  displayTimeToIso,
  ensureDefaultSpacesPresent,
  isoToDisplayTime,
  normalizeVaultCategoryId,
  nowDisplayTime,
  readStoredDeletedBuiltinSpaces,
  type DesktopItem,
  type IdentityPresets,
  type VaultCategory,
} from './model';
import { normalizeDesktopIdentityPresets, PRESET_KINDS, type PresetListName } from '../presets/presets';
import { absorbDesktopCloudAndItemIdentities } from '../presets/absorb';
import { STORAGE_KEYS, storageSet } from '../util/storage';
import { afterNextPaint, nextTask } from '../util/tasks';

type DocRecord = Record<string, unknown>;
type Tombstone = { id: string; tombstone: true; updatedAt: string };
/**
 * `json`: the item's JSON text when last seen; the same text means the same content without hashing.
 * `hash`: made only when the text differs (from `json` when absent): most items never need one.
 * `recordText`: the JSON text of the item's record as last saved, so an unchanged item is not
 * serialised again for the next save.
 */
type ItemStamp = { hash?: string; iso: string; record?: DocRecord; json?: string; recordText?: string };

export const DESKTOP_FLAT_FIELD_KEYS: Readonly<Record<'username' | 'password' | 'url' | 'totpKey', readonly string[]>> = {
  username: ['username', 'email', 'user'],
  password: ['password'],
  url: ['url', 'website'],
  totpKey: ['totp', 'totpKey'],
};
const FLAT_MEMBERS = Object.keys(DESKTOP_FLAT_FIELD_KEYS) as Array<keyof typeof DESKTOP_FLAT_FIELD_KEYS>;
/** Namespaces of extras this client writes itself; any other is carried through untouched. */
const OWN_EXTRAS = new Set(['spaces', 'desktop', 'userProfile']);

/** Mapping state of the unlocked vault; cleared on lock. */
export const mappingState = {
  desktopItemStamps: new Map<string, ItemStamp>(),
  desktopVaultsStamp: null as { hash: string; iso: string } | null,
  desktopTombstones: [] as Tombstone[],
  desktopPresetTombstones: [] as Tombstone[],
  desktopSpacesDeleted: {} as Record<string, string>,
  foreignExtras: {} as Record<string, unknown>,
  /** The `userProfile` extra as last read or written; its stamp moves only when its content does. */
  userProfile: null as Record<string, unknown> | null,
};

/** Preset record ids by type and value: every save names every preset, and they grow with the vault. */
let presetIds = new Map<string, string>();
/**
 * A preset's record text as last saved, by the preset object, with what it was made from:
 * a save after an import names tens of thousands of presets, nearly all unchanged.
 */
type PresetText = { type: string; value: string; label: unknown; isDefault: unknown; updatedAt: unknown; id: string; text: string };
let presetTexts = new WeakMap<object, PresetText>();
/** The preset runs of the last save, each with the texts it joins, so an unchanged run is the same string. */
let lastPresetRuns: Array<{ texts: string[]; run: string }> = [];

export interface AccountProfile {
  nickname: string;
  email: string;
  phone: string;
  bio: string;
  avatarColor: string;
}

/** The signed-in account's profile, kept by the account module (none while signed out). */
export const profileHooks = {
  current: (): AccountProfile | null => null,
  /** A profile read from a vault document, for the account to fill its empty fields from. */
  received: (_profile: Record<string, unknown>) => {},
};

function profileExtra(now: string): Record<string, unknown> | null {
  const p = profileHooks.current();
  if (!p || ![p.nickname, p.email, p.phone, p.bio, p.avatarColor].some(Boolean)) return mappingState.userProfile;
  const content = { nickname: p.nickname || '', email: p.email || '', phone: p.phone || '', bio: p.bio || '', avatarColor: p.avatarColor || 'emerald' };
  const previous = mappingState.userProfile;
  const same = previous && Object.entries(content).every(([k, v]) => previous[k] === v);
  mappingState.userProfile = same ? previous : { updatedAt: now, ...content };
  return mappingState.userProfile;
}

export function clearDesktopMappingState(): void {
  settleSaveCollections();
  presetIds = new Map();
  presetTexts = new WeakMap();
  lastPresetRuns = [];
  mappingState.desktopItemStamps = new Map();
  mappingState.desktopVaultsStamp = null;
  mappingState.desktopTombstones = [];
  mappingState.desktopPresetTombstones = [];
  mappingState.desktopSpacesDeleted = {};
  mappingState.foreignExtras = {};
  mappingState.userProfile = null;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** The top-level members JSON.stringify writes, in their order; nested values shared. */
function shallowJsonCopy(item: object): DocRecord {
  const copy: DocRecord = { ...(item as DocRecord) };
  for (const key of Object.keys(copy)) {
    const v = copy[key];
    if (v === undefined || typeof v === 'function' || typeof v === 'symbol') delete copy[key];
  }
  return copy;
}

/** Serialisation with sorted keys, so member order never changes a hash. */
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (isPlainObject(value)) {
    return `{${Object.keys(value)
      .filter((k) => value[k] !== undefined)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

/** Content hash of an item: every member except updatedAt. */
export function desktopItemHash(item: DesktopItem | DocRecord): string {
  const { updatedAt: _ignored, ...rest } = item as DocRecord;
  return canonical(rest);
}

/** The stamp's content hash, made from its item text the first time it is needed. */
function stampHash(stamp: ItemStamp): string | undefined {
  if (stamp.hash === undefined && stamp.json !== undefined) stamp.hash = desktopItemHash(JSON.parse(stamp.json) as DocRecord);
  return stamp.hash;
}

function categoriesHash(): string {
  return canonical([appState.customVaults, appState.customItemTypes, appState.deletedBuiltinSpaceIds]);
}

/** Type for a shared category: '' and 'web' mean login; a known type id means that type. */
export function typeForCategory(category: unknown): string {
  if (typeof category !== 'string' || category === '' || category === 'web') return 'login';
  return findItemType(category) ? category : 'login';
}

function fieldKeyFor(fields: Record<string, unknown>, member: keyof typeof DESKTOP_FLAT_FIELD_KEYS): string | null {
  const keys = DESKTOP_FLAT_FIELD_KEYS[member];
  const filled = keys.find((k) => typeof fields[k] === 'string' && fields[k] !== '');
  if (filled) return filled;
  return keys.find((k) => Object.prototype.hasOwnProperty.call(fields, k)) ?? null;
}

/**
 * The item's record. `forText`: the record is only turned into text at once, so a shallow
 * copy does (members without a JSON value dropped first, so the text is the deep copy's).
 */
export function desktopItemToDoc(item: DesktopItem, iso: string, forText = false): DocRecord {
  const rec: DocRecord = forText ? shallowJsonCopy(item) : (clone(item) as DocRecord);
  const type = typeof item.type === 'string' && item.type ? item.type : 'login';
  rec.category = typeof item.category === 'string' && typeForCategory(item.category) === type ? item.category : type === 'login' ? 'web' : type;
  const fields = isPlainObject(item.fields) ? item.fields : {};
  for (const member of FLAT_MEMBERS) {
    const key = fieldKeyFor(fields, member);
    if (key) rec[member] = fields[key] == null ? '' : String(fields[key]);
    else rec[member] = typeof item[member] === 'string' ? item[member] : '';
  }
  rec.title = item.title == null ? '' : String(item.title);
  rec.vault = normalizeVaultCategoryId(item.vault, item.space);
  rec.notes = typeof item.notes === 'string' ? item.notes : '';
  rec.updatedAt = iso;
  return rec;
}

export function docItemToDesktop(record: DocRecord): DesktopItem {
  const item = clone(record) as DesktopItem;
  item.type = typeof record.type === 'string' && findItemType(record.type) ? record.type : typeForCategory(record.category);
  const fields: Record<string, string> = isPlainObject(record.fields) ? clone(record.fields as Record<string, string>) : {};
  const typeDef = findItemType(item.type);
  for (const member of FLAT_MEMBERS) {
    const value = typeof record[member] === 'string' ? (record[member] as string) : '';
    const key = fieldKeyFor(fields, member);
    if (key) {
      // Other clients edit only the flat member: its value flows back into fields.
      fields[key] = value;
      delete item[member];
    } else {
      const firstKey = DESKTOP_FLAT_FIELD_KEYS[member][0];
      if (value && typeDef?.fields.some((f) => f.key === firstKey)) {
        fields[firstKey] = value;
        delete item[member];
      }
    }
  }
  item.fields = fields;
  item.vault = normalizeVaultCategoryId(record.vault, record.space);
  item.notes = typeof record.notes === 'string' ? record.notes : '';
  item.updatedAt = isoToDisplayTime(record.updatedAt) || nowDisplayTime();
  return item;
}

/** "idp_" + type + "_" + hex of the lower-cased value's UTF-8 bytes, cut to 80 digits. */
const PRESET_ID_BYTES = 40;
const BYTE_HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));
const presetIdEncoder = new TextEncoder();
export function desktopPresetRecordId(type: string, value: string): string {
  // Every save names every preset: one shared encoder, a table, and no digits past the cut.
  const bytes = presetIdEncoder.encode(String(value).toLowerCase());
  const n = Math.min(bytes.length, PRESET_ID_BYTES);
  let hex = '';
  for (let i = 0; i < n; i++) hex += BYTE_HEX[bytes[i]];
  return `idp_${type}_${hex}`;
}

function presetRecord(type: string, p: { value: string; label?: string; isDefault?: boolean; updatedAt?: string }): DocRecord {
  const key = `${type}\n${p.value}`;
  let id = presetIds.get(key);
  if (id === undefined) presetIds.set(key, (id = desktopPresetRecordId(type, p.value)));
  return { id, type, value: p.value, label: p.label ?? '', isDefault: !!p.isDefault, updatedAt: p.updatedAt || EPOCH_ISO };
}

/** The preset's record text, made again only when the preset's members changed. */
function presetText(type: string, p: { value: string; label?: string; isDefault?: boolean; updatedAt?: string }): PresetText {
  const known = presetTexts.get(p);
  if (known && known.type === type && known.value === p.value && known.label === p.label && known.isDefault === p.isDefault && known.updatedAt === p.updatedAt) {
    return known;
  }
  const record = presetRecord(type, p);
  const made = { type, value: p.value, label: p.label, isDefault: p.isDefault, updatedAt: p.updatedAt, id: record.id as string, text: JSON.stringify(record) };
  presetTexts.set(p, made);
  return made;
}

export function desktopPresetsToRecords(presets: IdentityPresets): DocRecord[] {
  const records: DocRecord[] = [];
  for (const kind of PRESET_KINDS) for (const p of presets[kind.list]) records.push(presetRecord(kind.type, p));
  return records;
}

export function desktopRecordsToPresets(records: unknown[]): IdentityPresets {
  const grouped: Record<PresetListName, unknown[]> = { emails: [], phones: [], usernames: [] };
  for (const rec of records) {
    if (!isPlainObject(rec) || rec.tombstone) continue;
    const kind = PRESET_KINDS.find((k) => k.type === rec.type);
    const value = typeof rec.value === 'string' ? rec.value.trim() : '';
    if (!kind || !value) continue;
    grouped[kind.list].push({ id: rec.id, value, label: rec.label, isDefault: rec.isDefault === true, updatedAt: rec.updatedAt });
  }
  return normalizeDesktopIdentityPresets(grouped);
}

export function addDesktopTombstone(id: string): void {
  mappingState.desktopTombstones = mappingState.desktopTombstones.filter((t) => t.id !== id);
  mappingState.desktopTombstones.push(tessaryCore().makeTombstone(id));
}

export function recordDesktopPresetTombstone(category: string, value: unknown, iso?: string): void {
  const v = value == null ? '' : String(value).trim();
  if (!v) return;
  const type = category === 'emails' ? 'email' : category === 'phones' ? 'phone' : 'username';
  const id = desktopPresetRecordId(type, v);
  let time = iso ?? tessaryCore().nowIso();
  if (Number.isNaN(new Date(time).getTime())) time = EPOCH_ISO;
  mappingState.desktopPresetTombstones = mappingState.desktopPresetTombstones.filter((t) => t.id !== id);
  mappingState.desktopPresetTombstones.push({ id, tombstone: true, updatedAt: time });
}

/** A document's parts apart from its items, and each item's stamp beside it. */
interface DocumentParts {
  items: Array<{ item: DesktopItem; stamp: ItemStamp }>;
  /** Each item's record text in order, for a save; null for a full build. */
  texts: string[] | null;
  tombstones: Tombstone[];
  /** The preset records (a full build) or their texts (a save). */
  presets: DocRecord[];
  presetTexts: string[] | null;
  extras: Record<string, unknown>;
}

/** Items, and presets, looked at between two looks at the clock. */
const ITEMS_PER_STEP = 100;
const PRESETS_PER_STEP = 500;
/** Longest stretch a save's look at the items holds the window's thread before it yields. */
export const COLLECT_SLICE_MS = 16;

/**
 * Stamps every item (each serialised once, to tell whether it changed) and gathers the
 * rest of the document to save; moves the mapping state on as a save does. It pauses
 * after every ITEMS_PER_STEP items, so a save can spread a large vault over several
 * tasks: the items are the list as it stood at the start, and everything else is
 * taken at the start too.
 */
function* collectSteps(withTexts: boolean): Generator<void, DocumentParts, void> {
  const core = tessaryCore();
  const now = core.nowIso();
  const list = appState.vaultItems.slice();
  const previous = mappingState.desktopItemStamps;
  const tombstonesAtStart = new Set(mappingState.desktopTombstones);

  // Presets grow with the vault (every address an import brings): looked at in steps too,
  // and for a save turned into text here, so they cross to the worker as a few strings.
  const presetRecords: DocRecord[] = [];
  const presetTextList: string[] | null = withTexts ? [] : null;
  const livePresetIds = new Set<string>();
  let presetCount = 0;
  for (const kind of PRESET_KINDS) {
    for (const p of appState.identityPresets[kind.list].slice()) {
      if (presetTextList) {
        const saved = presetText(kind.type, p);
        livePresetIds.add(saved.id);
        presetTextList.push(saved.text);
      } else {
        const record = presetRecord(kind.type, p);
        livePresetIds.add(record.id as string);
        presetRecords.push(record);
      }
      if (++presetCount % PRESETS_PER_STEP === 0) yield;
    }
  }
  mappingState.desktopPresetTombstones = mappingState.desktopPresetTombstones.filter((t) => !livePresetIds.has(t.id));
  if (presetTextList) for (const t of mappingState.desktopPresetTombstones) presetTextList.push(JSON.stringify(t));
  else presetRecords.push(...mappingState.desktopPresetTombstones);

  const hash = categoriesHash();
  const categoriesChanged = !mappingState.desktopVaultsStamp || mappingState.desktopVaultsStamp.hash !== hash;
  if (categoriesChanged) mappingState.desktopVaultsStamp = { hash, iso: now };
  const categoriesIso = mappingState.desktopVaultsStamp!.iso;
  // In the form the merge writes it (entry stamps filled in, no empty deletion map), so a
  // merged document read back and rebuilt is the same document and the next sync finds
  // nothing to do. The desktop extra lists the same entries, stamps included: applying a
  // merged document brings them into the categories anyway.
  const spaces = core.mergeSpacesExtra(
    { updatedAt: categoriesIso, list: clone(appState.customVaults), deleted: { ...mappingState.desktopSpacesDeleted } },
    null,
  );
  const extras: Record<string, unknown> = {
    ...clone(mappingState.foreignExtras),
    spaces,
    desktop: {
      updatedAt: categoriesIso,
      customVaults: clone(spaces.list),
      customItemTypes: clone(appState.customItemTypes),
      deletedSpaceIds: [...appState.deletedBuiltinSpaceIds],
    },
  };
  const profile = profileExtra(now);
  if (profile) extras.userProfile = clone(profile);

  const stamps = new Map<string, ItemStamp>();
  const items: DocumentParts['items'] = [];
  const texts: string[] | null = withTexts ? [] : null;
  for (let i = 0; i < list.length; i++) {
    const item = list[i];
    const json = JSON.stringify(item);
    let stamp = previous.get(item.id);
    if (!stamp) {
      stamp = { iso: now, json };
    } else if (stamp.json !== json) {
      const hash = desktopItemHash(item);
      // Same content in another member order: the record read keeps its text; a record of ours is made anew.
      if (stampHash(stamp) === hash) stamp = { ...stamp, hash, json, recordText: stamp.record ? stamp.recordText : undefined };
      else stamp = { hash, iso: now, json };
    }
    // A record of ours follows the item types (its category): made anew after they change.
    if (categoriesChanged && !stamp.record) stamp.recordText = undefined;
    stamps.set(item.id, stamp);
    items.push({ item, stamp });
    // Made in the same step as the look above, so the text is of the item that look saw.
    if (texts) texts.push((stamp.recordText ??= JSON.stringify(stampRecord(item, stamp, true))));
    if ((i + 1) % ITEMS_PER_STEP === 0) yield;
  }
  mappingState.desktopItemStamps = stamps;
  // Only markers already there at the start give way to a live item; one made meanwhile
  // (an item destroyed during the look) stays for the next save.
  mappingState.desktopTombstones = mappingState.desktopTombstones.filter((t) => !(tombstonesAtStart.has(t) && stamps.has(t.id)));
  const tombstones = [...tombstonesAtStart].filter((t) => !stamps.has(t.id));
  return { items, texts, tombstones, presets: presetRecords, presetTexts: presetTextList, extras };
}

/** The item's record: the one read while the item is unchanged, else made from the item. */
function stampRecord(item: DesktopItem, stamp: ItemStamp, forText = false): DocRecord {
  return stamp.record ?? desktopItemToDoc(item, stamp.iso, forText);
}

function runToEnd<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** The whole look at once, after any save's look still under way. */
function collectDocumentParts(withTexts: boolean): DocumentParts {
  settleSaveCollections();
  return runToEnd(collectSteps(withTexts));
}

export function buildDesktopVaultDocument(): VaultDocument {
  const parts = collectDocumentParts(false);
  return tessaryCore().createVaultDocument(
    [...parts.items.map(({ item, stamp }) => stampRecord(item, stamp)), ...parts.tombstones],
    parts.presets,
    parts.extras,
  );
}

/**
 * What a save sends to be sealed: each item's id and record text (an unchanged record's
 * text as last saved, the very same string), the deletion markers and the preset records
 * as runs of JSON texts (records joined by commas; '' or absent for none), and the small
 * extras as a value. The document is the one `buildDesktopVaultDocument` makes
 * (`saveDocument`). The texts are joined only where the document is made, off the
 * window's thread, and the worker keeps them, so only new ones cross again.
 */
export interface VaultSaveParts {
  itemIds: string[];
  itemTexts: string[];
  tombstoneRun: string;
  presetRuns: string[];
  extras: Record<string, unknown>;
}

/** The JSON array text of runs of records (empty runs left out). */
export function runsText(runs: readonly string[]): string {
  return `[${runs.filter((r) => r !== '').join(',')}]`;
}

/** The document a save's parts make (the seal worker makes the same one itself). */
export function saveDocument(parts: VaultSaveParts): VaultDocument {
  return tessaryCore().createVaultDocument(
    JSON.parse(runsText([...parts.itemTexts, parts.tombstoneRun])),
    JSON.parse(runsText(parts.presetRuns)),
    parts.extras,
  );
}

/** Runs of a few hundred presets: each join is short, and they cross to the worker as a handful of strings. */
const PRESETS_PER_RUN = 500;

/** True when both lists hold the same texts (mostly the very same strings, compared at once). */
export function sameTexts(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function saveParts(parts: DocumentParts): VaultSaveParts {
  const texts = parts.presetTexts ?? [];
  const presetRuns: string[] = [];
  const runs: typeof lastPresetRuns = [];
  for (let i = 0; i < texts.length; i += PRESETS_PER_RUN) {
    const slice = texts.slice(i, i + PRESETS_PER_RUN);
    const last = lastPresetRuns[runs.length];
    // An unchanged run is the string the last save sent: the worker is then sent nothing for it.
    const run = last && sameTexts(last.texts, slice) ? last : { texts: slice, run: slice.join(',') };
    runs.push(run);
    presetRuns.push(run.run);
  }
  lastPresetRuns = runs;
  return {
    itemIds: parts.items.map(({ item }) => String(item.id)),
    itemTexts: parts.texts ?? [],
    tombstoneRun: parts.tombstones.map((t) => JSON.stringify(t)).join(','),
    presetRuns,
    extras: parts.extras,
  };
}

export function buildDesktopVaultSaveParts(): VaultSaveParts {
  return saveParts(collectDocumentParts(true));
}

// ---- a save's look at the items, in slices ------------------------------------------

interface CollectJob {
  /** Started when the job reaches the front of the queue. */
  steps: Generator<void, DocumentParts, void> | null;
  /** Settled, and then drawn by the window, before the job's next look: the change that asked for the save. */
  after: Promise<unknown> | null;
  resolve: (parts: VaultSaveParts) => void;
  reject: (err: unknown) => void;
}
/** Saves whose look at the items is under way or waiting, in request order. */
const collectQueue: CollectJob[] = [];
let collectDriving = false;
/** Resolves when every look was finished at once: a driver waiting for a drawing stops waiting. */
let settledAll: Promise<void>;
let markSettled = () => {};
const renewSettledSignal = () => (settledAll = new Promise((resolve) => (markSettled = resolve)));
renewSettledSignal();

/** Runs the job until done (true) or past the deadline (false). */
function advance(job: CollectJob, deadline: number): boolean {
  try {
    job.steps ??= collectSteps(true);
    for (;;) {
      const step = job.steps.next();
      if (step.done) {
        job.resolve(saveParts(step.value));
        return true;
      }
      if (performance.now() >= deadline) return false;
    }
  } catch (err) {
    job.reject(err);
    return true;
  }
}

/**
 * Finishes at once every save's look still under way or waiting. Called before anything
 * else reads or moves the mapping state or replaces the vault in memory (a lock, a
 * document applied, a full build), so each save sees the state of its own turn.
 */
export function settleSaveCollections(): void {
  if (!collectQueue.length) return;
  while (collectQueue.length) {
    advance(collectQueue[0], Infinity);
    collectQueue.shift();
  }
  markSettled();
  renewSettledSignal();
}

async function driveCollections(sliceMs: number): Promise<void> {
  if (collectDriving) return;
  collectDriving = true;
  try {
    while (collectQueue.length) {
      const job = collectQueue[0];
      const wait = job.after ? Promise.race([job.after.then(afterNextPaint, afterNextPaint), settledAll]) : nextTask();
      job.after = null;
      await wait;
      if (collectQueue[0] === job && advance(job, performance.now() + sliceMs) && collectQueue[0] === job) collectQueue.shift();
    }
  } finally {
    collectDriving = false;
  }
}

/**
 * A save's parts. A vault that takes longer than COLLECT_SLICE_MS to look at is looked
 * at over several tasks, so the window keeps answering; then a promise. A save asked for
 * while another's look is under way waits for it, so each save moves the mapping state
 * on from the one before. `after` (a redraw): the look goes on once it settled and the
 * window drew it.
 */
export function collectDesktopVaultSaveParts(sliceMs = COLLECT_SLICE_MS, after: Promise<unknown> | null = null): VaultSaveParts | Promise<VaultSaveParts> {
  let job: CollectJob | null = null;
  const promise = new Promise<VaultSaveParts>((resolve, reject) => {
    job = { steps: null, after, resolve, reject };
  });
  if (collectQueue.length) {
    collectQueue.push(job!);
    return promise;
  }
  const steps = collectSteps(true);
  const deadline = performance.now() + sliceMs;
  for (;;) {
    const step = steps.next();
    if (step.done) return saveParts(step.value);
    if (performance.now() >= deadline) break;
  }
  job!.steps = steps;
  collectQueue.push(job!);
  void driveCollections(sliceMs);
  return promise;
}

export function applyDesktopVaultDocument(doc: VaultDocument): void {
  settleSaveCollections();
  const core = tessaryCore();
  const now = core.nowIso();
  const extras = isPlainObject(doc.extras) ? doc.extras : {};
  const desktop = isPlainObject(extras.desktop) ? extras.desktop : null;
  const spaces = isPlainObject(extras.spaces) ? extras.spaces : null;

  appState.customItemTypes = desktop && Array.isArray(desktop.customItemTypes) ? clone(desktop.customItemTypes) : [];

  appState.deletedBuiltinSpaceIds =
    desktop && Array.isArray(desktop.deletedSpaceIds) ? desktop.deletedSpaceIds.map((v) => String(v)) : readStoredDeletedBuiltinSpaces();
  storageSet(STORAGE_KEYS.deletedBuiltinSpaces, JSON.stringify(appState.deletedBuiltinSpaceIds));

  let rawCategories: unknown[] = [];
  let categoriesIso = now;
  if (spaces && Array.isArray(spaces.list)) {
    rawCategories = spaces.list;
    categoriesIso = typeof spaces.updatedAt === 'string' && spaces.updatedAt ? spaces.updatedAt : now;
  } else if (desktop && Array.isArray(desktop.customVaults)) {
    rawCategories = desktop.customVaults;
    categoriesIso = typeof desktop.updatedAt === 'string' && desktop.updatedAt ? desktop.updatedAt : now;
  }
  let categories: VaultCategory[] = ensureDefaultSpacesPresent(clone(rawCategories), appState.deletedBuiltinSpaceIds);

  mappingState.desktopSpacesDeleted = spaces && isPlainObject(spaces.deleted) ? { ...(spaces.deleted as Record<string, string>) } : {};

  const liveRecords = doc.items.filter((r) => isPlainObject(r) && !r.tombstone);
  appState.vaultItems = liveRecords.map(docItemToDesktop);
  markAllChanged();

  const recovered = core.recoverOrphanSpaces(categories, appState.vaultItems, mappingState.desktopSpacesDeleted);
  if (recovered.added.length) categories = ensureDefaultSpacesPresent(recovered.list, appState.deletedBuiltinSpaceIds);
  appState.customVaults = categories;

  if (appState.currentVaultFilter !== 'all' && !categories.some((c) => c.id === appState.currentVaultFilter)) {
    appState.currentVaultFilter = 'all';
  }

  mappingState.desktopTombstones = doc.items.filter((r) => isPlainObject(r) && r.tombstone) as Tombstone[];
  mappingState.desktopItemStamps = new Map(
    liveRecords.map((rec, i) => {
      const item = appState.vaultItems[i];
      return [item.id, { iso: String(rec.updatedAt), record: rec, json: JSON.stringify(item) }];
    }),
  );
  mappingState.desktopVaultsStamp = { hash: categoriesHash(), iso: categoriesIso };
  mappingState.foreignExtras = Object.fromEntries(Object.entries(extras).filter(([k]) => !OWN_EXTRAS.has(k)));
  mappingState.userProfile = isPlainObject(extras.userProfile) ? clone(extras.userProfile) : null;
  if (mappingState.userProfile) profileHooks.received(mappingState.userProfile);

  const presetRecords = Array.isArray(doc.identityPresets) ? doc.identityPresets : [];
  mappingState.desktopPresetTombstones = presetRecords.filter((r) => isPlainObject(r) && r.tombstone) as Tombstone[];
  appState.identityPresets = desktopRecordsToPresets(presetRecords);

  absorbDesktopCloudAndItemIdentities();

  if (appState.selectedItemId && !appState.vaultItems.some((i) => i.id === appState.selectedItemId)) {
    appState.selectedItemId = null;
  }
}

/** First-time setup from legacy plaintext: every item stamped with its own display time. */
export function seedDesktopMappingFromItems(items: DesktopItem[]): void {
  clearDesktopMappingState();
  const now = tessaryCore().nowIso();
  for (const item of items) {
    mappingState.desktopItemStamps.set(item.id, { hash: desktopItemHash(item), iso: displayTimeToIso(item.updatedAt) || now });
  }
}
