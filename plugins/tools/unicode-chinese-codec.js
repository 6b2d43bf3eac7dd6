import { mount, field, textarea, button, errorBanner, resultActions, resultHandlers } from './_ui.js';

const toEscapes = (t) => Array.from(t, (c) => {
  const cp = c.codePointAt(0);
  if (cp < 0x80) return c;
  if (cp > 0xffff) return Array.from({ length: 2 }, (_, i) => `\\u${c.charCodeAt(i).toString(16).padStart(4, '0')}`).join('');
  return `\\u${cp.toString(16).padStart(4, '0')}`;
}).join('');
const fromEscapes = (t) => t
  .replace(/\\u\{([0-9a-f]{1,6})\}/gi, (_, h) => String.fromCodePoint(parseInt(h, 16)))
  .replace(/\\u([0-9a-f]{4})/gi, (_, h) => String.fromCharCode(parseInt(h, 16)))
  .replace(/&#x([0-9a-f]+);/gi, (_, h) => String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff)))
  .replace(/&#(\d+);/g, (_, d) => String.fromCodePoint(Math.min(Number(d), 0x10ffff)));

export function render(ws) {
  mount(ws, `${field('输入', textarea('in', { rows: 7, placeholder: '砚舟 或 \\u781a\\u821f' }))}
    <div class="btn-row">${button('enc', '中文 → \\uXXXX')}${button('html', '中文 → &#x;', 'tool-btn btn-secondary')}${button('dec', '转义 → 中文', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果', textarea('out', { rows: 7, readonly: true }))}${resultActions('out')}`, {
    actions: {
      enc: (_b, $) => ($('#out').value = toEscapes($('#in').value)),
      html: (_b, $) => ($('#out').value = Array.from($('#in').value, (c) => (c.codePointAt(0) < 0x80 ? c : `&#x${c.codePointAt(0).toString(16)};`)).join('')),
      dec: (_b, $) => ($('#out').value = fromEscapes($('#in').value)),
      ...resultHandlers(['out'], 'Unicode 转换结果'),
    },
  });
}
