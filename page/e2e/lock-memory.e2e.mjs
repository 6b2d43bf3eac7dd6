// Locking drops the decrypted vault: after the lock, the page's script heap
// holds no item password, whatever the user had looked at before.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openUnlocked, startHostWithVault } from './harness.mjs';

const MASTER = 'Heap-master-2025';
const STAMP = '2025-01-01T00:00:00.000Z';
// Long and unusual: never part of the page's own code or texts.
const SECRETS = ['Zq7-heap-probe-login-81f2c9', 'Zq7-heap-probe-wifi-4d0e17', 'Zq7-heap-probe-note-b93a55'];
const RECORDS = [
  { id: 'mail', type: 'login', vault: '', title: 'Mail', tags: [], isFavorite: false, updatedAt: STAMP,
    notes: `恢复码 ${SECRETS[2]}`, fields: { url: 'https://mail.example.com', username: 'me@example.com', password: SECRETS[0] } },
  { id: 'wifi', type: 'wireless-router', vault: '', title: 'Home WiFi', tags: [], isFavorite: false, updatedAt: STAMP,
    notes: '', fields: { ssid: 'home', wifi_password: SECRETS[1] } },
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

/** The secrets found among the strings of the page's script heap (after a full collection). */
async function secretsInHeap(page) {
  const cdp = await page.context().newCDPSession(page);
  const chunks = [];
  cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false });
  await cdp.detach();
  const snapshot = chunks.join('');
  return SECRETS.filter((s) => snapshot.includes(s));
}

test('after the lock no item password or note is left in the page', async () => {
  const host = await startHostWithVault(RECORDS, { master: MASTER });
  try {
    const { page, errors } = await openUnlocked(browser, host, MASTER);
    // Look at everything: the detail with the password shown, the editor, a search, the audit.
    await page.click('[data-action="select-item"][data-id="mail"]');
    await page.click('#vault-detail [data-action="edit"]');
    await page.waitForTimeout(300);
    await page.keyboard.press('Escape');
    await page.click('[data-action="select-item"][data-id="wifi"]');
    await page.click('#vault-detail [data-action="edit"]');
    await page.waitForTimeout(300);
    await page.keyboard.press('Escape');
    await page.fill('#vaultSearchInput', 'Mail');
    await page.waitForTimeout(300);
    assert.deepEqual(await secretsInHeap(page), SECRETS, 'while unlocked the page holds them (the search works)');

    await page.click('[data-action="lock-vault"]');
    await page.waitForSelector('#desktop-gate', { state: 'visible' });
    assert.deepEqual(await secretsInHeap(page), []);
    assert.deepEqual(errors, []);
  } finally {
    await host.stop();
  }
});
