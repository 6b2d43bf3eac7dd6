// Sealing a save off the window's thread. A worker running the shared core's own
// script keeps every item's record text from the saves before, and the text the core
// makes of it, so the window hands over only what changed (the texts new to it in
// batches, one task each; the ids in order and the preset runs only when they changed);
// the worker makes the document's text, its envelope and the file's text, and hands the
// file back as its UTF-8 bytes (moved, not copied), and as a Blob of them where the
// host's bridge asks for one. The window never joins, encodes or holds the file as one
// string; the envelope's ciphertext is read from the file only when asked for. Where no
// worker can run, the window does it itself.
import { tessaryCore } from '../app/core';
import { sameTexts, saveDocument, type VaultSaveParts } from './mapping';
import { nextTask } from '../util/tasks';
import { hostPrefersBlobs } from '../app/host';

type Envelope = TessaryCoreTypes.Envelope;

/** A sealed save: the envelope, and where a worker made it, the file's text as its UTF-8 bytes (or a Blob of them). */
export interface Sealed {
  envelope: Envelope;
  file?: Uint8Array | Blob;
  /** Where a worker sealed it: its stages in ms (document text, sealing, file), for the benchmark. */
  stages?: Record<string, number>;
}

/** Record texts for the worker to keep, by key (an item's id; a repeated id gets its count added). */
interface FillRequest {
  fill: Array<[string, string]>;
}
interface SealRequest {
  id: number;
  password: string;
  /** Keys of the item records in order; null: the same as the request before. */
  keys: string[] | null;
  tombstoneRun: string;
  /** The preset runs; null for a run the same as the request before's at that place. */
  presetRuns: Array<string | null>;
  extras: Record<string, unknown>;
  /** The file as a Blob too, for a bridge that sends one cheaper than bytes. */
  blob?: boolean;
}
interface SealReply {
  id: number;
  /** The envelope without its ciphertext, which is the file's last member. */
  head?: Omit<Envelope, 'ciphertext'>;
  file?: Uint8Array<ArrayBuffer>;
  blob?: Blob;
  ciphertextLength?: number;
  stages?: Record<string, number>;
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
    onmessage: ((ev: MessageEvent<SealRequest | FillRequest>) => void) | null;
    postMessage: (reply: SealReply, transfer?: Transferable[]) => void;
  };
  // Each record's text as sent, and the text of its record in the document once made
  // (null where the document makes it afresh each time: an id it replaces).
  type Kept = { text: string; norm?: string | null; id?: string };
  let kept = new Map<string, Kept>();
  // What the request before named, for a request that names only what changed.
  let keptKeys: string[] | null = null;
  let keptRuns: string[] = [];
  /** The document's item records as JSON text, or null where ids repeat (the core then renames one). */
  const itemsText = (core: TessaryCoreTypes.Api, records: Kept[], tombstoneRun: string): string | null => {
    const out: string[] = [];
    const seen = new Set<string>();
    const tombstones: Kept[] = tombstoneRun ? (JSON.parse(`[${tombstoneRun}]`) as unknown[]).map((t) => ({ text: JSON.stringify(t) })) : [];
    for (const record of [...records, ...tombstones]) {
      if (record.norm == null) {
        const raw = JSON.parse(record.text) as { id?: unknown } | null;
        const made = core.createVaultDocument([raw], [], {}).items[0] as { id: string } | undefined;
        if (!made) return null;
        const norm = JSON.stringify(made);
        // Kept only where the core keeps the id: it draws a new one each time otherwise.
        record.norm = raw && typeof raw.id === 'string' && made.id === raw.id ? norm : null;
        record.id = made.id;
        if (record.norm === null) {
          if (seen.has(made.id)) return null;
          seen.add(made.id);
          out.push(norm);
          continue;
        }
      }
      if (seen.has(record.id!)) return null;
      seen.add(record.id!);
      out.push(record.norm);
    }
    return out.join(',');
  };
  scope.onmessage = async (ev) => {
    if ('fill' in ev.data) {
      for (const [key, text] of ev.data.fill) kept.set(key, { text });
      return;
    }
    const { id, tombstoneRun, extras, password } = ev.data;
    const started = performance.now();
    let texted = started;
    try {
      const core = scope.TessaryCore;
      const keys = ev.data.keys ?? keptKeys;
      if (!keys) throw new Error('no record keys');
      const presetRuns = ev.data.presetRuns.map((run, i) => {
        const text = run ?? keptRuns[i];
        if (text === undefined) throw new Error(`no preset run ${i}`);
        return text;
      });
      keptKeys = keys;
      keptRuns = presetRuns;
      const records: Kept[] = [];
      const next = new Map<string, Kept>();
      for (const key of keys) {
        const record = kept.get(key);
        if (record === undefined) throw new Error(`no record text for ${key}`);
        records.push(record);
        next.set(key, record);
      }
      // Only what this save names is kept, as the window reckons it.
      kept = next;
      const presets = presetRuns.filter((r) => r !== '').join(',');
      // The document's text: the core makes the document around no items, and each item's
      // record text, made by the core once and kept, goes in between. Where the core would
      // give an item another id (two alike), the whole document is made as before.
      const plainText = (): string => {
        const doc = core.createVaultDocument([], JSON.parse(`[${presets}]`), extras);
        const around = JSON.stringify(doc);
        const head = `${JSON.stringify({ format: doc.format, version: doc.version, updatedAt: doc.updatedAt }).slice(0, -1)},"items":[`;
        const items = itemsText(core, records, tombstoneRun);
        if (items !== null && around.startsWith(`${head}]`)) return `${head}${items}${around.slice(head.length)}`;
        const texts = records.map((r) => r.text);
        if (tombstoneRun) texts.push(tombstoneRun);
        return JSON.stringify(core.createVaultDocument(JSON.parse(`[${texts.join(',')}]`), doc.identityPresets, extras));
      };
      const envelope = await core.encryptJsonText(() => {
        const text = plainText();
        texted = performance.now();
        return text;
      }, password);
      const sealedAt = performance.now();
      const { ciphertext, ...head } = envelope;
      const file = new TextEncoder().encode(JSON.stringify(envelope));
      // Making a Blob copies the bytes, here rather than on the window's thread.
      const blob = ev.data.blob ? new Blob([file], { type: 'application/json' }) : undefined;
      const stages = { text: texted - started, seal: sealedAt - texted, file: performance.now() - sealedAt };
      scope.postMessage({ id, head, file, blob, ciphertextLength: ciphertext.length, stages }, [file.buffer]);
    } catch (err) {
      kept = new Map();
      keptKeys = null;
      keptRuns = [];
      scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
    }
  };
}

/**
 * The envelope of a file's bytes: the head as given, and the ciphertext (the last
 * member, a Base64 text) read from the bytes on first use.
 */
export function envelopeOfFile(head: Omit<Envelope, 'ciphertext'>, file: Uint8Array, ciphertextLength: number): Envelope {
  const start = file.length - 2 - ciphertextLength;
  let ciphertext: string | undefined;
  const envelope = { ...head } as Envelope;
  Object.defineProperty(envelope, 'ciphertext', {
    enumerable: true,
    get: () => (ciphertext ??= new TextDecoder().decode(file.subarray(start, start + ciphertextLength))),
  });
  return envelope;
}

/** The keys of the item records: the id, and for a repeated id its count too (ids are not unique everywhere). */
export function recordKeys(ids: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return ids.map((id) => {
    const n = (seen.get(id) ?? 0) + 1;
    seen.set(id, n);
    return n === 1 ? id : `${id}\u0000${n}`;
  });
}

/** Record texts sent to a worker per message: each message a short task. */
const FILL_BATCH = 400;

let worker: Promise<Worker | null> | null = null;
let nextId = 1;
/** What the current worker keeps, as the window reckons it: text by key, the last keys and preset runs. */
let workerTexts = new Map<string, string>();
let workerKeys: string[] | null = null;
let workerRuns: string[] = [];

function forgetWorkerState(): void {
  workerTexts = new Map();
  workerKeys = null;
  workerRuns = [];
}
/** Requests are posted one after another: each one's texts are reckoned after the one before. */
let posting: Promise<unknown> = Promise.resolve();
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
        const { head, file, blob, ciphertextLength, stages } = ev.data;
        if (head && file && ciphertextLength !== undefined) {
          request.resolve({ envelope: envelopeOfFile(head, file, ciphertextLength), file: blob ?? file, stages });
          return;
        }
        // The worker no longer keeps what the window reckoned: this save is sealed here, the next sends every text.
        forgetWorkerState();
        request.resolve(sealHere(request.parts, request.password));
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
  forgetWorkerState();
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
  const id = nextId++;
  const sealed = new Promise<Sealed>((resolve, reject) => pending.set(id, { parts, password, resolve, reject }));
  const post = posting.then(() => postRequest(w, starting, id, parts, password));
  posting = post.catch(() => undefined);
  try {
    await post;
  } catch {
    // Not sent (the texts could not be copied): sealed here instead.
    pending.delete(id);
    forgetWorkerState();
    return sealHere(parts, password);
  }
  return sealed;
}

/** Sends the texts the worker lacks, a batch per task, then the request itself. */
async function postRequest(w: Worker, started: Promise<Worker | null>, id: number, parts: VaultSaveParts, password: string): Promise<void> {
  const keys = recordKeys(parts.itemIds);
  const missing: Array<[string, string]> = [];
  for (let i = 0; i < keys.length; i++) if (workerTexts.get(keys[i]) !== parts.itemTexts[i]) missing.push([keys[i], parts.itemTexts[i]]);
  for (let i = 0; i < missing.length; i += FILL_BATCH) {
    if (i > 0) await nextTask();
    // Dropped meanwhile: the request was sealed in the window already.
    if (worker !== started) return;
    w.postMessage({ fill: missing.slice(i, i + FILL_BATCH) } satisfies FillRequest);
  }
  if (worker !== started) return;
  // Only what changed crosses: the keys when they did, the preset runs that are new.
  const sameKeys = workerKeys !== null && sameTexts(workerKeys, keys);
  const runs = parts.presetRuns.map((run, i) => (workerRuns[i] === run ? null : run));
  const next = new Map<string, string>();
  for (let i = 0; i < keys.length; i++) next.set(keys[i], parts.itemTexts[i]);
  workerTexts = next;
  workerKeys = keys;
  workerRuns = parts.presetRuns;
  const request: SealRequest = {
    id, password, keys: sameKeys ? null : keys, tombstoneRun: parts.tombstoneRun, presetRuns: runs, extras: parts.extras,
    blob: hostPrefersBlobs(),
  };
  w.postMessage(request);
}
