// The page's one route to the native host: the shell's global invoke function.
// Rejections carry the host's error text. The host speaks first only through
// host events: the DOM event "tessary-host-event" on window, {event, data}.

export interface HostWindowFunctions {
  startDragging(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  setBackgroundColor(color: string): Promise<void>;
}

export interface TessaryHostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  window: HostWindowFunctions;
  /** The test host's event stream address; the window dispatches its events itself. */
  events?: string;
}

declare global {
  interface Window {
    tessaryHost?: TessaryHostBridge;
  }
}

export function hasHost(): boolean {
  return typeof window !== 'undefined' && !!window.tessaryHost;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!window.tessaryHost) throw '本地宿主不可用';
  return (await window.tessaryHost.invoke(cmd, args)) as T;
}

export function hostWindow(): HostWindowFunctions | null {
  return window.tessaryHost?.window ?? null;
}

/**
 * Opens an address in the user's browser through the host; where the host cannot,
 * in a new window of the page's own (which the desktop window hands to the browser too).
 */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await invoke('open_external_url', { url });
  } catch {
    window.open(url, '_blank', 'noopener');
  }
}

// ---- host events ----

export const HOST_EVENT = 'tessary-host-event';

export interface HostEvent {
  event: string;
  data: unknown;
}

let streaming = false;

/** In the test host, events arrive as server-sent events and become the same DOM event. */
export function listenForHostEvents(): void {
  const address = window.tessaryHost?.events;
  if (streaming || !address || typeof EventSource === 'undefined') return;
  streaming = true;
  const source = new EventSource(address);
  source.onmessage = (message) => {
    let detail: HostEvent;
    try {
      detail = JSON.parse(message.data) as HostEvent;
    } catch {
      return;
    }
    window.dispatchEvent(new CustomEvent<HostEvent>(HOST_EVENT, { detail }));
  };
}

/** Runs `handler` with the data of every host event `name`, after the event has been handled. */
export function onHostEvent(name: string, handler: (data: unknown) => void): void {
  window.addEventListener(HOST_EVENT, (ev) => {
    const detail = (ev as CustomEvent<HostEvent>).detail;
    // Never inside the host's own dispatch: a handler may call the host.
    if (detail && detail.event === name) setTimeout(() => handler(detail.data), 0);
  });
}
