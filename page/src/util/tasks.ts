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
