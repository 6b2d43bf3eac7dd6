import { mount, field, errorBanner, button, readFileAs, downloadFile, esc } from './_ui.js';

const MAX_BYTES = 50 * 1024 * 1024;
let current = null;

export function render(ws) {
  const $ = mount(ws, `${field('选择 PDF 文件', '<input type="file" id="file" accept="application/pdf,.pdf" class="form-input">')}
    ${errorBanner()}<table class="data-table"><tbody id="rows"></tbody></table>
    <div class="btn-row">${button('strip', '清除元数据并另存')}</div>`, {
    actions: {
      strip: async () => {
        if (!current) throw new Error('请先选择 PDF 文件');
        const doc = await window.PDFLib.PDFDocument.load(current.bytes, { updateMetadata: false });
        for (const k of ['Title', 'Author', 'Subject', 'Keywords', 'Creator', 'Producer']) doc[`set${k}`](k === 'Keywords' ? [] : '');
        const out = await doc.save();
        downloadFile(current.name.replace(/\.pdf$/i, '') + '-clean.pdf', out, 'application/pdf');
      },
    },
  });
  $('#file').addEventListener('change', () => load($).catch((err) => {
    $('.error-banner').hidden = false;
    $('.error-banner').textContent = `⚠️ 无法读取 PDF: ${err.message}`;
  }));
}

async function load($) {
  const file = $('#file').files[0];
  if (!file) return;
  if (file.size > MAX_BYTES) throw new Error('文件超过 50 MB');
  const bytes = new Uint8Array(await readFileAs(file, 'buffer'));
  const doc = await window.PDFLib.PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  current = { name: file.name, bytes };
  const when = (d) => (d ? d.toLocaleString('zh-CN', { hour12: false }) : '—');
  const rows = [
    ['页数', doc.getPageCount()], ['标题', doc.getTitle()], ['作者', doc.getAuthor()], ['主题', doc.getSubject()],
    ['关键词', doc.getKeywords()], ['创建软件', doc.getCreator()], ['生成器', doc.getProducer()],
    ['创建时间', when(doc.getCreationDate())], ['修改时间', when(doc.getModificationDate())],
  ];
  $('.error-banner').hidden = true;
  $('#rows').innerHTML = rows.map(([k, v]) => `<tr><th>${esc(k)}</th><td>${esc(v ?? '—')}</td></tr>`).join('');
}
