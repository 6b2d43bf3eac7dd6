// Shared vault core: envelope, vault document, merge rules and sync round.
// Every client loads this same script; its public surface is exactly the exports below.
export { ENVELOPE_FORMAT, ENVELOPE_VERSION, KDF_ITERATIONS, encryptJson, decryptJson, isEnvelope } from './envelope';
export {
  VAULT_FORMAT, VAULT_VERSION, newId, createVaultDocument, readVaultDocument, normalizeItem, makeTombstone, visible,
} from './document';
export { MAX_PASSWORD_HISTORY, normalizePasswordHistory, recordPasswordHistory } from './history';
export { DEFAULT_SPACES, SUGGESTED_SPACES, normalizeSpaces, recoverOrphanSpaces } from './spaces';
export {
  classifyIdentityValue, extractIdentitiesFromItem, absorbIdentities, createIdentityAbsorber, absorbAuthIdentity,
} from './identity';
export { generateMasterPassphrase } from './passphrase';
export { nowIso } from './time';
export { TOMBSTONE_TTL_MS, mergeSpacesExtra, mergeRecords, mergeVaultDocuments, fingerprint } from './merge';
export { syncOnce, pushRemoteOnce, pullRemoteOnce } from './sync';
