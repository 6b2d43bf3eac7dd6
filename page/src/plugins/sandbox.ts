// The document each plug-in runs in: a sandboxed frame (scripts only: no same
// origin, so no storage, cookies or access to the page) whose policy allows no
// network and no code but its own, inlined here. The frame reaches the page only
// through the messages listed in FRAME_MESSAGES. DOM-free.

/** Every message a frame may send, with the fields the page reads. */
export const FRAME_MESSAGES = ['registered', 'failed', 'save-to-vault', 'copy', 'download', 'switch-tool'] as const;
export type FrameMessageType = (typeof FRAME_MESSAGES)[number];
export const FRAME_CHANNEL = 'tessary-plugin';
export const FRAME_SANDBOX = 'allow-scripts';

export const FRAME_POLICY = [
  "default-src 'none'",
  "script-src 'nonce-{nonce}'",
  "style-src 'unsafe-inline'",
  'img-src data: blob:',
  'media-src data: blob:',
  'font-src data:',
  "connect-src 'none'",
  "form-action 'none'",
  "frame-src 'none'",
  "worker-src 'none'",
  "base-uri 'none'",
].join('; ');

const MAX_TEXT = 1_000_000;
const MAX_DOWNLOAD_BYTES = 64 * 1024 * 1024;

export type FrameMessage =
  | { type: 'registered'; id: string; name: string; icon: string; category: string; desc: string }
  | { type: 'failed'; message: string }
  | { type: 'save-to-vault'; title: string; category: string; value: string }
  | { type: 'copy'; text: string }
  | { type: 'download'; name: string; mime: string; bytes: Uint8Array<ArrayBuffer> }
  | { type: 'switch-tool'; id: string };

const str = (v: unknown, max = MAX_TEXT): string | null => (typeof v === 'string' && v.length <= max ? v : null);

/** The message when it is one of the listed kinds with fields of the right types; otherwise null. */
export function readFrameMessage(data: unknown): FrameMessage | null {
  if (!data || typeof data !== 'object') return null;
  const m = data as Record<string, unknown>;
  if (m.channel !== FRAME_CHANNEL || !(FRAME_MESSAGES as readonly unknown[]).includes(m.type)) return null;
  switch (m.type as FrameMessageType) {
    case 'registered': {
      const [id, name, icon, category, desc] = [m.id, m.name, m.icon, m.category, m.desc].map((v) => str(v ?? '', 2000));
      return id && name !== null && icon !== null && category !== null && desc !== null ? { type: 'registered', id, name, icon, category, desc } : null;
    }
    case 'failed': return { type: 'failed', message: str(m.message, 2000) ?? '' };
    case 'save-to-vault': {
      const [title, category, value] = [m.title, m.category, m.value].map((v) => str(v ?? ''));
      return title !== null && category !== null && value !== null ? { type: 'save-to-vault', title, category, value } : null;
    }
    case 'copy': return str(m.text) !== null ? { type: 'copy', text: m.text as string } : null;
    case 'download': {
      const name = str(m.name, 255), mime = str(m.mime, 100);
      if (!name || mime === null || !(m.bytes instanceof Uint8Array) || m.bytes.length > MAX_DOWNLOAD_BYTES) return null;
      return { type: 'download', name, mime, bytes: new Uint8Array(m.bytes) };
    }
    case 'switch-tool': return str(m.id, 100) ? { type: 'switch-tool', id: m.id as string } : null;
  }
  return null;
}

// Written apart so that the page's own inline script never holds a comment opener
// (with a script tag after it, the parser would run past the real end).
const COMMENT_OPENER = /<(!--)/g;

/** Script text safe inside <script>…</script>: no closing tag, no comment opener. */
export function inlineScriptText(code: string): string {
  return code.replace(/<\/(script)/gi, '<\\/$1').replace(COMMENT_OPENER, '<\\$1');
}

const styleText = (css: string): string => css.replace(/<\/(style)/gi, '<\\/$1');

// Runs first in the frame: the plug-in API, backed by messages to the page.
function bootstrap(pluginId: string, runtimeChecks: Record<string, string>): string {
  return `(() => {
  const host = window.parent, expected = ${JSON.stringify(pluginId)}, checks = ${JSON.stringify(runtimeChecks)};
  const send = (msg) => host.postMessage(Object.assign({}, msg, { channel: ${JSON.stringify(FRAME_CHANNEL)} }), '*');
  const defs = Object.create(null);
  let loading = true;
  window.addEventListener('error', (e) => { if (loading) send({ type: 'failed', message: String(e.message || e.error || 'error') }); });
  window.TessaryRegisterPlugin = (def) => {
    if (!def || typeof def !== 'object' || !def.id || typeof def.render !== 'function') return;
    defs[String(def.id)] = def;
  };
  window.__tqHostSaveToVault = (title, category, value) =>
    send({ type: 'save-to-vault', title: String(title ?? ''), category: String(category ?? ''), value: String(value ?? '') });
  window.switchMainTool = (id) => send({ type: 'switch-tool', id: String(id ?? '') });
  window.TessaryCopyText = (text) => send({ type: 'copy', text: String(text ?? '') });
  window.TessaryDownloadFile = (name, bytes, mime) =>
    send({ type: 'download', name: String(name ?? 'download'), mime: String(mime || 'application/octet-stream'), bytes: new Uint8Array(bytes) });
  const text = (v) => (typeof v === 'string' ? v : '');
  window.__tqFinishLoad = () => {
    loading = false;
    for (const [name, check] of Object.entries(checks)) {
      if (!(check in window)) return send({ type: 'failed', message: '插件运行库 ' + name + ' 加载未就绪' });
    }
    const def = defs[expected];
    if (!def) return send({ type: 'failed', message: '插件注册失败: ' + expected });
    send({ type: 'registered', id: expected, name: text(def.name), icon: text(def.icon), category: text(def.category), desc: text(def.desc) });
  };
  window.addEventListener('message', (ev) => {
    if (ev.source !== host || !ev.data || typeof ev.data !== 'object') return;
    if (ev.data.type === 'theme') {
      document.documentElement.dataset.theme = String(ev.data.theme);
      document.getElementById('tq-theme').textContent = String(ev.data.css);
    }
    if (ev.data.type === 'render' && defs[expected]) {
      const old = document.getElementById('tq-workspace');
      const ws = document.createElement('div');
      ws.id = 'tq-workspace';
      old.replaceWith(ws);
      try { defs[expected].render(ws); } catch (err) {
        ws.innerHTML = '';
        const p = document.createElement('p');
        p.className = 'error-banner';
        p.textContent = '插件运行出错: ' + (err && err.message ? err.message : err);
        ws.appendChild(p);
      }
    }
  });
})();`;
}

export interface FrameDocumentInput {
  pluginId: string;
  code: string;
  /** Runtime scripts, run before the plug-in's code. */
  runtimes: Array<{ name: string; code: string }>;
  /** The global each runtime defines, checked after loading. */
  runtimeGlobals: Record<string, string>;
  css: string;
  themeCss: string;
  theme: string;
  nonce: string;
}

/** The frame's whole document, for its srcdoc. */
export function frameDocument(input: FrameDocumentInput): string {
  const nonce = input.nonce.replace(/[^A-Za-z0-9+/=]/g, '');
  const script = (code: string) => `<script nonce="${nonce}">${inlineScriptText(code)}</script>`;
  const checks = Object.fromEntries(input.runtimes.map((r) => [r.name, input.runtimeGlobals[r.name] ?? '']).filter(([, g]) => g));
  return `<!doctype html><html data-theme="${input.theme.replace(/[^a-z-]/g, '')}"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY.replace('{nonce}', nonce)}">
<style>${styleText(input.css)}</style><style id="tq-theme">${styleText(input.themeCss)}</style></head>
<body class="tq-plugin-body"><div id="tq-workspace"></div>
${script(bootstrap(input.pluginId, checks))}
${input.runtimes.map((r) => script(r.code)).join('\n')}
${script(input.code)}
${script('window.__tqFinishLoad();')}
</body></html>`;
}
