import { mount, field, input, errorBanner, esc } from './_ui.js';

const yuan = (v) => `${v.toLocaleString('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })} 元`;

export function mortgage(principal, annualRate, months) {
  const r = annualRate / 12;
  const equalPayment = r === 0 ? principal / months : (principal * r * (1 + r) ** months) / ((1 + r) ** months - 1);
  const base = principal / months;
  const firstPrincipalPay = base + principal * r;
  const principalInterest = ((months + 1) * principal * r) / 2;
  return {
    等额本息月供: yuan(equalPayment),
    等额本息总利息: yuan(equalPayment * months - principal),
    等额本金首月月供: yuan(firstPrincipalPay),
    等额本金每月递减: yuan(base * r),
    等额本金总利息: yuan(principalInterest),
  };
}

export function render(ws) {
  mount(ws, `<div class="grid-2">${field('贷款金额（万元）', input('amount', { value: '100', type: 'number' }))}
    ${field('年利率（%）', input('rate', { value: '3.1', type: 'number' }))}${field('贷款年限', input('years', { value: '30', type: 'number' }))}</div>
    ${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      const amount = Number($('#amount').value) * 10000, rate = Number($('#rate').value) / 100, years = Number($('#years').value);
      if (!(amount > 0) || !(rate >= 0 && rate < 1) || !(years >= 1 && years <= 50)) throw new Error('请输入有效的金额、利率（0~100%）和年限（1~50 年）');
      $('#rows').innerHTML = Object.entries(mortgage(amount, rate, Math.round(years * 12))).map(([k, v]) => `<tr><th>${esc(k)}</th><td>${esc(v)}</td></tr>`).join('');
    },
  });
}
