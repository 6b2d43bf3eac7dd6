// The registry of installed plug-ins and the loader: runtimes made ready, each
// package run in its own sandboxed frame to see that it registers, stored, and
// later opened in the workbench. The frames' messages are handled here.
import { PLUGIN_TEXTS, RUNTIME_PATHS, pluginOnlineBase } from './catalogue';
import { checkPluginPackage, neededRuntimes, readPackOrPackage, type PluginPackage, type RuntimeName } from './packages';
import { FRAME_SANDBOX, frameDocument, readFrameMessage, type FrameMessage } from './sandbox';
import { fetchRemoteTextResilient, loadStoredRuntime, storePackage, storeRuntime } from './store';
import PLUGIN_CSS from '../../static/tools_plugin_styles.css';

export interface InstalledPlugin {
  id: string;
  name: string;
  icon: string;
  category: string;
  desc: string;
  pkg: PluginPackage;
}

/** id → installed plug-in; filled at start-up, by installs and imports. */
export const pluginRegistry = new Map<string, InstalledPlugin>();
export const isPluginInstalled = (id: string): boolean => pluginRegistry.has(id);

/** What the views supply: redraws after a change and the answers to frame requests. */
export const pluginHooks = {
  changed: () => {},
  frameRequest: (_plugin: InstalledPlugin, _msg: FrameMessage) => {},
};

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

const RUNTIME_GLOBALS: Record<RuntimeName, string> = { pdflib: 'PDFLib', jsqr: 'jsQR' };
const REGISTER_TIMEOUT_MS = 20000;
/** Stored packages started at once at start-up: enough to overlap their waits, few enough frames at a time. */
const BOOT_LOADS_AT_ONCE = 4;
const runtimeCode = new Map<string, string>();
const runtimeLoading = new Map<string, Promise<string>>();

/** The runtime's script text: carried in the package, stored, or from the plug-in centre. */
export async function ensureRuntimeReady(name: RuntimeName, embeddedCode?: string): Promise<string> {
  const known = runtimeCode.get(name);
  if (known) return known;
  if (embeddedCode) return loadRuntime(name, embeddedCode);
  // Packages loading side by side share one look-up of a runtime.
  let loading = runtimeLoading.get(name);
  if (!loading) {
    loading = loadRuntime(name).finally(() => runtimeLoading.delete(name));
    runtimeLoading.set(name, loading);
  }
  return loading;
}

async function loadRuntime(name: RuntimeName, embeddedCode?: string): Promise<string> {
  let code = embeddedCode || '';
  let fromStore = false;
  if (!code) {
    code = (await loadStoredRuntime(name)) ?? '';
    fromStore = !!code;
  }
  if (!code && RUNTIME_PATHS[name]) {
    try {
      code = await fetchRemoteTextResilient(pluginOnlineBase() + RUNTIME_PATHS[name]);
    } catch (err) {
      console.warn(`runtime ${name} not fetched:`, err);
    }
  }
  if (!code) throw new Error(PLUGIN_TEXTS.runtimeNotReady(name));
  if (!fromStore) storeRuntime(name, code);
  runtimeCode.set(name, code);
  return code;
}

// ---- frames -------------------------------------------------------------------

type FrameListener = (msg: FrameMessage) => void;
const frameListeners = new Map<Window, FrameListener>();
let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('message', (ev) => {
    const listener = ev.source ? frameListeners.get(ev.source as Window) : undefined;
    if (!listener) return;
    const msg = readFrameMessage(ev.data);
    if (msg) listener(msg);
  });
}

/** The theme's plug-in variables resolved on the page, for a frame that has no page styles. */
export function themeVariablesCss(): { theme: string; css: string } {
  const names = [...new Set(PLUGIN_CSS.match(/--[a-z-]+(?=\s*:)/g) ?? [])];
  const style = getComputedStyle(document.documentElement);
  const vars = names.map((n) => `${n}: ${style.getPropertyValue(n).trim()};`).filter((d) => !/:\s*;$/.test(d)).join(' ');
  return { theme: document.documentElement.getAttribute('data-theme') || 'light', css: `html:root { ${vars} }` };
}

/**
 * A frame's document inherits the page's content policy besides its own: where the page
 * is served under a policy with a nonce, the frame's scripts carry that nonce too.
 */
function frameNonce(): string {
  const pageNonce = document.querySelector<HTMLScriptElement>('script[nonce]')?.nonce;
  if (pageNonce) return pageNonce;
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return btoa(String.fromCharCode(...bytes));
}

async function runtimesOf(pkg: PluginPackage): Promise<Array<{ name: string; code: string }>> {
  const out = [];
  for (const r of neededRuntimes(pkg)) out.push({ name: r.name, code: await ensureRuntimeReady(r.name, r.embedded) });
  return out;
}

export interface PluginFrame {
  frame: HTMLIFrameElement;
  /** Resolves with the registered definition, rejects with the loader's error. */
  ready: Promise<Omit<InstalledPlugin, 'pkg'>>;
  dispose(): void;
}

/** Runs the package in a new sandboxed frame inside `parent`; `onRequest` gets its later messages. */
export async function startPluginFrame(pkg: PluginPackage, parent: HTMLElement, onRequest?: FrameListener): Promise<PluginFrame> {
  listen();
  const runtimes = await runtimesOf(pkg);
  const { theme, css } = themeVariablesCss();
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.setAttribute('referrerpolicy', 'no-referrer');
  frame.className = 'tq-plugin-frame';
  frame.title = pkg.id;
  frame.srcdoc = frameDocument({
    pluginId: pkg.id, code: pkg.code, runtimes, runtimeGlobals: RUNTIME_GLOBALS, css: PLUGIN_CSS, themeCss: css, theme, nonce: frameNonce(),
  });
  let settle: { resolve: (v: Omit<InstalledPlugin, 'pkg'>) => void; reject: (e: Error) => void } | null = null;
  const ready = new Promise<Omit<InstalledPlugin, 'pkg'>>((resolve, reject) => (settle = { resolve, reject }));
  const timer = setTimeout(() => settle?.reject(new Error(PLUGIN_TEXTS.registerFailed(pkg.id))), REGISTER_TIMEOUT_MS);
  const finish = () => {
    clearTimeout(timer);
    settle = null;
  };
  parent.appendChild(frame);
  const win = frame.contentWindow!;
  frameListeners.set(win, (msg) => {
    if (settle) {
      // Only the first answer of the loading phase counts.
      if (msg.type === 'registered' && msg.id === pkg.id) {
        const { id, name, icon, category, desc } = msg;
        settle.resolve({ id, name, icon, category, desc });
        finish();
      } else if (msg.type === 'failed') {
        settle.reject(new Error(msg.message.startsWith('插件') ? msg.message : `${PLUGIN_TEXTS.registerFailed(pkg.id)}（${msg.message}）`));
        finish();
      }
      return;
    }
    if (msg.type !== 'registered' && msg.type !== 'failed') onRequest?.(msg);
  });
  return {
    frame,
    ready,
    dispose() {
      finish();
      frameListeners.delete(win);
      frame.remove();
    },
  };
}

/** Sends the current theme and asks the frame to render into a fresh workspace. */
export function renderInFrame(frame: HTMLIFrameElement): void {
  const { theme, css } = themeVariablesCss();
  frame.contentWindow?.postMessage({ type: 'theme', theme, css }, '*');
  frame.contentWindow?.postMessage({ type: 'render' }, '*');
}

export function sendThemeToFrame(frame: HTMLIFrameElement): void {
  const { theme, css } = themeVariablesCss();
  frame.contentWindow?.postMessage({ type: 'theme', theme, css }, '*');
}

function loaderHolder(): HTMLElement {
  let holder = document.getElementById('pluginLoaderFrames');
  if (!holder) {
    holder = document.createElement('div');
    holder.id = 'pluginLoaderFrames';
    holder.setAttribute('aria-hidden', 'true');
    holder.style.cssText = 'position:fixed;left:-10000px;top:0;width:800px;height:600px;visibility:hidden;pointer-events:none';
    document.body.appendChild(holder);
  }
  return holder;
}

// ---- loading, installing --------------------------------------------------------

/** Runs the package in a sandbox to see that it registers; the plug-in it defines. */
async function runPackageOnce(pkgInput: unknown): Promise<InstalledPlugin> {
  const pkg = checkPluginPackage(pkgInput);
  const run = await startPluginFrame(pkg, loaderHolder());
  try {
    return { ...(await run.ready), pkg };
  } finally {
    run.dispose();
  }
}

/** Runs the package in a sandbox to see that it registers, then (persist) stores it. */
export async function evaluateAndPersistPluginPkg(pkgInput: unknown, rawJsonForPersist = '', persist = true): Promise<InstalledPlugin> {
  const plugin = await runPackageOnce(pkgInput);
  const { pkg } = plugin;
  pluginRegistry.set(pkg.id, plugin);
  if (persist) await storePackage(pkg.id, rawJsonForPersist || JSON.stringify(pkg));
  return plugin;
}

/** Installs a pack or a single package object; answers how many were installed. */
export async function installPluginPackObject(data: unknown): Promise<number> {
  const { runtimes, packages } = readPackOrPackage(data);
  let count = 0;
  try {
    for (const [name, code] of Object.entries(runtimes)) await ensureRuntimeReady(name as RuntimeName, code);
    for (const pkg of packages) {
      await evaluateAndPersistPluginPkg(pkg, pkg && typeof pkg === 'object' ? JSON.stringify(pkg) : '', true);
      count++;
    }
  } finally {
    pluginHooks.changed();
  }
  return count;
}

/**
 * Loads every stored package without storing it again, a few side by side;
 * broken ones are skipped. They enter the registry in the store's order.
 */
export async function initInstalledPluginsOnBoot(texts: string[]): Promise<void> {
  const loaded: Array<InstalledPlugin | null> = texts.map(() => null);
  let next = 0;
  const worker = async () => {
    while (next < texts.length) {
      const i = next++;
      try {
        loaded[i] = await runPackageOnce(JSON.parse(texts[i]));
      } catch (err) {
        console.warn('stored plug-in skipped:', errorText(err));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(BOOT_LOADS_AT_ONCE, texts.length) }, worker));
  for (const plugin of loaded) if (plugin) pluginRegistry.set(plugin.id, plugin);
  pluginHooks.changed();
}
