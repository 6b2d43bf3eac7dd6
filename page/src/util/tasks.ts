// A posted message, not a timer: timers of a hidden window are throttled to seconds.
// In a window the message goes to the window itself: WebKit carries a MessageChannel's
// messages through another process, and a turn by it costs milliseconds there.

const YIELD_MARK = `tessary-yield-${Math.random().toString(36).slice(2)}`;
let waiting: Array<() => void> | null = null;

function postToSelf(resolve: () => void): void {
  if (!waiting) {
    waiting = [];
    window.addEventListener('message', (ev) => {
      if (ev.source !== window || ev.data !== YIELD_MARK) return;
      ev.stopImmediatePropagation();
      waiting!.shift()?.();
    });
  }
  waiting.push(resolve);
  window.postMessage(YIELD_MARK, '*');
}

/** Yields to the event loop so a long job never holds the window for long. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window !== 'undefined' && typeof window.postMessage === 'function') {
      postToSelf(resolve);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** A frame owed this long is drawn before a job that yields with scheduler.yield() goes on. */
const FRAME_DUE_MS = 33;
/** When the frame asked for by the last yield was asked for; 0 once it was drawn. */
let frameAskedAt = 0;

/** True when the window has owed a frame for FRAME_DUE_MS; else makes sure one is asked for. */
function frameDue(): boolean {
  if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.visibilityState !== 'visible') return false;
  const now = performance.now();
  if (frameAskedAt) return now - frameAskedAt >= FRAME_DUE_MS;
  frameAskedAt = now;
  requestAnimationFrame(() => {
    frameAskedAt = 0;
  });
  return false;
}

/**
 * Gives the window a turn in the middle of a long job: input and drawing run,
 * then the job goes on. Where the engine has scheduler.yield() the job goes on
 * ahead of later tasks; elsewhere it waits behind them as a posted message.
 * Chromium runs such a job's next slice ahead of drawing too, for up to 100 ms: a
 * frame owed longer than FRAME_DUE_MS is drawn first.
 */
export function yieldToWindow(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof scheduler?.yield !== 'function') return nextTask();
  return frameDue() ? afterNextPaint() : scheduler.yield();
}

/** Longest wait for a frame: a window that stopped drawing must not hold up the work. */
const PAINT_WAIT_LIMIT_MS = 100;

/**
 * Waits until the window has drawn what changed so far, then a task more. A hidden
 * window draws nothing: it only yields.
 */
export function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.visibilityState !== 'visible') {
    return nextTask();
  }
  return new Promise((resolve) => {
    let waiting = true;
    const go = () => {
      if (!waiting) return;
      waiting = false;
      clearTimeout(limit);
      void nextTask().then(resolve);
    };
    const limit = setTimeout(go, PAINT_WAIT_LIMIT_MS);
    requestAnimationFrame(go);
  });
}

/** Longest stretch a long job holds the window's thread between two yields. */
export const SLICE_MS = 12;

/**
 * Calls fn on each element in order, yielding to the event loop whenever SLICE_MS have
 * passed. `progress` hears the count done at each yield; after a yield `cancelled` is
 * asked, and a true answer stops the walk (false is returned).
 */
export async function forEachInSlices<T>(
  list: readonly T[],
  fn: (value: T, index: number) => void,
  opts: { progress?: (done: number) => void; cancelled?: () => boolean } = {},
): Promise<boolean> {
  let deadline = performance.now() + SLICE_MS;
  for (let i = 0; i < list.length; i++) {
    fn(list[i], i);
    // The clock is read every few elements: reading it costs about as much as a small step.
    if ((i & 7) === 7 && performance.now() >= deadline && i + 1 < list.length) {
      opts.progress?.(i + 1);
      await yieldToWindow();
      if (opts.cancelled?.()) return false;
      deadline = performance.now() + SLICE_MS;
    }
  }
  return true;
}
