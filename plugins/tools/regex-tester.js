import { mount, field, textarea, input, errorBanner, esc } from './_ui.js';

const MAX_MATCHES = 500;

export function render(ws) {
  mount(ws, `<div class="grid-2">${field('正则表达式', input('re', { value: '(\\w+)@(\\w+)\\.com' }))}${field('标志', input('flags', { value: 'g' }))}</div>
    ${field('测试文本', textarea('text', { rows: 8, placeholder: 'alice@example.com bob@test.com' }))}
    ${errorBanner()}<div id="summary" class="form-hint"></div><table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      $('#rows').innerHTML = '';
      $('#summary').textContent = '';
      if (!$('#re').value) return;
      let re;
      try {
        const flags = $('#flags').value.includes('g') ? $('#flags').value : `${$('#flags').value}g`;
        re = new RegExp($('#re').value, flags);
      } catch (err) {
        throw new Error(`正则表达式无效: ${err.message}`);
      }
      const matches = [];
      for (const m of $('#text').value.matchAll(re)) {
        matches.push(m);
        if (matches.length >= MAX_MATCHES) break;
      }
      $('#summary').textContent = `共 ${matches.length} 处匹配${matches.length >= MAX_MATCHES ? '（只显示前 500 处）' : ''}`;
      $('#rows').innerHTML = matches.map((m, i) => `<tr><th>#${i + 1} @${m.index}</th><td class="mono">${esc(m[0])}</td>
        <td class="mono">${m.slice(1).map((g, j) => `<span class="tag-chip">$${j + 1}: ${esc(g ?? '')}</span>`).join(' ')}</td></tr>`).join('');
    },
  });
}
