// Typed access to the shared vault core (global TessaryCore from tessary-core.js).
// Only the members this page calls are declared.

export interface VaultDocument {
  format: string;
  version: number;
  updatedAt: string;
  items: Array<Record<string, unknown>>;
  identityPresets: Array<Record<string, unknown>>;
  extras: Record<string, unknown>;
}

export interface TessaryCoreApi {
  KDF_ITERATIONS: number;
  EPOCH_ISO?: string;
  encryptJson(value: unknown, password: string): Promise<Record<string, unknown>>;
  decryptJson(envelope: unknown, password: string): Promise<unknown>;
  isEnvelope(obj: unknown): boolean;
  nowIso(): string;
  generateMasterPassphrase(length?: number): string;
  createVaultDocument(items: unknown[], identityPresets: unknown[], extras: unknown): VaultDocument;
  readVaultDocument(plain: unknown): VaultDocument;
  makeTombstone(id: string): { id: string; tombstone: true; updatedAt: string };
  recoverOrphanSpaces(list: unknown[], items: unknown[], deleted: unknown): { list: Array<Record<string, unknown>>; added: unknown[] };
  absorbIdentities(presets: unknown, itemsOrItem: unknown, spaceLabelResolver?: unknown): { presets: unknown; addedCount: number };
  absorbAuthIdentity(presets: unknown, authInfo: unknown, defaultLabel?: string): { presets: unknown; addedCount: number };
}

export const EPOCH_ISO = '1970-01-01T00:00:00.000Z';

export function tessaryCore(): TessaryCoreApi {
  const core = (globalThis as unknown as { TessaryCore?: TessaryCoreApi }).TessaryCore;
  if (!core) throw new Error('加密核心模块未加载');
  return core;
}
