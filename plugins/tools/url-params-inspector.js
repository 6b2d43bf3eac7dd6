import { mount, field, textarea, errorBanner, esc } from './_ui.js';

export function render(ws) {
  mount(ws, `${field('链接', textarea('in', { rows: 3, placeholder: 'https://example.com/path?a=1&b=%E4%B8%AD' }))}${errorBanner()}
    <table class="data-table"><tbody id="parts"></tbody></table><div class="form-label">查询参数</div>
    <table class="data-table"><thead><tr><th>名称</th><th>值（已解码）</th></tr></thead><tbody id="params"></tbody></table>`, {
    onInput: ($) => {
      $('#parts').innerHTML = $('#params').innerHTML = '';
      const raw = $('#in').value.trim();
      if (!raw) return;
      let url;
      try {
        url = new URL(raw);
      } catch {
        throw new Error('不是完整的链接（需要包含 https:// 等协议）');
      }
      const rows = [['协议', url.protocol], ['主机', url.hostname], ['端口', url.port || '（默认）'], ['路径', decodeURI(url.pathname)], ['片段', url.hash]];
      $('#parts').innerHTML = rows.map(([k, v]) => `<tr><th>${k}</th><td class="mono">${esc(v)}</td></tr>`).join('');
      $('#params').innerHTML = [...url.searchParams].map(([k, v]) => `<tr><td class="mono">${esc(k)}</td><td class="mono break">${esc(v)}</td></tr>`).join('');
    },
  });
}
