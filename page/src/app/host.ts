// The page's one route to the native host: the shell's global invoke function.
// Rejections carry the host's error text.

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
