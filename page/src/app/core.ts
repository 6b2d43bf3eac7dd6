/// <reference path="../../../vault-core/tessary-core.d.ts" />
// Typed access to the shared vault core: the global TessaryCore from tessary-core.js,
// the same script every client loads.

export type VaultDocument = TessaryCoreTypes.VaultDocument;
export type TessaryCoreApi = TessaryCoreTypes.Api;

export const EPOCH_ISO = '1970-01-01T00:00:00.000Z';

export function tessaryCore(): TessaryCoreApi {
  const core = (globalThis as unknown as { TessaryCore?: TessaryCoreApi }).TessaryCore;
  if (!core) throw new Error('加密核心模块未加载');
  return core;
}
