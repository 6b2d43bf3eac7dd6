// Which sync mode is in force. The rule lives here alone; the sync settings
// dialog and the cloud-drive mirror build on it.
import { isOfficialSyncBase } from './servers';

export const VALID_SYNC_MODES = ['pure_local', 'official_cloud', 'self_hosted', 'cloud_drive'] as const;
export type SyncMode = (typeof VALID_SYNC_MODES)[number];

export const SYNC_MODE_NAMES: Readonly<Record<SyncMode, string>> = {
  pure_local: '纯本地模式',
  official_cloud: '砚舟官方服务器',
  self_hosted: '自建服务器地址',
  cloud_drive: '网盘镜像同步',
};

export function isSyncMode(value: unknown): value is SyncMode {
  return typeof value === 'string' && (VALID_SYNC_MODES as readonly string[]).includes(value);
}

export function isServerMode(mode: SyncMode): boolean {
  return mode === 'official_cloud' || mode === 'self_hosted';
}

/** The server mode a login against `base` belongs to. */
export function serverModeOfBase(base: string): SyncMode {
  return isOfficialSyncBase(base) ? 'official_cloud' : 'self_hosted';
}

export interface ModeInputs {
  syncMode: unknown;
  token: string;
  loginBase: string;
  mirrorPath: string;
}

/**
 * The stored mode when it is one of the four; else the server mode of a held
 * login; else the mirror when a folder is set; else local only.
 */
export function effectiveSyncMode(inputs: ModeInputs): SyncMode {
  if (isSyncMode(inputs.syncMode)) return inputs.syncMode;
  if (inputs.token) return serverModeOfBase(inputs.loginBase);
  if (inputs.mirrorPath) return 'cloud_drive';
  return 'pure_local';
}
