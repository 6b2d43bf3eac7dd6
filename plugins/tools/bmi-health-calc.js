import { mount, field, input, select, errorBanner, esc } from './_ui.js';

export function bmiLevel(bmi) {
  if (bmi < 18.5) return '偏瘦';
  if (bmi < 24) return '正常';
  if (bmi < 28) return '超重';
  return '肥胖';
}

export function render(ws) {
  mount(ws, `<div class="grid-2">${field('身高（cm）', input('h', { value: '170', type: 'number' }))}${field('体重（kg）', input('w', { value: '65', type: 'number' }))}
    ${field('年龄', input('age', { value: '30', type: 'number' }))}${field('性别', select('sex', [['m', '男'], ['f', '女']]))}</div>
    ${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table><p class="form-hint">分级参照中国成人标准，仅供参考。</p>`, {
    onInput: ($) => {
      const h = Number($('#h').value), w = Number($('#w').value), age = Number($('#age').value);
      if (!(h > 50 && h < 260) || !(w > 10 && w < 400) || !(age > 0 && age < 130)) throw new Error('请输入合理的身高、体重与年龄');
      const bmi = w / (h / 100) ** 2;
      const bmr = 10 * w + 6.25 * h - 5 * age + ($('#sex').value === 'm' ? 5 : -161);
      const rows = [['BMI', `${bmi.toFixed(1)}（${bmiLevel(bmi)}）`], ['正常体重范围', `${(18.5 * (h / 100) ** 2).toFixed(1)} ~ ${(23.9 * (h / 100) ** 2).toFixed(1)} kg`], ['基础代谢', `${Math.round(bmr)} 千卡/天`]];
      $('#rows').innerHTML = rows.map(([k, v]) => `<tr><th>${esc(k)}</th><td>${esc(v)}</td></tr>`).join('');
    },
  });
}
