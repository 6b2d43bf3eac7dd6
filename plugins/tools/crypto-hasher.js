import { md5, sha1 } from '@noble/hashes/legacy.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { sha3_256 } from '@noble/hashes/sha3.js';
import { hmac } from '@noble/hashes/hmac.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { mount, field, textarea, input, errorBanner, esc, utf8, button, copyText } from './_ui.js';

const ALGORITHMS = [['MD5', md5], ['SHA-1', sha1], ['SHA-256', sha256], ['SHA-512', sha512], ['SHA3-256', sha3_256]];

export function render(ws) {
  mount(ws, `${field('输入文本（按 UTF-8 计算）', textarea('in', { rows: 6 }))}
    ${field('HMAC 密钥（留空则计算普通哈希）', input('key'))}${errorBanner()}
    <table class="data-table"><tbody id="rows"></tbody></table>`, {
    actions: { copy: (btn) => copyText(btn.dataset.value) },
    onInput: ($) => {
      const data = utf8.encode($('#in').value);
      const key = $('#key').value;
      $('#rows').innerHTML = ALGORITHMS.map(([name, fn]) => {
        const hex = bytesToHex(key ? hmac(fn, utf8.encode(key), data) : fn(data));
        return `<tr><th>${key ? 'HMAC-' : ''}${esc(name)}</th><td class="mono break">${hex}</td>
          <td>${button('copy', '复制').replace('data-act', `data-value="${hex}" data-act`)}</td></tr>`;
      }).join('');
    },
  });
}
