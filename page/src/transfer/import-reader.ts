// The window's side of the reading worker. Its script is carried inside the page
// script as text (see page/build.mjs) and started per file; where no worker can
// start, the caller reads the file in the window instead.
import type { PreviewRow, ReadOutcome, ReadStage, VaultAccounts } from './import-rules';
import type { ReadReply, ReadRequest } from './import-worker';

declare const __TESSARY_IMPORT_WORKER__: string | undefined;
const WORKER_SOURCE = typeof __TESSARY_IMPORT_WORKER__ !== 'undefined' ? __TESSARY_IMPORT_WORKER__ : '';

export type WorkerRead = ReadOutcome | { kind: 'unreadable' } | { kind: 'no-worker' } | { kind: 'cancelled' };

export interface ReadListener {
  stage(stage: ReadStage): void;
  rows(received: number, total: number): void;
  /** Asked at each message: true ends the worker and the read. */
  cancelled(): boolean;
}

let workerUrl = '';
let workersFailed = false;

function startWorker(): Worker | null {
  if (!WORKER_SOURCE || workersFailed || typeof Worker === 'undefined') return null;
  try {
    workerUrl ||= URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
    return new Worker(workerUrl);
  } catch {
    workersFailed = true;
    return null;
  }
}

/** The file read by a worker; 'no-worker' when none could do it. */
export function readInWorker(file: Blob, fileName: string, accounts: VaultAccounts, listener: ReadListener): Promise<WorkerRead> {
  const worker = startWorker();
  if (!worker) return Promise.resolve({ kind: 'no-worker' });
  return new Promise((resolve) => {
    const rows: PreviewRow[] = [];
    let heard = false;
    const finish = (value: WorkerRead) => {
      worker.terminate();
      resolve(value);
    };
    worker.onmessage = (ev: MessageEvent<ReadReply>) => {
      heard = true;
      if (listener.cancelled()) return finish({ kind: 'cancelled' });
      const reply = ev.data;
      switch (reply.type) {
        case 'stage': return listener.stage(reply.stage);
        case 'rows':
          for (const r of reply.rows) rows.push(r);
          return listener.rows(rows.length, reply.total);
        case 'done': return finish(reply.outcome.kind === 'rows' ? { kind: 'rows', rows } : reply.outcome);
        case 'unreadable': return finish({ kind: 'unreadable' });
        case 'failed':
          console.error('import worker:', reply.message);
          return finish({ kind: 'no-worker' });
      }
    };
    worker.onmessageerror = () => finish({ kind: 'no-worker' });
    worker.onerror = (ev) => {
      ev.preventDefault();
      // A worker that never answered could not start here (no blob workers, say): the window reads from now on.
      if (!heard) workersFailed = true;
      finish({ kind: 'no-worker' });
    };
    const request: ReadRequest = { file, fileName, accountsJson: JSON.stringify(accounts) };
    worker.postMessage(request);
  });
}
