import { mount, field, input, button, errorBanner, textarea, resultActions, resultHandlers } from './_ui.js';

const SETS = { upper: 'ABCDEFGHJKLMNPQRSTUVWXYZ', lower: 'abcdefghijkmnopqrstuvwxyz', digits: '23456789', symbols: '!@#$%^&*-_=+?' };

/** A uniform index below n from the system's secure random source (no modulo bias). */
function randomBelow(n) {
  const limit = Math.floor(0x100000000 / n) * n;
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    if (buf[0] < limit) return buf[0] % n;
  }
}

export function makePassword(length, sets) {
  const chosen = sets.map((k) => SETS[k]);
  if (!chosen.length) throw new Error('至少选择一种字符');
  const all = chosen.join('');
  // One of each chosen kind, the rest from all, then shuffled.
  const chars = chosen.map((s) => s[randomBelow(s.length)]);
  while (chars.length < length) chars.push(all[randomBelow(all.length)]);
  for (let i = chars.length - 1; i > 0; i--) {
    const j = randomBelow(i + 1);
    [chars[i], chars[j]] = [chars[j], chars[i]];
  }
  return chars.join('');
}

export function uuid4() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function render(ws) {
  const boxes = Object.entries({ upper: '大写', lower: '小写', digits: '数字', symbols: '符号' })
    .map(([k, l]) => `<label class="check"><input type="checkbox" data-set="${k}" checked> ${l}</label>`).join('');
  mount(ws, `<div class="grid-2">${field('长度', input('len', { value: '20', type: 'number' }))}${field('数量', input('count', { value: '10', type: 'number' }))}</div>
    <div class="btn-row">${boxes}</div>
    <div class="btn-row">${button('pw', '生成密码')}${button('uuid', '生成 UUID v4', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果（每行一个）', textarea('out', { rows: 12, readonly: true }))}${resultActions('out')}`, {
    actions: {
      pw: (_b, $) => {
        const len = Number($('#len').value), count = Number($('#count').value);
        if (!(len >= 4 && len <= 256)) throw new Error('长度应在 4 到 256 之间');
        if (!(count >= 1 && count <= 500)) throw new Error('数量应在 1 到 500 之间');
        const sets = [...document.querySelectorAll('[data-set]')].filter((c) => c.checked).map((c) => c.dataset.set);
        $('#out').value = Array.from({ length: count }, () => makePassword(len, sets)).join('\n');
      },
      uuid: (_b, $) => {
        const count = Math.min(500, Math.max(1, Number($('#count').value) || 1));
        $('#out').value = Array.from({ length: count }, uuid4).join('\n');
      },
      ...resultHandlers(['out'], '批量生成的密码', 'note'),
    },
  });
}
