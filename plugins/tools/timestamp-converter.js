import { mount, field, input, button, errorBanner, esc } from './_ui.js';

const pad = (n, w = 2) => String(n).padStart(w, '0');
const local = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

export function render(ws) {
  const $ = mount(ws, `${field('时间戳（秒或毫秒）', input('ts', { placeholder: '1700000000' }))}
    ${field('日期时间（本地时间或 ISO 8601）', input('date', { placeholder: '2024-01-01 08:00:00' }))}
    <div class="btn-row">${button('now', '当前时间')}${button('from-ts', '时间戳 → 日期')}${button('from-date', '日期 → 时间戳', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    actions: {
      now: (_b, $) => show($, new Date()),
      'from-ts': (_b, $) => {
        const raw = $('#ts').value.trim();
        if (!/^-?\d+(\.\d+)?$/.test(raw)) throw new Error('请输入数字时间戳');
        const n = Number(raw);
        show($, new Date(Math.abs(n) >= 1e11 ? n : n * 1000));
      },
      'from-date': (_b, $) => {
        const raw = $('#date').value.trim();
        const d = new Date(/^\d{4}-\d{2}-\d{2} /.test(raw) ? raw.replace(' ', 'T') : raw);
        show($, d);
      },
    },
  });
  show($, new Date());
}

function show($, d) {
  if (Number.isNaN(d.getTime())) throw new Error('无法识别的日期时间');
  const rows = [
    ['秒级时间戳', Math.floor(d.getTime() / 1000)],
    ['毫秒时间戳', d.getTime()],
    ['本地时间', local(d)],
    ['UTC 时间', d.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC')],
    ['ISO 8601', d.toISOString()],
    ['星期', '日一二三四五六'[d.getDay()] && `星期${'日一二三四五六'[d.getDay()]}`],
  ];
  $('#rows').innerHTML = rows.map(([k, v]) => `<tr><th>${esc(k)}</th><td class="mono">${esc(v)}</td></tr>`).join('');
  $('#ts').value = String(Math.floor(d.getTime() / 1000));
  $('#date').value = local(d);
}
