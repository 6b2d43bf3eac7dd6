// Sealing a save off the window's thread. The window hands over the item records as
// a few runs of JSON text (a copy of a string is far cheaper than building, serialising
// and encrypting the document), and a worker running the shared core's own script makes
// the document, its envelope and the file's text, as UTF-8 bytes in a Blob that the
// host bridge sends on without the window reading it. Where no worker can run, the
// window does it itself.
import { tessaryCore } from '../app/core';
import { saveDocument, type VaultSaveParts } from './mapping';

type Envelope = TessaryCoreTypes.Envelope;

/** A sealed save: the envelope, and where a worker made it, the file's text as a Blob of its UTF-8 bytes. */
export interface Sealed {
  envelope: Envelope;
  file?: Blob;
}

interface SealRequest extends VaultSaveParts {
  id: number;
  password: string;
}
interface SealReply {
  id: number;
  envelope?: Envelope;
  file?: Blob;
  error?: string;
}

/** The shared core's script beside the page (the same name in the build). */
export const CORE_ASSET = 'tessary-core.js';

// Runs inside the worker, after the core's script: self-contained, no outer names.
// The file's text is the envelope as JSON.stringify writes it, the text a save in the
// window sends (envelopeText).
export function workerMain(): void {
  const scope = self as unknown as {
    TessaryCore: TessaryCoreTypes.Api;
    onmessage: ((ev: MessageEvent<SealRequest>) => void) | null;
    postMessage: (reply: SealReply) => void;
  };
  scope.onmessage = async (ev) => {
    const { id, recordRuns, presetRuns, extras, password } = ev.data;
    try {
      const core = scope.TessaryCore;
      const doc = core.createVaultDocument(JSON.parse(`[${recordRuns.join(',')}]`), JSON.parse(`[${presetRuns.join(',')}]`), extras);
      const envelope = await core.encryptJson(doc, password);
      scope.postMessage({ id, envelope, file: new Blob([JSON.stringify(envelope)], { type: 'application/json' }) });
    } catch (err) {
      scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
    }
  };
}

let worker: Promise<Worker | null> | null = null;
let nextId = 1;
interface Pending {
  parts: VaultSaveParts;
  password: string;
  resolve: (e: Sealed | Promise<Sealed>) => void;
  reject: (e: Error) => void;
}
const pending = new Map<number, Pending>();

function startWorker(): Promise<Worker | null> {
  if (typeof Worker === 'undefined' || typeof fetch !== 'function') return Promise.resolve(null);
  return fetch(CORE_ASSET)
    .then(async (response) => {
      if (!response.ok) return null;
      const source = `${await response.text()}\n;(${workerMain.toString()})();`;
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      const w = new Worker(url);
      URL.revokeObjectURL(url);
      w.onmessage = (ev: MessageEvent<SealReply>) => {
        const request = pending.get(ev.data.id);
        if (!request) return;
        pending.delete(ev.data.id);
        if (ev.data.envelope) request.resolve({ envelope: ev.data.envelope, file: ev.data.file });
        else request.reject(new Error(ev.data.error ?? '加密失败'));
      };
      w.onerror = (ev) => {
        ev.preventDefault();
        workerFailed = true;
        dropWorker();
      };
      return w;
    })
    .catch(() => null);
}

let workerFailed = false;

/** Ends the worker; what it still had is sealed in the window instead. */
function dropWorker(): void {
  const current = worker;
  worker = null;
  void current?.then((w) => w?.terminate());
  const left = [...pending.values()];
  pending.clear();
  for (const request of left) request.resolve(sealHere(request.parts, request.password));
}

/** On lock: the worker has held the master password; a save already queued still completes. */
export function stopSealWorker(): void {
  if (worker) dropWorker();
}

/** In the window: the same document and envelope, for when no worker runs. */
async function sealHere(parts: VaultSaveParts, password: string): Promise<Sealed> {
  const core = tessaryCore();
  return { envelope: await core.encryptJson(saveDocument(parts), password) };
}

/** The envelope of the document these parts make, sealed under `password`. */
export function sealVaultParts(parts: VaultSaveParts, password: string): Promise<Sealed> {
  // Started within the call, as the caller's ordering of saves expects.
  if (workerFailed || typeof Worker === 'undefined') return sealHere(parts, password);
  return sealInWorker(parts, password);
}

async function sealInWorker(parts: VaultSaveParts, password: string): Promise<Sealed> {
  const starting = (worker ??= startWorker());
  const w = await starting;
  if (!w) {
    workerFailed = true;
    if (worker === starting) worker = null;
    return sealHere(parts, password);
  }
  // Dropped (a lock) while it was starting.
  if (worker !== starting) return sealHere(parts, password);
  return new Promise<Sealed>((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { parts, password, resolve, reject });
    const request: SealRequest = { id, password, ...parts };
    w.postMessage(request);
  });
}
