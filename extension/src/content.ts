// In every page: fills the login form when the background worker hands over a
// credential for this page's site, checking the site once more itself.
import { fillLoginForm, type FillRequest, type FillResult } from './form-fill';
import { siteMatches } from './site-match';
import { TEXTS } from './state';

interface FillMessage {
  type: 'tq-fill';
  itemUrl: string;
  itemHost: string;
  request: FillRequest;
  showNotice: boolean;
}

const WAIT_FOR_FORM_MS = 4000;
const NOTHING: FillResult = { username: false, password: false, totp: false, submitted: false };

function showNotice(): void {
  const note = document.createElement('div');
  note.textContent = TEXTS.filledNotice;
  note.setAttribute('role', 'status');
  note.style.cssText = 'position:fixed;top:12px;right:12px;z-index:2147483647;padding:6px 12px;border-radius:8px;'
    + 'background:#059669;color:#fff;font:13px/1.4 system-ui,sans-serif;box-shadow:0 2px 8px rgba(0,0,0,.2);pointer-events:none';
  document.documentElement.appendChild(note);
  setTimeout(() => note.remove(), 2500);
}

// Pages that draw their form after loading get a few seconds.
async function fillWhenReady(message: FillMessage): Promise<FillResult> {
  const until = Date.now() + WAIT_FOR_FORM_MS;
  for (;;) {
    const result = fillLoginForm(document, message.request);
    if (result.username || result.password || result.totp || Date.now() >= until) return result;
    await new Promise((r) => setTimeout(r, 250));
  }
}

chrome.runtime.onMessage.addListener((message: FillMessage, _sender, sendResponse) => {
  if (message?.type !== 'tq-fill') return false;
  if (window !== window.top || !siteMatches(message.itemUrl, message.itemHost, location.href)) {
    sendResponse(NOTHING);
    return false;
  }
  void fillWhenReady(message).then((result) => {
    if ((result.username || result.password || result.totp) && message.showNotice) showNotice();
    sendResponse(result);
  });
  return true;
});

chrome.runtime.sendMessage({ type: 'tq-ready' }).catch(() => undefined);
