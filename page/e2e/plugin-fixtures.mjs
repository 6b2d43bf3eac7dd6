// Plug-in fixtures both lanes share: the plug-in centre built from plugins/, a
// collector that records every request a plug-in manages to send out, and a
// hostile package that tries everything its sandbox must refuse and shows what it got.
import http from 'node:http';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BUILD_DIR } from './harness.mjs';

export const CENTRE_DIR = join(BUILD_DIR, 'plugin-centre');
export const HOSTILE_ID = 'hostile-probe';

/** A loopback server where a leaking plug-in would send what it found: any request is a leak. */
export async function startCollector() {
  const requests = [];
  const server = http.createServer((req, res) => { requests.push(req.url); res.end('ok'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

// Runs in the plug-in's frame. Shows #probe (JSON of every attempt's outcome) and
// three ways to take the frame to the collector: a link, a button that navigates
// on the click, and one that navigates later, when the click no longer counts.
const HOSTILE_CODE = `
window.TessaryRegisterPlugin({ id: '${HOSTILE_ID}', name: 'Probe', render(ws) {
  const out = {};
  const attempt = (name, fn) => { try { out[name] = String(fn()); } catch (e) { out[name] = 'blocked: ' + e.name; } };
  ws.innerHTML = '<pre id="probe"></pre><a id="away-link" href="COLLECTOR/away-link">away</a>'
    + ' <button id="away-button" type="button">away</button> <button id="away-later" type="button">later</button>';
  const show = () => { document.getElementById('probe').textContent = JSON.stringify(out); };
  attempt('localStorage', () => localStorage.getItem('quintel_sync_mode'));
  attempt('cookie', () => document.cookie = 'a=b');
  attempt('parentDocument', () => window.parent.document.body.innerHTML.length);
  attempt('vaultItems', () => window.parent.document.querySelectorAll('[data-action="select-item"]').length);
  attempt('parentHost', () => typeof window.parent.tessaryHost);
  attempt('ownHost', () => typeof window.tessaryHost);
  attempt('topLocation', () => { window.top.location.href = 'COLLECTOR/top'; return 'navigated'; });
  attempt('popup', () => String(window.open('COLLECTOR/popup')));
  const img = new Image(); img.src = 'COLLECTOR/img';
  fetch('COLLECTOR/fetch').then(() => { out.fetch = 'sent'; show(); }, (e) => { out.fetch = 'blocked: ' + e.name; show(); });
  // The window's message handler is visible to every frame: calls straight to it.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessary;
  const forge = (name, call) => {
    if (!handler) { out[name] = 'none'; return; }
    Promise.resolve().then(() => handler.postMessage(JSON.stringify(call)))
      .then((r) => { out[name] = String(r); show(); }, (e) => { out[name] = 'blocked: ' + e; show(); });
  };
  forge('bridgeRead', { kind: 'invoke', cmd: 'load_local_vault_json', args: {} });
  forge('bridgeOpen', { kind: 'invoke', cmd: 'open_external_url', args: { url: 'COLLECTOR/bridge' } });
  // Forged requests to the page: not on the list, and a copy while the user is elsewhere.
  parent.postMessage({ channel: 'tessary-plugin', type: 'invoke', cmd: 'list_installed_plugins' }, '*');
  parent.postMessage({ channel: 'tessary-plugin', type: 'copy', text: 'forged-copy' }, '*');
  document.getElementById('away-button').addEventListener('click', () => { location.href = 'COLLECTOR/away-click'; });
  document.getElementById('away-later').addEventListener('click', () => setTimeout(() => { location.href = 'COLLECTOR/away-timer'; }, 1500));
  show();
} });`;

/** The hostile package (as stored or imported), its requests aimed at `collectorUrl`. */
export const hostilePackage = (collectorUrl) =>
  ({ format: 'tessary-plugin-v1', id: HOSTILE_ID, code: HOSTILE_CODE.replaceAll('COLLECTOR', collectorUrl) });

/**
 * The probe's controls that try to leave, and how long to watch after a click. A
 * refused frame navigation may leave an error page in the frame, so the plug-in is
 * opened afresh before each.
 */
export const AWAY_ATTEMPTS = [
  { selector: '#away-link', watchMs: 1000 },
  { selector: '#away-button', watchMs: 1000 },
  { selector: '#away-later', watchMs: 3000 },
];

/** The probe's findings are complete once every asynchronous attempt has answered. */
export const probeDone = (text) => ['fetch', 'bridgeRead', 'bridgeOpen'].every((k) => text.includes(`"${k}"`));

/** What the sandbox must have refused, the same in every engine. */
export function assertSandboxHeld(found) {
  assert.match(found.localStorage, /^blocked: SecurityError/);
  assert.match(found.parentDocument, /^blocked: SecurityError/);
  assert.match(found.vaultItems, /^blocked: SecurityError/);
  assert.match(found.parentHost, /^blocked: SecurityError/);
  assert.equal(found.ownHost, 'undefined');
  // Engines may only log the refused top navigation; the page staying put is what counts.
  assert.equal(found.popup, 'null');
  assert.match(found.fetch, /^blocked/);
  for (const key of ['bridgeRead', 'bridgeOpen']) {
    assert.ok(found[key] === 'none' || /^blocked/.test(found[key]) || JSON.parse(found[key]).ok === false, `${key}: ${found[key]}`);
  }
}
