// Master password and encrypted persistence: reading the vault file at start,
// setup and unlock, the serialised save chain, locking and changing the master
// password. The master password and decrypted data exist only in memory while
// unlocked; the host only ever receives finished envelope text.
import { markAllChanged } from './changes';
import DEFAULT_VAULT_ITEMS_JSON from '../defaults/default_vault_items.json';
import { tessaryCore } from '../app/core';
import { hasHost, invoke, invokeReply, type NotWritten } from '../app/host';
import {
  appState,
  DEFAULT_CUSTOM_VAULTS,
  emptyIdentityPresets,
  ensureDefaultSpacesPresent,
  normalizeVaultCategoryId,
  type DesktopItem,
  type VaultCategory,
} from './model';
import {
  applyDesktopVaultDocument,
  buildDesktopVaultDocument,
  clearDesktopMappingState,
  collectDesktopVaultSaveParts,
  desktopItemHash,
  seedDesktopMappingFromItems,
  settleSaveCollections,
  type VaultSaveParts,
} from './mapping';
import { sealVaultParts, stopSealWorker, type Sealed } from './seal-worker';
import { reportMeasure } from '../util/measures';
import { normalizeDesktopIdentityPresets } from '../presets/presets';
import { absorbDesktopCloudAndItemIdentities } from '../presets/absorb';
import { LEGACY_PLAINTEXT_KEYS, STORAGE_KEYS, storageGet, storageGetJson, storageRemove, storageSet } from '../util/storage';

/** The nine sample items the host writes into a fresh data folder; recognised, never shown. */
export const DEFAULT_VAULT_ITEMS = DEFAULT_VAULT_ITEMS_JSON as unknown as DesktopItem[];

export const DEFAULT_VAULT_FILE_LABEL = '.\\data\\vault_items.json';
export const MASTER_PASSPHRASE_LENGTH = 64;
export const MASTER_PASSWORD_MIN_LENGTH = 10;
export const MSG = {
  tooShort: '主口令至少需要 10 位字符',
  needLetterDigit: '主口令需同时包含字母和数字',
  locked: '保险库未解锁',
  wrongPassword: '主口令不正确，或数据文件已损坏',
  wrongCloudPassword: '主口令与云端加密备份不匹配，请核对后重试；若需重置可点击下方生成 64 位新口令',
  setupSaveFailed: '加密保存失败：',
  saveFailedToast: '⚠️ 保险库保存失败：',
  saveIncompleteToast: '⚠️ 保险库已保存，但以下文件未能写入：',
  setupDone: '✅ 主口令已设置，本地保险库已加密就绪',
  unlocked: '🔓 保险库已解锁',
  lockedToast: '🔒 保险库已锁定',
} as const;
const OPS_LEGACY_TYPES = new Set(['database', 'server', 'ssh-key', 'api-credential', 'switch', 'firewall']);
const EMPTY_PRESETS_JSON = '{"emails":[],"phones":[],"usernames":[]}';

export type GateMode = 'setup' | 'unlock' | 'cloud_unlock';

export interface LegacyPlain {
  items: DesktopItem[];
  categories: VaultCategory[] | null;
  presets: unknown;
}

export const persistState = {
  desktopMasterPass: '',
  desktopVaultUnlocked: false,
  desktopPendingEnvelope: null as object | null,
  desktopLegacyPlain: null as LegacyPlain | null,
  desktopUnrecognizedRaw: null as string | null,
  desktopGateMode: 'setup' as GateMode,
  desktopGateBusy: false,
  desktopPersistChain: Promise.resolve() as Promise<unknown>,
  /** Path shown as the vault file's location. */
  storagePath: DEFAULT_VAULT_FILE_LABEL,
  dataDir: '.\\data',
  exeDir: '.',
  exeInstanceId: '',
  /** What the last save could not write beside the vault file ('' for nothing). */
  lastIncompleteSave: '',
};

/** Page-side hooks of the overlay and views, set by the modules that own them. */
export const persistHooks = {
  refreshGate: () => {},
  showGate: () => {},
  renderAfterLock: () => {},
  closeFloatingMenus: () => {},
  showPath: (_path: string) => {},
  toast: (_msg: string) => {},
  /** A message the user must see (a dialog). */
  notice: (_msg: string) => {},
  /** After a save reached the disk (the automatic server sync starts from here). */
  afterSave: () => {},
  /** When an unlocked vault is locked. */
  onLock: () => {},
  /** At start-up, before the overlay opens: the client session (login) is restored here. */
  loadClientSession: async (_storageInfo: Record<string, string>) => {},
  /** The folder an ordinary save also writes its mirror copy into, or null. */
  mirrorPathForSave: (): string | null => null,
};

export interface SaveOptions {
  /** Saves made by a sync (or setup) do not schedule another sync. */
  suppressCloudSync?: boolean;
  /** The mirror folder this save also writes to (null: none); by default the mode's. */
  mirrorPath?: string | null;
  /** A large vault's look at the items goes on after this settles (a redraw) and the window drew it. */
  lookAfter?: Promise<unknown>;
}

export function isVaultUnlocked(): boolean {
  return persistState.desktopVaultUnlocked;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err ?? ''));

// ---- rules -------------------------------------------------------------------

/** Master-password rule over the trimmed input; '' when acceptable. */
export function validateDesktopMasterPassword(input: string): string {
  const value = String(input ?? '').trim();
  if (value.length < MASTER_PASSWORD_MIN_LENGTH) return MSG.tooShort;
  if (!/[A-Za-z]/.test(value) || !/[0-9]/.test(value)) return MSG.needLetterDigit;
  return '';
}

function sameJson(a: unknown, b: unknown): boolean {
  return desktopItemHash({ v: a } as never) === desktopItemHash({ v: b } as never);
}

/** True when every item is one of the untouched sample items (same id, title and fields). */
export function isUntouchedDemoSet(items: unknown[]): boolean {
  if (!items.length) return false;
  return items.every((raw) => {
    if (!raw || typeof raw !== 'object') return false;
    const item = raw as DesktopItem;
    const demo = DEFAULT_VAULT_ITEMS.find((d) => d.id === item.id);
    return !!demo && demo.title === item.title && sameJson(demo.fields, item.fields);
  });
}

/** Legacy item list as it will be migrated: sample set → none; ops default for technical items. */
export function prepareLegacyItems(list: unknown[] | null): DesktopItem[] {
  if (!list || isUntouchedDemoSet(list)) return [];
  const items = list.filter((i): i is DesktopItem => !!i && typeof i === 'object' && !Array.isArray(i));
  if (items.length && !items.some((i) => i.vault === 'ops')) {
    for (const item of items) if (OPS_LEGACY_TYPES.has(item.type)) item.vault = 'ops';
  }
  return items;
}

// ---- reading at start ----------------------------------------------------------

async function collectLegacyPlaintext(parsedFile: unknown): Promise<LegacyPlain> {
  let list: unknown[] | null = Array.isArray(parsedFile) ? parsedFile : null;
  if (!list) {
    const backup = storageGetJson<unknown>(STORAGE_KEYS.legacyItemsBackup);
    if (Array.isArray(backup)) list = backup;
  }
  const items = prepareLegacyItems(list);
  const storedCats = storageGetJson<unknown>(STORAGE_KEYS.legacyCustomVaults);
  const categories = Array.isArray(storedCats) && storedCats.length ? (storedCats as VaultCategory[]) : null;
  let presets: unknown = null;
  if (hasHost()) {
    try {
      const text = await invoke<string | null>('load_identity_presets_json', { targetDir: persistState.dataDir });
      if (typeof text === 'string' && text.trim().startsWith('{')) presets = JSON.parse(text);
    } catch {
      presets = null;
    }
  }
  if (presets == null) presets = storageGetJson<unknown>(STORAGE_KEYS.legacyIdentityPresets);
  return { items, categories, presets };
}

export async function initLocalStorageFromExeDir(): Promise<void> {
  let raw: string | null = null;
  let storageInfo: Record<string, string> = {};
  if (hasHost()) {
    try {
      const info = await invoke<Record<string, string>>('get_local_storage_info');
      persistState.storagePath = info?.vault_items_path || info?.vault_file_path || DEFAULT_VAULT_FILE_LABEL;
      persistState.dataDir = info?.data_dir || '.\\data';
      persistState.exeDir = info?.exe_dir || '.';
      persistState.exeInstanceId = info?.exe_instance_id || '';
      storageInfo = info ?? {};
      persistHooks.showPath(persistState.storagePath);
      const text = await invoke<string | null>('load_local_vault_json');
      raw = typeof text === 'string' ? text : null;
    } catch (err) {
      console.warn('vault file not read:', err);
      raw = null;
    }
  } else {
    raw = storageGet(STORAGE_KEYS.vaultEnvelope);
  }
  let parsed: unknown = null;
  try {
    parsed = raw == null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (tessaryCore().isEnvelope(parsed)) {
    persistState.desktopPendingEnvelope = parsed as Record<string, unknown>;
    persistState.desktopLegacyPlain = null;
    persistState.desktopUnrecognizedRaw = null;
    persistState.desktopGateMode = 'unlock';
  } else {
    persistState.desktopPendingEnvelope = null;
    persistState.desktopUnrecognizedRaw = raw != null && raw.trim() && !Array.isArray(parsed) ? raw : null;
    persistState.desktopLegacyPlain = await collectLegacyPlaintext(parsed);
    persistState.desktopGateMode = 'setup';
  }
  try {
    await persistHooks.loadClientSession(storageInfo);
  } catch (err) {
    console.warn('client session not restored:', err);
  }
  appState.desktopStorageInitialized = true;
  persistHooks.refreshGate();
  if (appState.currentAppMode !== 'tools' && !persistState.desktopVaultUnlocked) persistHooks.showGate();
}

// ---- saving --------------------------------------------------------------------

/**
 * The envelope's JSON text, as JSON.stringify writes it. The Base64 ciphertext needs
 * no escaping and is the last member, so the vault-sized part is joined in instead of
 * being scanned and copied once more by the serialiser.
 */
export function envelopeText(envelope: object): string {
  const members = Object.keys(envelope);
  const ciphertext = (envelope as { ciphertext?: unknown }).ciphertext;
  if (typeof ciphertext !== 'string' || members[members.length - 1] !== 'ciphertext') return JSON.stringify(envelope);
  const head = JSON.stringify({ ...envelope, ciphertext: '' });
  return `${head.slice(0, -2)}${ciphertext}"}`;
}

const NOT_WRITTEN_PARTS: Record<string, string> = { vaults: '分类文件', mirror: '镜像副本' };

/** The notice for files a save could not write beside the vault file; '' when there are none. */
export function notWrittenText(list: readonly NotWritten[]): string {
  if (!list.length) return '';
  const parts = list.map((f) => `${NOT_WRITTEN_PARTS[f.part] ?? '文件'}（${f.file}）：${f.error}`);
  return MSG.saveIncompleteToast + parts.join('；');
}

async function writeEnvelope({ envelope, file }: Sealed, mirrorPath: string | null): Promise<string> {
  let path = '';
  if (hasHost()) {
    // The worker's bytes go to the bridge as they are: the window's thread never holds the file's text.
    const data = file ?? envelopeText(envelope);
    const reply = await invokeReply<string>('save_local_vault_json', {
      dataJson: data,
      data_json: data,
      customPath: persistState.dataDir || null,
      mirrorPath,
      mirror_path: mirrorPath,
    });
    path = reply.value;
    // The vault file itself is saved; the user still learns what did not reach the disk:
    // in a notice the first time, then (the same failure again) in a toast.
    const incomplete = notWrittenText(reply.notWritten);
    if (incomplete && incomplete !== persistState.lastIncompleteSave) persistHooks.notice(incomplete);
    else if (incomplete) persistHooks.toast(incomplete);
    persistState.lastIncompleteSave = incomplete;
    if (path) {
      persistState.storagePath = path;
      persistHooks.showPath(path);
    }
  } else {
    storageSet(STORAGE_KEYS.vaultEnvelope, envelopeText(envelope));
  }
  persistState.desktopPendingEnvelope = envelope;
  return path;
}

/**
 * Saves now or fails. The document and password are captured at the call, and
 * the write runs after every earlier save's, so writes land in request order and a
 * lock or password change meanwhile cannot mix states.
 */
export function persistDesktopVaultStrict(opts: SaveOptions = {}): Promise<string> {
  if (!persistState.desktopVaultUnlocked) return Promise.reject(new Error(MSG.locked));
  // Decided now, as the document is: a mode change afterwards does not redirect this save.
  const mirrorPath = opts.mirrorPath !== undefined ? opts.mirrorPath : persistHooks.mirrorPathForSave();
  const times = { start: performance.now(), collected: 0, sealed: 0, writing: 0 };
  let parts: VaultSaveParts | Promise<VaultSaveParts>;
  try {
    // Each changed item is serialised here once (a large vault over several tasks); the
    // rest is done off the window's thread.
    parts = collectDesktopVaultSaveParts(undefined, opts.lookAfter ?? null);
  } catch (err) {
    return Promise.reject(err);
  }
  const password = persistState.desktopMasterPass;
  // Sealing starts as soon as the parts are there, at once for most vaults (its key
  // derivation overlaps earlier writes and the redraw); only the writes wait for each other.
  const seal = (p: VaultSaveParts) => {
    times.collected = performance.now();
    return sealVaultParts(p, password);
  };
  const sealed = parts instanceof Promise ? parts.then(seal) : seal(parts);
  sealed.then(() => (times.sealed = performance.now()), () => undefined);
  const job = persistState.desktopPersistChain.then(async () => {
    const envelope = await sealed;
    times.writing = performance.now();
    const path = await writeEnvelope(envelope, mirrorPath);
    reportSaveTimes(times, envelope.stages);
    if (!opts.suppressCloudSync) persistHooks.afterSave();
    return path;
  });
  persistState.desktopPersistChain = job.catch(() => undefined);
  return job;
}

/** A save's stages as a performance measure (`tessary-save`), for the benchmark. */
function reportSaveTimes(t: { start: number; collected: number; sealed: number; writing: number }, worker?: Record<string, number>): void {
  const end = performance.now();
  reportMeasure('tessary-save', t.start, end, { collect: t.collected - t.start, seal: t.sealed - t.collected, worker, queued: t.writing - t.sealed, write: end - t.writing });
}

/** Saves after a change; never fails (failures become a toast). */
export async function persistVaultItemsToExeDir(opts: SaveOptions = {}): Promise<string | undefined> {
  if (!persistState.desktopVaultUnlocked) return undefined;
  try {
    return await persistDesktopVaultStrict(opts);
  } catch (err) {
    console.error(err);
    persistHooks.toast(MSG.saveFailedToast + errorText(err));
    return undefined;
  }
}

/** Resolves once every save queued so far has finished. */
export function waitForPendingSaves(): Promise<void> {
  return persistState.desktopPersistChain.then(() => undefined);
}

// ---- setup / unlock -------------------------------------------------------------

function purgeLegacyPlaintext(): void {
  for (const key of LEGACY_PLAINTEXT_KEYS) storageRemove(key);
  if (!hasHost()) return;
  const targetDir = persistState.dataDir;
  invoke('save_identity_presets_json', { presetsJson: EMPTY_PRESETS_JSON, presets_json: EMPTY_PRESETS_JSON, targetDir }).catch(() => undefined);
  const vaultsJson = JSON.stringify(DEFAULT_CUSTOM_VAULTS, null, 2);
  invoke('save_vault_configs', { vaultsJson, vaults_json: vaultsJson, targetDir }).catch(() => undefined);
}

function clearUnlockedMemory(): void {
  // A save still looking at the items finishes with the vault it was asked for.
  settleSaveCollections();
  stopSealWorker();
  persistState.desktopMasterPass = '';
  persistState.desktopVaultUnlocked = false;
  appState.vaultItems = [];
  markAllChanged();
  appState.identityPresets = emptyIdentityPresets();
  clearDesktopMappingState();
}

/** Nothing unrecognised is overwritten without a copy set aside first; fails when that copy fails. */
async function setAsideUnrecognizedFile(): Promise<void> {
  if (!persistState.desktopUnrecognizedRaw || !hasHost()) return;
  await invoke('save_vault_export_file', {
    filename: `vault_items_unrecognized_${Date.now()}.json`,
    content: persistState.desktopUnrecognizedRaw,
    targetDir: null,
  });
}

/** The legacy plaintext data (or nothing) as the vault in memory. */
function loadLegacyIntoMemory(): void {
  const legacy = persistState.desktopLegacyPlain ?? { items: [], categories: null, presets: null };
  appState.customVaults = ensureDefaultSpacesPresent(legacy.categories ?? [], appState.deletedBuiltinSpaceIds);
  appState.customItemTypes = [];
  appState.identityPresets = normalizeDesktopIdentityPresets(legacy.presets);
  appState.vaultItems = legacy.items.map((item) => {
    const copy = { ...item, vault: normalizeVaultCategoryId(item.vault, item.space) };
    if (!copy.fields || typeof copy.fields !== 'object') copy.fields = {};
    if (typeof copy.notes !== 'string') copy.notes = '';
    return copy;
  });
  markAllChanged();
  seedDesktopMappingFromItems(appState.vaultItems);
}

/**
 * The vault now in memory becomes this machine's first encrypted vault: saved under
 * `password`, the older plaintext data removed. Fails with the overlay's text, locked again.
 */
async function adoptAsFirstVault(password: string): Promise<void> {
  persistState.desktopMasterPass = password;
  persistState.desktopVaultUnlocked = true;
  try {
    await persistDesktopVaultStrict({ suppressCloudSync: true });
  } catch (err) {
    clearUnlockedMemory();
    throw new Error(MSG.setupSaveFailed + errorText(err));
  }
  purgeLegacyPlaintext();
  persistState.desktopLegacyPlain = null;
  persistState.desktopUnrecognizedRaw = null;
  persistState.desktopGateMode = 'unlock';
}

/** First-time setup. Resolves with the completion message; rejects with the overlay's error text. */
export async function setupDesktopVault(passwordInput: string, confirmInput: string | null): Promise<string> {
  const password = String(passwordInput ?? '').trim();
  const ruleError = validateDesktopMasterPassword(password);
  if (ruleError) throw new Error(ruleError);
  if (confirmInput != null && String(confirmInput).trim() !== password) throw new Error('两次输入的主口令不一致');

  await setAsideUnrecognizedFile();
  loadLegacyIntoMemory();
  absorbDesktopCloudAndItemIdentities();

  await adoptAsFirstVault(password);
  return MSG.setupDone;
}

/** Unlocks with the pending envelope. Rejects with the overlay's error text; state is unchanged then. */
export async function unlockDesktopVault(passwordInput: string): Promise<string> {
  const password = String(passwordInput ?? '').trim();
  // A lock during a save must not be followed by reading a stale envelope.
  await waitForPendingSaves();
  const core = tessaryCore();
  let plain: unknown;
  try {
    plain = await core.decryptJson(persistState.desktopPendingEnvelope ?? {}, password);
  } catch {
    throw new Error(MSG.wrongPassword);
  }
  const doc = core.readVaultDocument(plain);
  applyDesktopVaultDocument(doc);
  persistState.desktopMasterPass = password;
  persistState.desktopVaultUnlocked = true;
  return MSG.unlocked;
}

/**
 * Unlocks a machine without a vault file from the server's backup envelope:
 * decrypts it, merges plaintext items an older version left here, saves it as
 * this machine's vault. Resolves with the number of items; rejects with the
 * overlay's error text, leaving everything locked.
 */
export async function unlockDesktopVaultFromBackup(passwordInput: string, backup: unknown): Promise<number> {
  const password = String(passwordInput ?? '').trim();
  const core = tessaryCore();
  let plain: unknown;
  try {
    plain = await core.decryptJson(backup as object, password);
  } catch {
    throw new Error(MSG.wrongCloudPassword);
  }
  let doc = core.readVaultDocument(plain);
  await setAsideUnrecognizedFile();
  if (persistState.desktopLegacyPlain?.items.length) {
    loadLegacyIntoMemory();
    doc = core.mergeVaultDocuments(buildDesktopVaultDocument(), doc, Date.now());
    clearDesktopMappingState();
  }
  applyDesktopVaultDocument(doc);
  await adoptAsFirstVault(password);
  return appState.vaultItems.filter((i) => !i.isDeleted).length;
}

// ---- locking ---------------------------------------------------------------------

const lockListeners: Array<() => void> = [];
/** Run on every lock (a relay copy drops its secret here). */
export function onVaultLocked(fn: () => void): void {
  lockListeners.push(fn);
}

export function lockDesktopVaultNow(opts: { silent?: boolean } = {}): void {
  persistHooks.closeFloatingMenus();
  for (const fn of lockListeners) fn();
  if (persistState.desktopVaultUnlocked) {
    // A save already queued still completes with its own snapshot and password.
    clearUnlockedMemory();
    persistHooks.onLock();
    persistState.desktopGateMode = 'unlock';
    appState.selectedItemId = null;
    persistHooks.renderAfterLock();
  }
  if (appState.currentAppMode === 'vault') persistHooks.showGate();
  else if (!opts.silent) persistHooks.toast(MSG.lockedToast);
}
