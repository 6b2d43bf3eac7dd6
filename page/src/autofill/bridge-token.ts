// The address a site is opened with while the browser extension takes over:
// its fragment names the hand-off the extension should fetch from the bridge.
// Only the hand-off's id travels in the address; addresses end up in the
// browser's history, in the opener's command line and in reach of the site's
// own scripts, so no user name, password or one-time code goes there.

export const AUTOFILL_FRAGMENT_KEY = 'tq_autofill';

/** UTF-8, then Base64 with "-" and "_" and without padding. */
export function encodeBase64UrlUtf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function buildAutofillBridgeUrl(rawUrl: string, handoffId: string, nowMs: number = Date.now()): string {
  if (!rawUrl) return '';
  let url: URL;
  try {
    url = new URL(rawUrl);
  } catch {
    return rawUrl;
  }
  if (!handoffId) return rawUrl;
  let token: string;
  try {
    token = encodeBase64UrlUtf8(JSON.stringify({ h: handoffId, ts: nowMs }));
  } catch {
    return rawUrl;
  }
  if (!token) return rawUrl;
  const param = `${AUTOFILL_FRAGMENT_KEY}=${token}`;
  url.hash = url.hash.length > 1 ? `${url.hash.slice(1)}&${param}` : param;
  return url.toString();
}
