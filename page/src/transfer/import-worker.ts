// Entry of the reading worker, bundled apart and carried inside the page script
// (page/build.mjs): reading, decoding, parsing and the duplicate check of a large
// file run off the window's thread (WebKit's window waits on a file's bytes). The
// rows go back in batches, each a short task for the window to take in.
import { readImportBytes, type PreviewRow, type ReadOutcome, type ReadStage, type VaultAccounts } from './import-rules';

export interface ReadRequest {
  file: Blob;
  fileName: string;
  /** VaultAccounts as JSON: one long string crosses to a worker far faster than thousands of short ones (WebKit). */
  accountsJson: string;
}

export type ReadReply =
  | { type: 'stage'; stage: ReadStage }
  | { type: 'rows'; rows: PreviewRow[]; total: number }
  | { type: 'done'; outcome: Exclude<ReadOutcome, { kind: 'rows' }> | { kind: 'rows' } }
  | { type: 'unreadable' }
  | { type: 'failed'; message: string };

/** Rows per message: taking in this many is a task of a few milliseconds for the window. */
export const ROWS_PER_MESSAGE = 1000;

const scope = globalThis as unknown as {
  onmessage: ((ev: MessageEvent<ReadRequest>) => void) | null;
  postMessage(reply: ReadReply): void;
};

scope.onmessage = async (ev) => {
  const { file, fileName, accountsJson } = ev.data;
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    scope.postMessage({ type: 'unreadable' });
    return;
  }
  try {
    const accounts = JSON.parse(accountsJson) as VaultAccounts;
    const outcome = readImportBytes(new Uint8Array(bytes), fileName, accounts, (stage) => scope.postMessage({ type: 'stage', stage }));
    if (outcome.kind !== 'rows') {
      scope.postMessage({ type: 'done', outcome });
      return;
    }
    const { rows } = outcome;
    for (let i = 0; i < rows.length; i += ROWS_PER_MESSAGE) {
      scope.postMessage({ type: 'rows', rows: rows.slice(i, i + ROWS_PER_MESSAGE), total: rows.length });
    }
    scope.postMessage({ type: 'done', outcome: { kind: 'rows' } });
  } catch (err) {
    scope.postMessage({ type: 'failed', message: String(err) });
  }
};
