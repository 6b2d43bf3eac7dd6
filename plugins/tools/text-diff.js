import { diffLines, diffWordsWithSpace } from 'diff';
import { mount, field, textarea, select, button, errorBanner, esc } from './_ui.js';

export function render(ws) {
  mount(ws, `<div class="grid-2">${field('原文本', textarea('a', { rows: 10 }))}${field('新文本', textarea('b', { rows: 10 }))}</div>
    <div class="btn-row">${select('mode', [['lines', '按行对比'], ['words', '按词对比']])}${button('diff', '开始对比')}</div>
    ${errorBanner()}<div id="stats" class="form-hint"></div><pre id="out" class="code-output diff-view"></pre>`, {
    actions: {
      diff: (_b, $) => {
        const parts = $('#mode').value === 'lines' ? diffLines($('#a').value, $('#b').value) : diffWordsWithSpace($('#a').value, $('#b').value);
        let added = 0, removed = 0;
        $('#out').innerHTML = parts.map((p) => {
          if (p.added) added += p.count ?? 1;
          if (p.removed) removed += p.count ?? 1;
          const cls = p.added ? 'diff-line diff-add' : p.removed ? 'diff-line diff-del' : 'diff-line';
          return `<span class="${cls}">${esc(p.value)}</span>`;
        }).join('');
        $('#stats').textContent = added || removed ? `新增 ${added} 处，删除 ${removed} 处` : '两段文本完全相同';
      },
    },
  });
}
