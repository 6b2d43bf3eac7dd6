import { mount, field, textarea, button, errorBanner, resultActions, resultHandlers, utf8 } from './_ui.js';

export const toHex = (t, sep) => Array.from(utf8.encode(t), (b) => b.toString(16).padStart(2, '0')).join(sep);
export function fromHex(t) {
  const clean = t.replace(/0x/gi, '').replace(/[\s,:-]/g, '');
  if (!/^[0-9a-f]*$/i.test(clean)) throw new Error('包含非十六进制字符');
  if (clean.length % 2) throw new Error('十六进制位数应为偶数');
  const bytes = Uint8Array.from(clean.match(/../g) ?? [], (h) => parseInt(h, 16));
  try {
    return utf8.decode(bytes);
  } catch {
    throw new Error('这些字节不是有效的 UTF-8 文本');
  }
}

export function render(ws) {
  mount(ws, `${field('输入', textarea('in', { rows: 7 }))}
    <div class="btn-row">${button('enc', '文本 → Hex')}${button('enc-sp', '文本 → Hex（空格分隔）', 'tool-btn btn-secondary')}${button('dec', 'Hex → 文本', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果', textarea('out', { rows: 7, readonly: true }))}${resultActions('out')}`, {
    actions: {
      enc: (_b, $) => ($('#out').value = toHex($('#in').value, '')),
      'enc-sp': (_b, $) => ($('#out').value = toHex($('#in').value, ' ')),
      dec: (_b, $) => ($('#out').value = fromHex($('#in').value)),
      ...resultHandlers(['out'], 'Hex 转换结果'),
    },
  });
}
