// Entry of the estimator's own script, bundled apart from the page and started
// as a worker, so neither its dictionaries nor its work touch the window's
// thread. Where a worker cannot start, the page runs the same script in the
// window and finds the estimator under a global name.
import { estimateStrength, loadStrengthEstimator, type StrengthVerdict } from './strength';

export interface StrengthRequest { id: number; passwords: string[] }
export interface StrengthReply { id: number; verdicts?: StrengthVerdict[]; error?: string }

const scope = globalThis as unknown as {
  importScripts?: unknown;
  onmessage: ((ev: MessageEvent<StrengthRequest>) => void) | null;
  postMessage(reply: StrengthReply): void;
  __tessaryStrength?: { load: typeof loadStrengthEstimator; estimate: typeof estimateStrength };
};

if (typeof scope.importScripts === 'function') {
  scope.onmessage = (ev) => {
    const { id, passwords } = ev.data;
    loadStrengthEstimator()
      .then(() => scope.postMessage({ id, verdicts: passwords.map((p) => estimateStrength(p)!) }))
      .catch((err) => scope.postMessage({ id, error: String(err) }));
  };
} else {
  scope.__tessaryStrength = { load: loadStrengthEstimator, estimate: estimateStrength };
}
