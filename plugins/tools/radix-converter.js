import { mount, field, input, errorBanner, esc } from './_ui.js';

const DIGITS = '0123456789abcdefghijklmnopqrstuvwxyz';

export function parseBig(text, radix) {
  let s = text.trim().toLowerCase().replace(/_/g, '');
  const negative = s.startsWith('-');
  if (negative) s = s.slice(1);
  if (!s) throw new Error('请输入数字');
  let value = 0n;
  for (const c of s) {
    const d = DIGITS.indexOf(c);
    if (d < 0 || d >= radix) throw new Error(`“${c}” 不是 ${radix} 进制的数字`);
    value = value * BigInt(radix) + BigInt(d);
  }
  return negative ? -value : value;
}

export function render(ws) {
  mount(ws, `<div class="grid-2">${field('数值', input('num', { value: '255' }))}${field('输入进制 (2~36)', input('from', { value: '10', type: 'number' }))}</div>
    ${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      const from = Number($('#from').value);
      if (!(from >= 2 && from <= 36)) throw new Error('进制应在 2 到 36 之间');
      const v = parseBig($('#num').value, from);
      $('#rows').innerHTML = [2, 8, 10, 16, 32, 36].map((r) => `<tr><th>${r} 进制</th><td class="mono break">${esc(v.toString(r))}</td></tr>`).join('')
        + `<tr><th>位数</th><td>${v < 0n ? '负数' : `${v.toString(2).length} 位`}</td></tr>`;
    },
  });
}
