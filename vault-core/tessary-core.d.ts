// Types of the shared vault core script (tessary-core.js), which defines the global
// `TessaryCore`. Reference this file from code that uses the global:
//   /// <reference path="../../vault-core/tessary-core.d.ts" />

declare namespace TessaryCoreTypes {
  type Json = null | boolean | number | string | Json[] | { [member: string]: Json };

  /** Any record of a document list; clients keep members of their own. */
  interface DocRecord {
    id: string;
    updatedAt: string;
    tombstone?: true;
    [member: string]: unknown;
  }

  interface Tombstone {
    id: string;
    tombstone: true;
    updatedAt: string;
  }

  /** Flat item record shared by every client. */
  interface ItemRecord extends DocRecord {
    category: string;
    title: string;
    username: string;
    password: string;
    url: string;
    totpKey: string;
    notes: string;
    passwordHistory?: PasswordHistoryEntry[];
  }

  interface Envelope {
    format: string;
    version: number;
    kdf: string;
    iterations: number;
    cipher: string;
    salt: string;
    iv: string;
    ciphertext: string;
  }

  interface VaultDocument {
    format: string;
    version: number;
    updatedAt: string;
    items: DocRecord[];
    identityPresets: DocRecord[];
    extras: { [namespace: string]: unknown };
  }

  interface PasswordHistoryEntry {
    password: string;
    changedAt: string;
    notes?: string;
  }

  interface SpaceEntry {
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

  /** The `spaces` extra: shared ownership categories and their deletions. */
  interface SpacesExtra {
    updatedAt: string;
    list: Array<SpaceEntry | { id: string; [member: string]: unknown }>;
    deleted?: { [spaceId: string]: string };
  }

  type IdentityCategory = 'emails' | 'phones' | 'usernames';

  interface IdentityValue {
    category: IdentityCategory;
    type: 'email' | 'phone' | 'username';
    value: string;
  }

  interface IdentityPresetEntry {
    id: string;
    value: string;
    label: string;
    isDefault: boolean;
    updatedAt?: string;
    [member: string]: unknown;
  }

  interface IdentityPresets {
    emails: IdentityPresetEntry[];
    phones: IdentityPresetEntry[];
    usernames: IdentityPresetEntry[];
  }

  interface AbsorbResult {
    presets: IdentityPresets;
    addedCount: number;
  }

  /** absorbIdentities a slice at a time: the presets are copied and indexed once. */
  interface IdentityAbsorber {
    /** Absorbs more items (or one); answers how many entries they added. */
    add(itemsOrItem: unknown): number;
    /** The presets so far, a default in each non-empty list; later adds go on changing them. */
    result(): AbsorbResult;
  }

  interface RemoteState {
    hasBackup: boolean;
    /** The stored envelope, as object or JSON text. */
    encryptedBlob?: Envelope | string | null;
    payloadSha256?: string;
  }

  interface PutResult {
    conflict: boolean;
    payloadSha256?: string;
  }

  interface SyncApi {
    getRemote(): Promise<RemoteState>;
    /** `baseSha256`: "" when there was no remote blob; absent for an unconditional overwrite. */
    putRemote(envelope: Envelope, meta: { itemCount: number; identityCount: number }, baseSha256?: string): Promise<PutResult>;
  }

  interface SyncResult {
    doc: VaultDocument;
    uploaded: boolean;
    /** The local vault must take over `doc`. */
    changedLocal: boolean;
    remoteSha: string;
  }

  /** Sync failures carry `code`: CLOUD_DECRYPT_FAILED, CLOUD_CONFLICT or CLOUD_NO_BACKUP. */
  interface SyncError extends Error {
    code: 'CLOUD_DECRYPT_FAILED' | 'CLOUD_CONFLICT' | 'CLOUD_NO_BACKUP';
  }

  interface Api {
    readonly ENVELOPE_FORMAT: 'tessary-envelope';
    readonly ENVELOPE_VERSION: 1;
    readonly KDF_ITERATIONS: 600000;
    encryptJson(value: unknown, password: string): Promise<Envelope>;
    decryptJson(envelope: Envelope | string | object, password: string): Promise<any>;
    isEnvelope(obj: unknown): boolean;

    readonly VAULT_FORMAT: 'tessary-vault';
    readonly VAULT_VERSION: 1;
    readonly MAX_PASSWORD_HISTORY: 3;
    readonly DEFAULT_SPACES: readonly SpaceEntry[];
    readonly SUGGESTED_SPACES: readonly Readonly<SpaceEntry>[];
    nowIso(): string;
    newId(prefix?: string): string;
    generateMasterPassphrase(length?: number): string;
    normalizePasswordHistory(list: unknown, maxCount?: number): PasswordHistoryEntry[];
    recordPasswordHistory(history: unknown, oldPassword: string, newPassword: string, changedAt?: string, maxCount?: number): PasswordHistoryEntry[];
    normalizeItem(raw: unknown): ItemRecord | Tombstone | undefined;
    normalizeSpaces(list: unknown): SpaceEntry[];
    recoverOrphanSpaces<T extends object>(list: T[] | null | undefined, items: unknown[] | null | undefined, deleted?: { [spaceId: string]: unknown } | null): { list: Array<T | SpaceEntry>; added: SpaceEntry[] };
    classifyIdentityValue(rawVal: unknown): IdentityValue | null;
    extractIdentitiesFromItem(item: unknown, spaceLabel?: string): Array<IdentityValue & { label: string }>;
    absorbIdentities(currentPresets: Partial<IdentityPresets> | null | undefined, itemsOrItem: unknown, spaceLabelResolver?: string | ((item: any) => string)): AbsorbResult;
    createIdentityAbsorber(currentPresets: Partial<IdentityPresets> | null | undefined, spaceLabelResolver?: string | ((item: any) => string)): IdentityAbsorber;
    absorbAuthIdentity(currentPresets: Partial<IdentityPresets> | null | undefined, authInfo: unknown, defaultLabel?: string): AbsorbResult;
    createVaultDocument(items?: unknown[], identityPresets?: unknown[], extras?: object): VaultDocument;
    /** Throws "保险箱内容格式无法识别" or "保险箱内容缺少 items". */
    readVaultDocument(plain: unknown): VaultDocument;
    makeTombstone(id: string | number): Tombstone;
    visible<T>(list: readonly T[] | null | undefined): T[];

    readonly TOMBSTONE_TTL_MS: 7776000000;
    mergeSpacesExtra(local: unknown, remote: unknown): SpacesExtra;
    mergeRecords<T extends object>(local: readonly T[] | null | undefined, remote: readonly T[] | null | undefined, now?: number): T[];
    mergeVaultDocuments(localDoc: VaultDocument | null | undefined, remoteDoc: VaultDocument | null | undefined, now?: number): VaultDocument;
    fingerprint(doc: VaultDocument | null | undefined): Promise<string>;
    syncOnce(opts: { api: SyncApi; password: string; localDoc: VaultDocument }): Promise<SyncResult>;
    pushRemoteOnce(opts: { api: SyncApi; password: string; localDoc: VaultDocument }): Promise<SyncResult>;
    pullRemoteOnce(opts: { api: SyncApi; password: string }): Promise<SyncResult>;
  }
}

declare const TessaryCore: TessaryCoreTypes.Api;
