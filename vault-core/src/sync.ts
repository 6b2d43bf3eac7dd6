// Sync round against a server that stores one encrypted document with compare-and-swap.
import { readVaultDocument, visible, type VaultDocument } from './document';
import { decryptJson, encryptJson, type Envelope } from './envelope';
import { fingerprint, mergeVaultDocuments } from './merge';
import { isObject, type Rec } from './util';

const MAX_UPLOADS = 3;

export interface RemoteState {
  hasBackup: boolean;
  encryptedBlob?: unknown;
  payloadSha256?: string;
}

export interface PutResult {
  conflict: boolean;
  payloadSha256?: string;
}

export interface SyncApi {
  getRemote(): Promise<RemoteState>;
  putRemote(envelope: Envelope, meta: { itemCount: number; identityCount: number }, baseSha256?: string): Promise<PutResult>;
}

export interface SyncOptions {
  api: SyncApi;
  password: string;
  localDoc?: unknown;
}

export interface SyncResult {
  doc: VaultDocument;
  uploaded: boolean;
  changedLocal: boolean;
  remoteSha: string;
}

function syncError(code: string, message: string): Error {
  const err = new Error(message) as Error & { code: string };
  err.code = code;
  return err;
}

function counts(doc: unknown): { itemCount: number; identityCount: number } {
  const d = isObject(doc) ? doc : {};
  return {
    itemCount: visible(d.items as Rec[]).length,
    identityCount: visible(d.identityPresets as Rec[]).length,
  };
}

function hasRemoteBackup(remote: RemoteState | null | undefined): boolean {
  if (!remote || !remote.hasBackup) return false;
  const blob = remote.encryptedBlob;
  return blob !== undefined && blob !== null && blob !== '';
}

function shaText(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

async function openRemote(blob: unknown, password: string, message: string): Promise<VaultDocument> {
  let plain: unknown;
  try {
    plain = await decryptJson(blob, password);
  } catch {
    throw syncError('CLOUD_DECRYPT_FAILED', message);
  }
  return readVaultDocument(plain);
}

/** The document with only the extras namespaces that `like` has. */
function withExtrasOf(doc: VaultDocument, like: unknown): VaultDocument {
  const own = isObject(like) && isObject(like.extras) ? like.extras : {};
  const extras: Rec = {};
  for (const k of Object.keys(doc.extras)) {
    if (Object.prototype.hasOwnProperty.call(own, k)) Object.defineProperty(extras, k, { value: doc.extras[k], enumerable: true, writable: true, configurable: true });
  }
  return { ...doc, extras };
}

export async function syncOnce(opts: SyncOptions): Promise<SyncResult> {
  const { api, password, localDoc } = opts;
  const localFp = await fingerprint(localDoc);
  let uploadsLeft = MAX_UPLOADS;
  for (;;) {
    const remote = await api.getRemote();
    let doc: VaultDocument;
    let changedLocal = false;
    let base = '';
    if (!hasRemoteBackup(remote)) {
      doc = localDoc as VaultDocument;
    } else {
      const remoteDoc = await openRemote(remote.encryptedBlob, password, '云端备份无法用当前主口令解密：它是用另一个主口令加密的');
      doc = mergeVaultDocuments(localDoc, remoteDoc, Date.now());
      changedLocal = (await fingerprint(withExtrasOf(doc, localDoc))) !== localFp;
      base = shaText(remote.payloadSha256);
      if ((await fingerprint(doc)) === (await fingerprint(remoteDoc))) {
        return { doc, uploaded: false, changedLocal, remoteSha: base };
      }
    }
    const envelope = await encryptJson(doc, password);
    const answer = await api.putRemote(envelope, counts(doc), base);
    if (answer && answer.conflict) {
      uploadsLeft--;
      if (uploadsLeft <= 0) throw syncError('CLOUD_CONFLICT', '云端备份正被其他设备频繁更新，请稍后重试');
      continue;
    }
    return { doc, uploaded: true, changedLocal, remoteSha: shaText(answer && answer.payloadSha256) };
  }
}

export async function pushRemoteOnce(opts: SyncOptions): Promise<SyncResult> {
  const { api, password, localDoc } = opts;
  const envelope = await encryptJson(localDoc, password);
  const answer = await api.putRemote(envelope, counts(localDoc));
  return { doc: localDoc as VaultDocument, uploaded: true, changedLocal: false, remoteSha: shaText(answer && answer.payloadSha256) };
}

export async function pullRemoteOnce(opts: Omit<SyncOptions, 'localDoc'>): Promise<SyncResult> {
  const { api, password } = opts;
  const remote = await api.getRemote();
  if (!hasRemoteBackup(remote)) throw syncError('CLOUD_NO_BACKUP', '远程服务器暂无加密备份数据，无法拉取覆盖本机');
  const doc = await openRemote(remote.encryptedBlob, password, '远程备份无法用当前主口令解密：它是用另一个主口令加密的');
  return { doc, uploaded: false, changedLocal: true, remoteSha: shaText(remote.payloadSha256) };
}
