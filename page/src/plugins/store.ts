// Where installed packages and runtimes are kept: the host's plugins folder, or,
// when the page runs without the host, an IndexedDB database. Also the one way
// to fetch a file from the plug-in centre.
import { hasHost, invoke } from '../app/host';
import { PLUGIN_TEXTS } from './catalogue';

const DB_NAME = 'tessary_plugins_db';
const DB_VERSION = 1;

export function openPluginBrowserDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('plugins')) db.createObjectStore('plugins', { keyPath: 'id' });
      if (!db.objectStoreNames.contains('runtimes')) db.createObjectStore('runtimes', { keyPath: 'name' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function withStore<T>(store: 'plugins' | 'runtimes', mode: IDBTransactionMode, run: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openPluginBrowserDb();
  try {
    return await new Promise<T>((resolve, reject) => {
      const request = run(db.transaction(store, mode).objectStore(store));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

export const dbGetAllPluginsFallback = async (): Promise<string[]> =>
  ((await withStore('plugins', 'readonly', (s) => s.getAll())) as Array<{ raw?: unknown }>).map((r) => String(r.raw ?? ''));
export const dbPutPluginFallback = (id: string, raw: string) => withStore('plugins', 'readwrite', (s) => s.put({ id, raw }));
export const dbDeletePluginFallback = (id: string) => withStore('plugins', 'readwrite', (s) => s.delete(id));
export const dbLoadRuntimeFallback = async (name: string): Promise<string | null> =>
  ((await withStore('runtimes', 'readonly', (s) => s.get(name))) as { code?: string } | undefined)?.code ?? null;
export const dbSaveRuntimeFallback = (name: string, code: string) => withStore('runtimes', 'readwrite', (s) => s.put({ name, code }));

/** Every stored package text; a failing store counts as empty. */
export async function listStoredPackages(): Promise<string[]> {
  try {
    if (hasHost()) return await invoke<string[]>('list_installed_plugins');
    return await dbGetAllPluginsFallback();
  } catch (err) {
    console.warn('plug-in store not readable:', err);
    return [];
  }
}

export async function storePackage(id: string, text: string): Promise<void> {
  if (hasHost()) await invoke('save_installed_plugin', { pluginId: id, pluginJson: text });
  else await dbPutPluginFallback(id, text);
}

/** Errors are ignored: the registry entry goes either way. */
export async function removeStoredPackage(id: string): Promise<void> {
  try {
    if (hasHost()) await invoke('remove_installed_plugin', { pluginId: id });
    else await dbDeletePluginFallback(id);
  } catch (err) {
    console.warn('plug-in not removed from the store:', err);
  }
}

export async function loadStoredRuntime(name: string): Promise<string | null> {
  try {
    if (hasHost()) return (await invoke<string | null>('load_plugin_runtime', { runtimeName: name })) || null;
    return await dbLoadRuntimeFallback(name);
  } catch {
    return null;
  }
}

/** Not awaited by the loader; errors are ignored. */
export function storeRuntime(name: string, code: string): void {
  const done = hasHost() ? invoke('save_plugin_runtime', { runtimeName: name, content: code }) : dbSaveRuntimeFallback(name, code);
  Promise.resolve(done).catch(() => undefined);
}

/** The page's own request first; inside the host, the host's download as the second path. */
export async function fetchRemoteTextResilient(url: string): Promise<string> {
  try {
    const response = await fetch(url, { cache: 'no-cache' });
    if (response.ok) return await response.text();
  } catch {
    // falls through to the host
  }
  if (hasHost()) return await invoke<string>('fetch_remote_plugin_url', { url });
  throw new Error(PLUGIN_TEXTS.networkFailed(url));
}
