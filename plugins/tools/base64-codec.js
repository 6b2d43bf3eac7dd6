import { mount, field, textarea, select, button, errorBanner, resultActions, resultHandlers, utf8 } from './_ui.js';

const toB64 = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
function fromB64(text) {
  let s = text.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  if (s.length % 4 === 1) throw new Error('Base64 长度不正确');
  s += '='.repeat((4 - (s.length % 4)) % 4);
  let bin;
  try {
    bin = atob(s);
  } catch {
    throw new Error('包含非 Base64 字符');
  }
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

export const codec = {
  base64: { enc: (t) => toB64(utf8.encode(t)), dec: (t) => utf8.decode(fromB64(t)) },
  base64url: { enc: (t) => toB64(utf8.encode(t)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''), dec: (t) => utf8.decode(fromB64(t)) },
  url: { enc: (t) => encodeURIComponent(t), dec: (t) => decodeURIComponent(t.replace(/\+/g, ' ')) },
};

export function render(ws) {
  mount(ws, `${field('输入', textarea('in', { rows: 7 }))}
    <div class="btn-row">${select('mode', [['base64', 'Base64'], ['base64url', 'Base64URL'], ['url', 'URL 百分号编码']])}
      ${button('enc', '编码 →')}${button('dec', '← 解码', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果', textarea('out', { rows: 7, readonly: true }))}${resultActions('out')}`, {
    actions: {
      enc: (_b, $) => ($('#out').value = codec[$('#mode').value].enc($('#in').value)),
      dec: (_b, $) => {
        try {
          $('#out').value = codec[$('#mode').value].dec($('#in').value);
        } catch (err) {
          throw new Error(`解码失败: ${err.message}（内容不是有效的 UTF-8 文本或编码格式不符）`);
        }
      },
      ...resultHandlers(['out'], '编解码结果'),
    },
  });
}
