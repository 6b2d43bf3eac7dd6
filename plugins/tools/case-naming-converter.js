import { mount, field, input, errorBanner, esc, button, copyText } from './_ui.js';

export function words(text) {
  return text
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map((w) => w.toLowerCase());
}
const cap = (w) => w.charAt(0).toUpperCase() + w.slice(1);
export const STYLES = [
  ['camelCase', (w) => w.map((x, i) => (i ? cap(x) : x)).join('')],
  ['PascalCase', (w) => w.map(cap).join('')],
  ['snake_case', (w) => w.join('_')],
  ['SCREAMING_SNAKE', (w) => w.join('_').toUpperCase()],
  ['kebab-case', (w) => w.join('-')],
  ['dot.case', (w) => w.join('.')],
  ['Title Case', (w) => w.map(cap).join(' ')],
];

export function render(ws) {
  mount(ws, `${field('变量名或短语', input('in', { value: 'userAccountId' }))}${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    actions: { copy: (btn) => copyText(btn.dataset.value) },
    onInput: ($) => {
      const w = words($('#in').value);
      $('#rows').innerHTML = STYLES.map(([name, fn]) => {
        const v = fn(w);
        return `<tr><th>${name}</th><td class="mono">${esc(v)}</td><td>${button('copy', '复制').replace('data-act', `data-value="${esc(v)}" data-act`)}</td></tr>`;
      }).join('');
    },
  });
}
