import { mount, field, input, errorBanner, esc } from './_ui.js';

const LIMIT = 10n ** 18n;

export function factorize(n) {
  const out = [];
  for (const p of [2n, 3n]) while (n % p === 0n) (out.push(p), (n /= p));
  for (let d = 5n; d * d <= n; d += 6n) {
    for (const p of [d, d + 2n]) while (n % p === 0n) (out.push(p), (n /= p));
  }
  if (n > 1n) out.push(n);
  return out;
}

export function render(ws) {
  mount(ws, `${field('正整数（最大 10^18）', input('n', { value: '600851475143' }))}${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      const raw = $('#n').value.trim();
      if (!/^\d+$/.test(raw)) throw new Error('请输入正整数');
      const n = BigInt(raw);
      if (n < 2n) throw new Error('请输入不小于 2 的整数');
      if (n > LIMIT) throw new Error('数值过大：最大支持 10^18');
      const f = factorize(n);
      const grouped = [...new Set(f)].map((p) => { const k = f.filter((x) => x === p).length; return k > 1 ? `${p}^${k}` : `${p}`; });
      $('#rows').innerHTML = `<tr><th>是否素数</th><td>${f.length === 1 ? '✅ 是素数' : '❌ 合数'}</td></tr><tr><th>质因数分解</th><td class="mono">${esc(`${n} = ${grouped.join(' × ')}`)}</td></tr>`;
    },
  });
}
