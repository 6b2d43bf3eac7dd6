/// <reference path="../../../vault-core/tessary-core.d.ts" />
// The sync server's REST protocol as the client speaks it.
import { currentLoginBase, saveDesktopCloudSession, syncState } from './session';
import { APP_VERSION } from '../util/version';

export const CLIENT_VERSION = `desktop-${APP_VERSION}`;
export const PATHS = {
  login: '/api/v1/vault/auth/login',
  register: '/api/v1/vault/auth/register',
  profile: '/api/v1/vault/auth/profile',
  password: '/api/v1/vault/auth/password',
  backup: '/api/v1/vault/backup',
  backupMeta: '/api/v1/vault/backup?metaOnly=1',
  health: '/api/v1/vault/health',
} as const;
export const API_MSG = {
  unreachable: '无法连接同步服务器，请检查网络或服务器地址',
  expired: '登录已过期，请重新登录后再同步',
} as const;

export type CloudErrorCode = 'AUTH_EXPIRED' | 'CLOUD_DECRYPT_FAILED' | 'CLOUD_CONFLICT' | 'CLOUD_NO_BACKUP' | 'NETWORK';

export interface CloudReply {
  status: number;
  body: { data?: Record<string, unknown>; message?: string; success?: boolean; [k: string]: unknown } | null;
}

export function cloudError(message: string, code?: CloudErrorCode): Error & { code?: CloudErrorCode } {
  const err = new Error(message) as Error & { code?: CloudErrorCode };
  if (code) err.code = code;
  return err;
}

export const errorCode = (err: unknown): string => (err && typeof err === 'object' && 'code' in err ? String((err as { code: unknown }).code) : '');
export const errorMessage = (err: unknown): string => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

export const isOkStatus = (status: number): boolean => status >= 200 && status < 300;
const ok = isOkStatus;

export interface RequestOptions {
  method?: string;
  body?: unknown;
  /** false: no Authorization header even when a token is held. */
  auth?: boolean;
  /** Another server than the login's (health checks of an address being entered). */
  base?: string;
}

/**
 * One request to the login's server. Unreachable → "无法连接同步服务器…"; a 401 to
 * a request sent with the token ends the login ("登录已过期…", AUTH_EXPIRED);
 * otherwise the status and the parsed body (null when not JSON).
 */
export async function desktopCloudRequest(path: string, opts: RequestOptions = {}): Promise<CloudReply> {
  const token = syncState.desktopCloud.token;
  const withAuth = opts.auth !== false && !!token;
  const headers: Record<string, string> = {};
  if (opts.body !== undefined) headers['Content-Type'] = 'application/json';
  if (withAuth) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await fetch((opts.base ?? currentLoginBase()) + path, {
      method: opts.method ?? 'GET',
      headers,
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
      cache: 'no-store',
    });
  } catch {
    throw cloudError(API_MSG.unreachable, 'NETWORK');
  }
  let body: CloudReply['body'] = null;
  try {
    const parsed: unknown = JSON.parse(await response.text());
    body = parsed && typeof parsed === 'object' ? (parsed as CloudReply['body']) : null;
  } catch {
    body = null;
  }
  // Only the token that was sent is dropped: a login made meanwhile stays.
  if (response.status === 401 && withAuth && syncState.desktopCloud.token === token) {
    syncState.desktopCloud.token = '';
    await saveDesktopCloudSession();
    throw cloudError(API_MSG.expired, 'AUTH_EXPIRED');
  }
  return { status: response.status, body };
}

export function replyMessage(reply: CloudReply, fallback: string): string {
  const m = reply.body?.message;
  return typeof m === 'string' && m.trim() ? m : fallback;
}

/** The reply's data of a 2xx answer; otherwise fails with the server's message or `fallback`. */
export function requireData(reply: CloudReply, fallback: string): Record<string, unknown> {
  const data = reply.body?.data;
  if (!ok(reply.status) || !data || typeof data !== 'object') throw cloudError(replyMessage(reply, fallback));
  return data;
}

/** What the shared sync rounds work through. */
export function desktopCloudApi(): TessaryCoreTypes.SyncApi {
  return {
    async getRemote() {
      const reply = await desktopCloudRequest(PATHS.backup);
      const data = requireData(reply, `读取云端数据失败 (${reply.status})`);
      return {
        hasBackup: data.hasBackup === true,
        encryptedBlob: data.encryptedBlob as TessaryCoreTypes.RemoteState['encryptedBlob'],
        payloadSha256: typeof data.payloadSha256 === 'string' ? data.payloadSha256 : '',
      };
    },
    async putRemote(envelope, meta, baseSha256) {
      const body: Record<string, unknown> = {
        encryptedBlob: envelope,
        itemCount: meta.itemCount,
        identityCount: meta.identityCount,
        clientVersion: CLIENT_VERSION,
      };
      if (baseSha256 !== undefined) body.baseSha256 = baseSha256;
      const reply = await desktopCloudRequest(PATHS.backup, { method: 'POST', body });
      if (reply.status === 409) return { conflict: true };
      if (!ok(reply.status)) throw cloudError(replyMessage(reply, `上传云端数据失败 (${reply.status})`));
      const sha = reply.body?.data?.payloadSha256;
      return { conflict: false, payloadSha256: typeof sha === 'string' ? sha : '' };
    },
  };
}
