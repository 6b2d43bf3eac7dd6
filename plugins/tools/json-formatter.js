import { mount, field, textarea, select, button, errorBanner, resultActions, resultHandlers, esc } from './_ui.js';

function highlight(json) {
  return esc(json).replace(/(&quot;(?:\\.|[^\\&]|&(?!quot;))*?&quot;)(\s*:)?|\b(true|false)\b|\bnull\b|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g, (m, str, colon, bool) => {
    if (str) return `<span style="color:var(${colon ? '--hl-key' : '--hl-string'})">${str}</span>${colon ?? ''}`;
    if (bool) return `<span style="color:var(--hl-boolean)">${m}</span>`;
    if (m === 'null') return `<span style="color:var(--hl-null)">${m}</span>`;
    return `<span style="color:var(--hl-number)">${m}</span>`;
  });
}

function where(text, err) {
  const at = /position (\d+)/.exec(err.message);
  if (!at) return err.message;
  const before = text.slice(0, Number(at[1])).split('\n');
  return `${err.message}（第 ${before.length} 行，第 ${before.at(-1).length + 1} 列）`;
}

export function render(ws) {
  mount(ws, `${field('JSON 输入', textarea('in', { rows: 10, placeholder: '{"hello": "world"}' }))}
    <div class="btn-row">${select('indent', [['2', '缩进 2 空格'], ['4', '缩进 4 空格'], ['tab', 'Tab 缩进']])}
      ${button('format', '格式化')}${button('minify', '压缩为一行', 'tool-btn btn-secondary')}</div>
    ${errorBanner()}<pre id="view" class="code-output"></pre>${textarea('out', { rows: 1, readonly: true })}${resultActions('out')}`, {
    actions: {
      format: (_b, $) => run($, false),
      minify: (_b, $) => run($, true),
      ...resultHandlers(['out'], 'JSON 格式化结果'),
    },
  });
  ws.querySelector('#out').hidden = true;
}

function run($, minify) {
  const text = $('#in').value;
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    throw new Error(where(text, err));
  }
  const indent = $('#indent').value === 'tab' ? '\t' : Number($('#indent').value);
  const out = minify ? JSON.stringify(value) : JSON.stringify(value, null, indent);
  $('#out').value = out;
  $('#view').innerHTML = highlight(out);
}
