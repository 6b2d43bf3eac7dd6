import { mount, field, textarea, errorBanner, esc, utf8 } from './_ui.js';

function part(seg, label) {
  try {
    let s = seg.replace(/-/g, '+').replace(/_/g, '/');
    s += '='.repeat((4 - (s.length % 4)) % 4);
    return JSON.parse(utf8.decode(Uint8Array.from(atob(s), (c) => c.charCodeAt(0))));
  } catch {
    throw new Error(`${label}不是有效的 Base64URL JSON`);
  }
}

const when = (sec) => (typeof sec === 'number' ? new Date(sec * 1000).toLocaleString('zh-CN', { hour12: false }) : '—');

export function render(ws) {
  mount(ws, `${field('JWT 令牌', textarea('in', { rows: 5, placeholder: 'eyJhbGciOi...' }))}${errorBanner()}
    <p class="form-hint">令牌只在本机解码，签名不会被校验，也不会发往任何地方。</p><div id="out"></div>`, {
    onInput: ($) => {
      const raw = $('#in').value.trim();
      $('#out').innerHTML = '';
      if (!raw) return;
      const segs = raw.split('.');
      if (segs.length < 2) throw new Error('JWT 至少应包含头部与载荷两段，用 . 分隔');
      const header = part(segs[0], '头部');
      const payload = part(segs[1], '载荷');
      const now = Date.now() / 1000;
      const status = typeof payload.exp !== 'number' ? '未设置过期时间' : payload.exp < now ? '⛔ 已过期' : '✅ 尚在有效期内';
      $('#out').innerHTML = `<table class="data-table"><tbody>
        <tr><th>算法</th><td>${esc(header.alg ?? '—')}</td></tr>
        <tr><th>签发时间 iat</th><td>${esc(when(payload.iat))}</td></tr>
        <tr><th>生效时间 nbf</th><td>${esc(when(payload.nbf))}</td></tr>
        <tr><th>过期时间 exp</th><td>${esc(when(payload.exp))}　${esc(status)}</td></tr></tbody></table>
        <div class="form-label">头部</div><pre class="code-output">${esc(JSON.stringify(header, null, 2))}</pre>
        <div class="form-label">载荷</div><pre class="code-output">${esc(JSON.stringify(payload, null, 2))}</pre>`;
    },
  });
}
