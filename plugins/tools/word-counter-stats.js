import { mount, field, textarea, esc } from './_ui.js';

export function stats(text) {
  const han = (text.match(/\p{Script=Han}/gu) ?? []).length;
  const latinWords = (text.match(/[A-Za-z0-9]+(?:['’-][A-Za-z0-9]+)*/g) ?? []).length;
  return {
    '中文字数': han,
    '英文单词': latinWords,
    '总字数（中文 + 单词）': han + latinWords,
    '字符（含空白）': Array.from(text).length,
    '字符（不含空白）': Array.from(text.replace(/\s/g, '')).length,
    '行数': text ? text.split('\n').length : 0,
    '段落': text.split(/\n\s*\n/).filter((p) => p.trim()).length,
    '标点': (text.match(/\p{P}/gu) ?? []).length,
    '预计阅读': `${Math.max(1, Math.ceil((han + latinWords) / 300))} 分钟`,
  };
}

export function render(ws) {
  mount(ws, `${field('文本', textarea('in', { rows: 10 }))}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      $('#rows').innerHTML = Object.entries(stats($('#in').value)).map(([k, v]) => `<tr><th>${esc(k)}</th><td>${esc(v)}</td></tr>`).join('');
    },
  });
}
