import { mount, field, textarea, button, errorBanner, resultActions, resultHandlers } from './_ui.js';

const ENCODE = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', reg: '®', trade: '™', yen: '¥', euro: '€', hellip: '…', mdash: '—' };

export const encode = (t, all) => t.replace(all ? /[^\x20-\x7e]|[&<>"']/gu : /[&<>"']/g, (c) => ENCODE[c] ?? `&#x${c.codePointAt(0).toString(16).toUpperCase()};`);
export const decode = (t) => t.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e) => {
  if (e[0] === '#') {
    const cp = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return cp <= 0x10ffff ? String.fromCodePoint(cp) : m;
  }
  return NAMED[e.toLowerCase()] ?? m;
});

export function render(ws) {
  mount(ws, `${field('输入', textarea('in', { rows: 7 }))}
    <div class="btn-row">${button('enc', '转义特殊字符')}${button('enc-all', '转义全部非 ASCII', 'tool-btn btn-secondary')}${button('dec', '还原实体', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果', textarea('out', { rows: 7, readonly: true }))}${resultActions('out')}`, {
    actions: {
      enc: (_b, $) => ($('#out').value = encode($('#in').value, false)),
      'enc-all': (_b, $) => ($('#out').value = encode($('#in').value, true)),
      dec: (_b, $) => ($('#out').value = decode($('#in').value)),
      ...resultHandlers(['out'], '实体编解码结果'),
    },
  });
}
