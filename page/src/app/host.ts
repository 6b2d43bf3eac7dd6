// The page's one route to the native host: the shell's global invoke function.
// Rejections carry the host's error text.
import { createParser } from 'eventsource-parser';

export interface HostWindowFunctions {
  startDragging(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  setBackgroundColor(color: string): Promise<void>;
  /** The window only: prints the page as it is now; false when the dialog was cancelled. */
  print?(): Promise<boolean>;
}

/** A file the host could not write although the command succeeded (a best-effort copy). */
export interface NotWritten {
  /** 'vaults' (the categories beside the vault file), 'mirror' (the mirror copy). */
  part: string;
  file: string;
  error: string;
}

export interface HostReply<T = unknown> {
  value: T;
  notWritten: NotWritten[];
}

export interface TessaryHostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The whole answer: the value and what was left unwritten. */
  invokeReply?: (cmd: string, args?: Record<string, unknown>) => Promise<HostReply>;
  window: HostWindowFunctions;
  /**
   * True where a long byte argument crosses cheaper as a Blob than as a Uint8Array (the test
   * host's fetch copies bytes on the calling thread; the window reads them in place, and a
   * Blob made in a worker holds its thread while WebKit copies it).
   */
  prefersBlobs?: boolean;
  /** The window only: true when it paints without a GPU (the page's style leaves out blurs then). */
  softwarePaint?: boolean;
  /** The test host only: its event stream (server-sent events). */
  openEventStream?: () => Promise<Response>;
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

/** Like invoke, with the files the host could not write beside the value. */
export async function invokeReply<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<HostReply<T>> {
  const host = window.tessaryHost;
  if (!host) throw '本地宿主不可用';
  if (!host.invokeReply) return { value: (await host.invoke(cmd, args)) as T, notWritten: [] };
  const reply = await host.invokeReply(cmd, args);
  return { value: reply.value as T, notWritten: Array.isArray(reply.notWritten) ? reply.notWritten : [] };
}

/** Whether the host's bridge takes long byte arguments as Blobs rather than as bytes. */
export function hostPrefersBlobs(): boolean {
  return typeof window !== 'undefined' && window.tessaryHost?.prefersBlobs === true;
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

// ---- host events ------------------------------------------------------------
// The host speaks first through one DOM event on window; the window delivers it
// directly, the test host over a server-sent event stream that this module turns
// into the same DOM event. Features subscribe with onHostEvent, one place each.

export const HOST_EVENT = 'tessary-host-event';
const EVENT_STREAM_RETRY_MS = 1500;

export interface HostEvent<T = unknown> {
  event: string;
  data: T;
}

/**
 * Calls handler with the data of every host event named `name`. The handler runs in
 * a later task, so it never answers the host from within the event's delivery.
 * Returns the unsubscribe function.
 */
export function onHostEvent<T = unknown>(name: string, handler: (data: T) => void): () => void {
  const listener = (ev: Event) => {
    const detail = (ev as CustomEvent<HostEvent<T>>).detail;
    if (!detail || detail.event !== name) return;
    setTimeout(() => {
      try {
        handler(detail.data);
      } catch (err) {
        console.error(err);
      }
    }, 0);
  };
  window.addEventListener(HOST_EVENT, listener);
  return () => window.removeEventListener(HOST_EVENT, listener);
}

function dispatchHostEvent(text: string): void {
  let event: HostEvent;
  try {
    event = JSON.parse(text) as HostEvent;
  } catch {
    return;
  }
  if (!event || typeof event.event !== 'string') return;
  window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: event }));
}

async function readEventStream(open: () => Promise<Response>): Promise<void> {
  const response = await open();
  if (!response.ok || !response.body) throw new Error(`event stream ${response.status}`);
  const parser = createParser({ onEvent: (message) => dispatchHostEvent(message.data) });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    parser.feed(value);
  }
}

let eventStreamStarted = false;
/** Starts the test host's event stream when there is one; the window needs nothing. */
export function startHostEventStream(): void {
  const open = window.tessaryHost?.openEventStream;
  if (!open || eventStreamStarted) return;
  eventStreamStarted = true;
  const loop = () => {
    readEventStream(open).catch(() => undefined).finally(() => setTimeout(loop, EVENT_STREAM_RETRY_MS));
  };
  loop();
}
