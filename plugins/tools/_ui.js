// Shared helpers of the tools: escaping, a small form layout, and the host
// services a sandboxed tool may call (copy, save to vault, download).
export const esc = (s) =>
  String(s ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

export const copyText = (text) => window.TessaryCopyText?.(String(text ?? ''));
export const saveToVault = (title, category, value) => window.__tqHostSaveToVault?.(title, category, String(value ?? ''));
export const downloadFile = (name, bytes, type) => window.TessaryDownloadFile?.(name, bytes, type);

/** Fills the workspace and wires `data-act` clicks and `data-live` inputs to handlers. */
export function mount(ws, html, { actions = {}, onInput } = {}) {
  ws.innerHTML = `<div class="tool-panel">${html}</div>`;
  const $ = (sel) => ws.querySelector(sel);
  ws.addEventListener('click', (ev) => {
    const btn = ev.target.closest('[data-act]');
    if (!btn) return;
    try {
      actions[btn.dataset.act]?.(btn, $);
    } catch (err) {
      showError($, err);
    }
  });
  if (onInput) {
    const run = () => {
      try {
        showError($, null);
        onInput($);
      } catch (err) {
        showError($, err);
      }
    };
    ws.addEventListener('input', run);
    ws.addEventListener('change', run);
    run();
  }
  return $;
}

export function showError($, err) {
  const box = $('.error-banner');
  if (!box) return;
  box.hidden = !err;
  box.textContent = err ? `⚠️ ${err.message ?? err}` : '';
}

export const errorBanner = () => '<div class="error-banner" hidden></div>';
export const field = (label, control) => `<div class="form-group"><label class="form-label">${esc(label)}</label>${control}</div>`;
export const textarea = (id, { rows = 6, placeholder = '', readonly = false } = {}) =>
  `<textarea id="${id}" class="form-textarea" rows="${rows}" spellcheck="false" placeholder="${esc(placeholder)}"${readonly ? ' readonly' : ''}></textarea>`;
export const input = (id, { value = '', placeholder = '', type = 'text' } = {}) =>
  `<input id="${id}" type="${type}" class="form-input" value="${esc(value)}" placeholder="${esc(placeholder)}" spellcheck="false">`;
export const select = (id, options) =>
  `<select id="${id}" class="form-select">${options.map(([v, l]) => `<option value="${esc(v)}">${esc(l)}</option>`).join('')}</select>`;
export const button = (act, label, cls = 'tool-btn') => `<button type="button" class="${cls}" data-act="${act}">${esc(label)}</button>`;
/** Copy and save-to-vault buttons for the result in `#${id}`. */
export const resultActions = (id) =>
  `<div class="btn-row">${button(`copy:${id}`, '📋 复制结果')}${button(`save:${id}`, '💾 保存到保险库', 'tool-btn btn-secondary')}</div>`;

/** Handlers for resultActions buttons, merged into a tool's own actions. */
export function resultHandlers(ids, title, category = 'note') {
  const out = {};
  for (const id of ids) {
    out[`copy:${id}`] = (_b, $) => copyText(valueOf($(`#${id}`)));
    out[`save:${id}`] = (_b, $) => saveToVault(title, category, valueOf($(`#${id}`)));
  }
  return out;
}

const valueOf = (el) => (el ? ('value' in el ? el.value : el.textContent) : '');

export function readFileAs(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    if (how === 'dataurl') reader.readAsDataURL(file);
    else if (how === 'buffer') reader.readAsArrayBuffer(file);
    else reader.readAsText(file);
  });
}

export const utf8 = { encode: (s) => new TextEncoder().encode(s), decode: (b) => new TextDecoder('utf-8', { fatal: true }).decode(b) };
