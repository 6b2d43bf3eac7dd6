import { marked } from 'marked';
import DOMPurify from 'dompurify';
import { mount, field, textarea, resultActions, resultHandlers } from './_ui.js';

export function render(ws) {
  const $ = mount(ws, `<div class="grid-2">${field('Markdown', textarea('in', { rows: 18, placeholder: '# 标题\n\n- 列表' }))}
    <div class="form-group"><label class="form-label">预览</label><div id="view" class="markdown-body"></div></div></div>
    ${textarea('html', { rows: 1, readonly: true })}${resultActions('in')}`, {
    actions: resultHandlers(['in'], 'Markdown 笔记'),
    onInput: ($) => {
      // Sanitised even here: the preview shows what a pasted document would do elsewhere.
      $('#view').innerHTML = DOMPurify.sanitize(marked.parse($('#in').value, { async: false }));
    },
  });
  $('#html').hidden = true;
}
