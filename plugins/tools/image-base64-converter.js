import { mount, field, textarea, errorBanner, resultActions, resultHandlers, readFileAs, downloadFile, button } from './_ui.js';

const MAX_BYTES = 10 * 1024 * 1024;

export function render(ws) {
  mount(ws, `${field('选择图片', '<input type="file" id="file" accept="image/*" class="form-input">')}
    ${field('Data URL / Base64', textarea('out', { rows: 8 }))}
    <div class="btn-row">${button('show', 'Base64 → 预览')}${button('save', '下载为图片文件', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}<img id="preview" alt="" style="max-width:100%;max-height:320px">${resultActions('out')}`, {
    actions: {
      show: (_b, $) => preview($),
      save: (_b, $) => {
        const { mime, bytes } = decode($('#out').value);
        downloadFile(`image.${mime.split('/')[1] || 'png'}`, bytes, mime);
      },
      ...resultHandlers(['out'], '图片 Data URL'),
    },
  });
  ws.querySelector('#file').addEventListener('change', async (ev) => {
    const file = ev.target.files[0];
    if (!file) return;
    if (file.size > MAX_BYTES) return void (ws.querySelector('.error-banner').hidden = false, ws.querySelector('.error-banner').textContent = '⚠️ 图片超过 10 MB');
    ws.querySelector('#out').value = await readFileAs(file, 'dataurl');
    preview((s) => ws.querySelector(s));
  });
}

function decode(text) {
  const m = /^data:([\w/+.-]+);base64,(.*)$/s.exec(text.trim());
  const mime = m ? m[1] : 'image/png';
  try {
    const bin = atob((m ? m[2] : text).replace(/\s+/g, ''));
    return { mime, bytes: Uint8Array.from(bin, (c) => c.charCodeAt(0)) };
  } catch {
    throw new Error('不是有效的 Base64 图片数据');
  }
}

function preview($) {
  const { mime, bytes } = decode($('#out').value);
  $('#preview').src = URL.createObjectURL(new Blob([bytes], { type: mime }));
}
