// Notes are written in Markdown. The renderer's output is sanitised before it
// reaches the page: raw HTML in a note is shown as text, images are shown as
// links (a note never loads anything from the network), and only web and mail
// links survive. Needs a DOM (the sanitiser works on one).
import { Marked } from 'marked';
import DOMPurify from 'dompurify';
import { escapeHtml } from './escape';

const renderer = new Marked({ gfm: true, breaks: true, async: false });
renderer.use({
  renderer: {
    html({ text }) {
      return escapeHtml(text);
    },
    image({ href, text }) {
      return `<a href="${escapeHtml(href)}">${escapeHtml(text || href)}</a>`;
    },
  },
});

const ALLOWED_TAGS = [
  'p', 'br', 'strong', 'em', 'del', 's', 'code', 'pre', 'blockquote', 'ul', 'ol', 'li',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'a', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
];
const SAFE_LINK = /^(?:https?:|mailto:)/i;

let purifier: ReturnType<typeof DOMPurify> | null = null;
function sanitiser(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') node.setAttribute('rel', 'noopener noreferrer');
  });
  return purifier;
}

/** Sanitised markup of a note. */
export function renderMarkdownNote(text: string): string {
  const html = renderer.parse(String(text ?? '')) as string;
  // The parser keeps the tokens of its last note; let them go with an empty one,
  // so a note does not stay in memory after the vault is locked.
  renderer.parse('');
  return sanitiser().sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: ['href', 'title', 'rel'],
    ALLOWED_URI_REGEXP: SAFE_LINK,
  }) as unknown as string;
}
