import QRCode from 'qrcode';
import { mount, field, textarea, select, errorBanner, button, readFileAs, downloadFile, copyText, saveToVault, esc } from './_ui.js';

export function render(ws) {
  const $ = mount(ws, `${field('二维码内容', textarea('text', { rows: 4, placeholder: 'https:// 或 otpauth:// 或任意文本' }))}
    <div class="btn-row">${select('level', [['M', '纠错 M (15%)'], ['L', '纠错 L (7%)'], ['Q', '纠错 Q (25%)'], ['H', '纠错 H (30%)']])}
      ${button('make', '生成二维码')}${button('png', '下载 PNG', 'tool-btn btn-secondary')}</div>
    <canvas id="qr"></canvas>
    ${field('识读二维码（选择截图或照片）', '<input type="file" id="file" accept="image/*" class="form-input">')}
    ${errorBanner()}<pre id="decoded" class="code-output"></pre>
    <div class="btn-row">${button('copy', '📋 复制识读结果')}${button('save', '💾 保存到保险库', 'tool-btn btn-secondary')}</div>`, {
    actions: {
      make: (_b, $) => make($),
      png: (_b, $) => $('#qr').toBlob(async (blob) => downloadFile('qrcode.png', new Uint8Array(await blob.arrayBuffer()), 'image/png')),
      copy: (_b, $) => copyText($('#decoded').textContent),
      save: (_b, $) => saveToVault('二维码内容', 'note', $('#decoded').textContent),
    },
  });
  $('#file').addEventListener('change', () => read($).catch((err) => {
    $('.error-banner').hidden = false;
    $('.error-banner').textContent = `⚠️ ${err.message}`;
  }));
}

async function make($) {
  const text = $('#text').value;
  if (!text) throw new Error('请输入二维码内容');
  await QRCode.toCanvas($('#qr'), text, { errorCorrectionLevel: $('#level').value, margin: 2, width: 256 });
}

async function read($) {
  const file = $('#file').files[0];
  if (!file) return;
  const url = await readFileAs(file, 'dataurl');
  const img = new Image();
  await new Promise((resolve, reject) => ((img.onload = resolve), (img.onerror = () => reject(new Error('无法读取这张图片'))), (img.src = url)));
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const code = window.jsQR(data.data, data.width, data.height);
  if (!code) throw new Error('图片中没有找到二维码');
  $('#decoded').innerHTML = esc(code.data);
}
