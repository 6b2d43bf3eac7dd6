// The window's side of the strength estimator. Its script is a page asset of
// its own (see page/build.mjs), fetched on first use, so start-up neither loads
// nor parses it; it runs in workers, or, where no worker can start, in the
// window itself between other tasks.
import type { StrengthVerdict } from './verdict';
import type { StrengthReply, StrengthRequest } from './strength-worker';
import { yieldToWindow } from '../util/tasks';

export interface StrengthService {
  /** Verdicts for the passwords, in their order. */
  estimate(passwords: string[]): Promise<StrengthVerdict[]>;
}

// More workers than this buys little: the audit's queue is short after the first run.
const MAX_WORKERS = 4;
// A second worker starts only for a long queue: each one loads its own dictionaries.
const PASSWORDS_PER_EXTRA_WORKER = 400;
// In-window fallback: the longest stretch of estimating before giving the window back.
const WINDOW_SLICE_MS = 12;

interface PooledWorker { worker: Worker; busy: number }

/** The estimator's script beside the page (the same name in the build). */
export const STRENGTH_ESTIMATOR_ASSET = 'strength-estimator.js';

let estimatorSource: Promise<string> | null = null;

/** The estimator's text, fetched once; a failed fetch is tried again next time. */
function loadEstimatorSource(): Promise<string> {
  estimatorSource ??= fetch(STRENGTH_ESTIMATOR_ASSET).then(async (response) => {
    if (!response.ok) throw new Error(`${STRENGTH_ESTIMATOR_ASSET}: HTTP ${response.status}`);
    return response.text();
  });
  estimatorSource.catch(() => {
    estimatorSource = null;
  });
  return estimatorSource;
}

let pool: PooledWorker[] = [];
let poolUrl = '';
let workersFailed = false;
let nextRequestId = 1;
const pending = new Map<number, { resolve: (v: StrengthVerdict[]) => void; reject: (e: Error) => void; owner: PooledWorker }>();

function startWorker(source: string): PooledWorker | null {
  if (workersFailed || typeof Worker === 'undefined') return null;
  try {
    poolUrl ||= URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const pooled: PooledWorker = { worker: new Worker(poolUrl), busy: 0 };
    pooled.worker.onmessage = (ev: MessageEvent<StrengthReply>) => {
      const request = pending.get(ev.data.id);
      if (!request) return;
      pending.delete(ev.data.id);
      request.owner.busy--;
      if (ev.data.verdicts) request.resolve(ev.data.verdicts);
      else request.reject(new Error(ev.data.error ?? 'strength worker failed'));
    };
    pooled.worker.onerror = (ev) => {
      ev.preventDefault();
      failWorkers(new Error(ev.message || 'strength worker failed'));
    };
    pool.push(pooled);
    return pooled;
  } catch {
    workersFailed = true;
    return null;
  }
}

/** A worker that cannot run makes every later request use the window instead. */
function failWorkers(err: Error): void {
  workersFailed = true;
  for (const p of pool) p.worker.terminate();
  pool = [];
  for (const request of pending.values()) request.reject(err);
  pending.clear();
}

function pickWorker(queueLength: number, source: string): PooledWorker | null {
  const limit = Math.min(MAX_WORKERS, Math.max(1, navigator.hardwareConcurrency || 1));
  const idle = pool.find((p) => p.busy === 0);
  if (idle) return idle;
  const wanted = 1 + Math.floor(queueLength / PASSWORDS_PER_EXTRA_WORKER);
  if (pool.length < Math.min(limit, wanted)) return startWorker(source) ?? pool[0] ?? null;
  return pool.reduce<PooledWorker | null>((best, p) => (!best || p.busy < best.busy ? p : best), null);
}

function askWorker(owner: PooledWorker, passwords: string[]): Promise<StrengthVerdict[]> {
  const id = nextRequestId++;
  owner.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, owner });
    owner.worker.postMessage({ id, passwords } satisfies StrengthRequest);
  });
}

// ---- in the window ----

type WindowEstimator = { load(): Promise<void>; estimate(p: string): StrengthVerdict | null };
let windowEstimator: Promise<WindowEstimator> | null = null;

function loadInWindow(): Promise<WindowEstimator> {
  windowEstimator ??= (async () => {
    const scope = globalThis as unknown as { __tessaryStrength?: WindowEstimator };
    if (!scope.__tessaryStrength) new Function(await loadEstimatorSource())();
    const est = scope.__tessaryStrength;
    if (!est) throw new Error('strength estimator missing');
    await est.load();
    return est;
  })();
  windowEstimator.catch(() => {
    windowEstimator = null;
  });
  return windowEstimator;
}


async function estimateInWindow(passwords: string[]): Promise<StrengthVerdict[]> {
  const est = await loadInWindow();
  const out: StrengthVerdict[] = [];
  let sliceStart = performance.now();
  for (const p of passwords) {
    if (performance.now() - sliceStart > WINDOW_SLICE_MS) {
      await yieldToWindow();
      sliceStart = performance.now();
    }
    out.push(est.estimate(p)!);
  }
  return out;
}

let queued = 0;
const STOPPED = 'strength estimator stopped';

/** The page's estimator: workers when they can run, else the window in slices. */
export const pageStrengthService: StrengthService = {
  async estimate(passwords) {
    if (!passwords.length) return [];
    queued += passwords.length;
    try {
      const source = await loadEstimatorSource();
      const owner = pickWorker(queued, source);
      if (owner) {
        try {
          return await askWorker(owner, passwords);
        } catch (err) {
          if ((err as Error).message === STOPPED) throw err;
          // The worker could not run: the window does it.
        }
      }
      return await estimateInWindow(passwords);
    } finally {
      queued -= passwords.length;
    }
  },
};

/** Ends the workers (on lock): they hold the last passwords they were sent. */
export function stopStrengthWorkers(): void {
  for (const p of pool) p.worker.terminate();
  pool = [];
  for (const request of pending.values()) request.reject(new Error(STOPPED));
  pending.clear();
}
