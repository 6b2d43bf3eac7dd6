// Web-storage keys the page owns, and access that never throws (storage may be
// unavailable or full; settings are then simply not remembered).

export const STORAGE_KEYS = {
  theme: 'quintel_theme',
  vaultSortMode: 'quintel_vault_sort_mode',
  deletedBuiltinSpaces: 'quintel_deleted_builtin_spaces',
  vaultEnvelope: 'quintel_vault_envelope',
  legacyItemsBackup: 'quintel_vault_items_backup',
  legacyMasterLockPass: 'quintel_master_lock_pass',
  legacyIdentityPresets: 'quintel_identity_presets',
  legacyCustomVaults: 'quintel_custom_vaults',
  autoAbsorbIdentity: 'quintel_auto_absorb_identity',
  identityHarvested: 'quintel_identity_harvested_v1',
  dismissedWatchtower: 'quintel_dismissed_watchtower_v1',
  enable2faAudit: 'quintel_enable_2fa_audit',
  autoLockMinutes: 'quintel_auto_lock_minutes',
  lockOnMinimize: 'quintel_lock_on_minimize',
  lockOnSessionLock: 'quintel_lock_on_session_lock',
  // Sync settings and login, only when the page runs without the host.
  syncMode: 'quintel_sync_mode',
  mirrorPath: 'quintel_mirror_path',
  selfHostBase: 'quintel_selfhost_base',
  autoCloudSync: 'quintel_auto_cloud_sync',
  autoMirrorSync: 'quintel_auto_mirror_sync',
  cloudSession: 'quintel_cloud_session',
  cloudSessionsMap: 'quintel_cloud_sessions_map',
  // Update check and install ping.
  anonInstallId: 'tessary_anon_install_id',
  telemetryLastDay: 'tessary_telemetry_last_day',
  telemetryLastVersion: 'tessary_telemetry_last_ver',
  telemetryEnabled: 'tessary_telemetry_enabled',
  autoUpdateCheck: 'tessary_auto_update_check',
  lastUpdateCheckAt: 'tessary_last_update_check_at',
  skippedUpdateVersion: 'tessary_skipped_update_ver',
} as const;

/** Plaintext keys of older versions: read once for migration, removed after the first encrypted save. */
export const LEGACY_PLAINTEXT_KEYS = [
  STORAGE_KEYS.legacyItemsBackup,
  STORAGE_KEYS.legacyCustomVaults,
  STORAGE_KEYS.legacyIdentityPresets,
  STORAGE_KEYS.legacyMasterLockPass,
] as const;

/**
 * Account and sync keys an older client may have left in the shared web-view
 * profile; inside the host these settings live in the client session file.
 */
export const HOST_STARTUP_REMOVED_KEYS = [
  STORAGE_KEYS.cloudSession,
  STORAGE_KEYS.cloudSessionsMap,
  STORAGE_KEYS.syncMode,
  STORAGE_KEYS.mirrorPath,
  STORAGE_KEYS.selfHostBase,
  STORAGE_KEYS.autoCloudSync,
  STORAGE_KEYS.autoMirrorSync,
  'orvane_token',
  'orvane_auth_token',
  'orvane_user',
  'orvane_current_user',
] as const;
export const HOST_STARTUP_REMOVED_SESSION_KEYS = ['orvane_token'] as const;

function local(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function storageGet(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    local()?.setItem(key, value);
  } catch {
    /* not remembered */
  }
}

export function storageRemove(key: string): void {
  try {
    local()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function storageGetJson<T = unknown>(key: string): T | null {
  const raw = storageGet(key);
  if (raw == null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

/** Removes the legacy account/sync keys; runs before any other page logic, only inside the host. */
export function removeLegacyStartupKeys(): void {
  for (const key of HOST_STARTUP_REMOVED_KEYS) storageRemove(key);
  for (const key of HOST_STARTUP_REMOVED_SESSION_KEYS) {
    try {
      sessionStorage.removeItem(key);
    } catch {
      /* ignored */
    }
  }
}
