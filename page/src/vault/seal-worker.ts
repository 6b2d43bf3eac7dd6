// Sealing a save off the window's thread. The window hands over the item records as
// one JSON text (a copy of a string is far cheaper than building, serialising and
// encrypting the document), and a worker running the shared core's own script makes
// the document and its envelope. Where no worker can run, the window does it itself.
import { tessaryCore } from '../app/core';
import type { VaultSaveParts } from './mapping';

type Envelope = TessaryCoreTypes.Envelope;

interface SealRequest extends VaultSaveParts {
  id: number;
  password: string;
}
interface SealReply {
  id: number;
  envelope?: Envelope;
  error?: string;
}

/** The shared core's script beside the page (the same name in the build). */
export const CORE_ASSET = 'tessary-core.js';

// Runs inside the worker, after the core's script: self-contained, no outer names.
function workerMain(): void {
  const scope = self as unknown as {
    TessaryCore: TessaryCoreTypes.Api;
    onmessage: ((ev: MessageEvent<SealRequest>) => void) | null;
    postMessage: (reply: SealReply) => void;
  };
  scope.onmessage = async (ev) => {
    const { id, itemsText, presets, extras, password } = ev.data;
    try {
      const core = scope.TessaryCore;
      const doc = core.createVaultDocument(JSON.parse(itemsText), presets, extras);
      scope.postMessage({ id, envelope: await core.encryptJson(doc, password) });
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
  resolve: (e: Envelope | Promise<Envelope>) => void;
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
        if (ev.data.envelope) request.resolve(ev.data.envelope);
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
function sealHere(parts: VaultSaveParts, password: string): Promise<Envelope> {
  const core = tessaryCore();
  return core.encryptJson(core.createVaultDocument(JSON.parse(parts.itemsText), parts.presets, parts.extras), password);
}

/** The envelope of the document these parts make, sealed under `password`. */
export function sealVaultParts(parts: VaultSaveParts, password: string): Promise<Envelope> {
  // Started within the call, as the caller's ordering of saves expects.
  if (workerFailed || typeof Worker === 'undefined') return sealHere(parts, password);
  return sealInWorker(parts, password);
}

async function sealInWorker(parts: VaultSaveParts, password: string): Promise<Envelope> {
  const starting = (worker ??= startWorker());
  const w = await starting;
  if (!w) {
    workerFailed = true;
    if (worker === starting) worker = null;
    return sealHere(parts, password);
  }
  // Dropped (a lock) while it was starting.
  if (worker !== starting) return sealHere(parts, password);
  return new Promise<Envelope>((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { parts, password, resolve, reject });
    const request: SealRequest = { id, password, ...parts };
    w.postMessage(request);
  });
}
