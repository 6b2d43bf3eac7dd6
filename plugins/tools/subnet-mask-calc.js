import { mount, field, input, errorBanner, esc } from './_ui.js';

export function parseIpv4(text) {
  const parts = text.trim().split('.');
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p) || Number(p) > 255)) throw new Error(`“${text}” 不是有效的 IPv4 地址`);
  return parts.reduce((acc, p) => ((acc << 8) | Number(p)) >>> 0, 0);
}
export const ipText = (n) => [24, 16, 8, 0].map((s) => (n >>> s) & 255).join('.');

export function subnet(cidr) {
  const [ip, bitsText = '32'] = cidr.trim().split('/');
  const bits = Number(bitsText);
  if (!/^\d{1,2}$/.test(bitsText) || bits > 32) throw new Error('前缀长度应在 0 到 32 之间');
  const addr = parseIpv4(ip);
  const mask = bits === 0 ? 0 : (0xffffffff << (32 - bits)) >>> 0;
  const network = (addr & mask) >>> 0;
  const broadcast = (network | (~mask >>> 0)) >>> 0;
  const total = 2 ** (32 - bits);
  const usable = bits >= 31 ? total : total - 2;
  return {
    网络地址: `${ipText(network)}/${bits}`,
    子网掩码: ipText(mask),
    通配符掩码: ipText(~mask >>> 0),
    广播地址: ipText(broadcast),
    首个可用地址: ipText(bits >= 31 ? network : network + 1),
    最后可用地址: ipText(bits >= 31 ? broadcast : broadcast - 1),
    可用主机数: usable.toLocaleString('zh-CN'),
  };
}

export function render(ws) {
  mount(ws, `${field('IP/CIDR', input('in', { value: '192.168.1.10/24' }))}${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>`, {
    onInput: ($) => {
      $('#rows').innerHTML = Object.entries(subnet($('#in').value)).map(([k, v]) => `<tr><th>${esc(k)}</th><td class="mono">${esc(v)}</td></tr>`).join('');
    },
  });
}
