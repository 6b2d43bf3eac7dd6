// The toolbar popup: whether the app is reachable, the pairing state and its
// code, and the buttons to pair again or to forget the pairing.
import { readState, TEXTS } from './state';

const statusEl = document.getElementById('status')!;
const codeEl = document.getElementById('pairCode')!;
const pairBtn = document.getElementById('pairAgain') as HTMLButtonElement;
const unpairBtn = document.getElementById('unpair') as HTMLButtonElement;
pairBtn.textContent = TEXTS.pairAgain;
unpairBtn.textContent = TEXTS.unpair;

async function draw(): Promise<void> {
  const state = await readState();
  const pairing = state.pairing;
  codeEl.textContent = pairing?.state === 'pending' ? pairing.code ?? '' : '';
  codeEl.hidden = pairing?.state !== 'pending';
  if (!state.appOnline) statusEl.textContent = TEXTS.offline;
  else if (pairing?.state === 'paired') statusEl.textContent = TEXTS.paired;
  else if (pairing?.state === 'pending') statusEl.textContent = TEXTS.pending;
  else statusEl.textContent = TEXTS.unpaired;
  statusEl.dataset.state = !state.appOnline ? 'offline' : pairing?.state ?? 'unpaired';
  unpairBtn.hidden = pairing?.state !== 'paired';
  pairBtn.hidden = pairing?.state === 'pending';
}

pairBtn.addEventListener('click', async () => {
  await chrome.storage.local.remove('pairing');
  await chrome.storage.local.set({ pairingDeclined: false });
  await chrome.runtime.sendMessage({ type: 'tq-wake' }).catch(() => undefined);
});
unpairBtn.addEventListener('click', async () => {
  await chrome.storage.local.remove('pairing');
  await chrome.storage.local.set({ pairingDeclined: true });
});
chrome.storage.onChanged.addListener(() => void draw());
void draw();
