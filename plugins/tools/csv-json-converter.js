import Papa from 'papaparse';
import { mount, field, textarea, button, errorBanner, resultActions, resultHandlers } from './_ui.js';

export function render(ws) {
  mount(ws, `${field('输入 CSV 或 JSON 数组', textarea('in', { rows: 9, placeholder: 'name,age\nalice,30' }))}
    <div class="btn-row"><label class="check"><input type="checkbox" id="header" checked> 首行为表头</label>
      ${button('to-json', 'CSV → JSON')}${button('to-csv', 'JSON → CSV', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}${field('结果', textarea('out', { rows: 9, readonly: true }))}${resultActions('out')}`, {
    actions: {
      'to-json': (_b, $) => {
        const result = Papa.parse($('#in').value.trim(), { header: $('#header').checked, skipEmptyLines: true, dynamicTyping: true });
        if (result.errors.length) throw new Error(`CSV 第 ${(result.errors[0].row ?? 0) + 1} 行: ${result.errors[0].message}`);
        $('#out').value = JSON.stringify(result.data, null, 2);
      },
      'to-csv': (_b, $) => {
        let data;
        try {
          data = JSON.parse($('#in').value);
        } catch (err) {
          throw new Error(`JSON 无效: ${err.message}`);
        }
        if (!Array.isArray(data)) throw new Error('JSON 应为数组（对象数组或二维数组）');
        $('#out').value = Papa.unparse(data, { header: $('#header').checked });
      },
      ...resultHandlers(['out'], '表格转换结果'),
    },
  });
}
