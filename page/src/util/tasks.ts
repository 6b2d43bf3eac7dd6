// A posted message, not a timer: timers of a hidden window are throttled to seconds.

/** Yields to the event loop so a long job never holds the window for long. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Gives the window a turn in the middle of a long job: input and drawing run,
 * then the job goes on. Where the engine has scheduler.yield() the job goes on
 * ahead of later tasks; elsewhere it waits behind them as a posted message.
 */
export function yieldToWindow(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  return typeof scheduler?.yield === 'function' ? scheduler.yield() : nextTask();
}
