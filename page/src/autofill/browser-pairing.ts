// Browsers paired with the app: the confirmation a browser extension's first
// contact raises (with the code the extension shows too), and the list of
// paired browsers in which each can be removed. The host keeps the keys; the
// page only reads the list and passes the user's decisions on.
import { hasHost, invoke } from '../app/host';
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { hideModal, isModalOpen, showModal } from '../util/modals';
import { formatDisplayTime } from '../util/time';
import { showToast } from '../util/toast';
import { BRIDGE_STATUS_POLL_MS } from './bridge-status';
import { PAIRING_TEXTS } from './texts';

export interface PendingPairing {
  id: string;
  name: string;
  code: string;
  requestedAt: number;
}

export interface PairedBrowser {
  id: string;
  name: string;
  pairedAt: number;
  lastSeenAt: number;
}

const MODAL_ID = 'browserPairingModal';

export const pairingState = { pending: [] as PendingPairing[], paired: [] as PairedBrowser[] };
// Requests the user closed the dialog on without deciding: not raised again by themselves.
const setAside = new Set<string>();
let pollTimer: ReturnType<typeof setInterval> | null = null;

export async function readBrowserPairings(): Promise<void> {
  if (!hasHost()) return;
  try {
    const answer = await invoke<{ pending?: PendingPairing[]; paired?: PairedBrowser[] }>('list_browser_pairings');
    pairingState.pending = answer?.pending ?? [];
    pairingState.paired = answer?.paired ?? [];
  } catch (err) {
    console.error(err);
    return;
  }
  const modal = byId(MODAL_ID);
  if (modal && isModalOpen(modal)) redrawPairings();
  else if (pairingState.pending.some((p) => !setAside.has(p.id))) openBrowserPairingsModal();
}

function codeText(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

function pendingMarkup(p: PendingPairing): string {
  return `<div class="rounded-xl border border-blue-500/40 theme-accent-soft p-3" data-pending-id="${escapeHtml(p.id)}">
    <div class="text-xs font-semibold theme-text">${escapeHtml(PAIRING_TEXTS.requestFrom(p.name))}</div>
    <div class="pairing-code my-2 text-center font-mono text-2xl font-bold tracking-widest text-blue-600 dark:text-blue-400">${escapeHtml(codeText(p.code))}</div>
    <div class="text-[11px] theme-text-muted">${escapeHtml(PAIRING_TEXTS.compareCode)}</div>
    <div class="mt-2 flex justify-end gap-2">
      <button type="button" data-pair-action="refuse" data-id="${escapeHtml(p.id)}" class="px-3 py-1 rounded-lg theme-subtle theme-subtle-hover text-xs">${escapeHtml(PAIRING_TEXTS.refuse)}</button>
      <button type="button" data-pair-action="accept" data-id="${escapeHtml(p.id)}" class="px-3 py-1 rounded-lg bg-blue-600 hover:bg-blue-700 text-white text-xs font-semibold">${escapeHtml(PAIRING_TEXTS.accept)}</button>
    </div></div>`;
}

function pairedMarkup(b: PairedBrowser): string {
  const seen = b.lastSeenAt ? PAIRING_TEXTS.lastSeen(formatDisplayTime(new Date(b.lastSeenAt))) : PAIRING_TEXTS.notSeen;
  return `<div class="paired-browser flex items-center gap-3 px-3 py-2 rounded-xl theme-subtle" data-paired-id="${escapeHtml(b.id)}">
    <span class="flex-1 min-w-0"><span class="block text-xs font-semibold theme-text truncate">${escapeHtml(b.name)}</span>
      <span class="block text-[11px] theme-text-muted">${escapeHtml(PAIRING_TEXTS.pairedAt(formatDisplayTime(new Date(b.pairedAt))))} · ${escapeHtml(seen)}</span></span>
    <button type="button" data-pair-action="remove" data-id="${escapeHtml(b.id)}" class="shrink-0 px-2 py-1 rounded-lg text-xs text-rose-600 hover:bg-rose-500/10">${escapeHtml(PAIRING_TEXTS.remove)}</button></div>`;
}

function bodyMarkup(): string {
  const pending = pairingState.pending.map(pendingMarkup).join('');
  const paired = pairingState.paired.length
    ? pairingState.paired.map(pairedMarkup).join('')
    : `<div class="text-[11px] theme-text-muted px-1">${escapeHtml(PAIRING_TEXTS.none)}</div>`;
  return `${pending ? `<div class="space-y-2 mb-3">${pending}</div>` : ''}
    <div class="text-[11px] font-semibold theme-text-secondary mb-1.5">${escapeHtml(PAIRING_TEXTS.pairedHeading)}</div>
    <div class="space-y-1.5">${paired}</div>`;
}

function markup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:390" data-pair-action="backdrop">
  <div class="theme-modal theme-text w-[440px] max-w-[94vw] max-h-[92vh] overflow-y-auto rounded-2xl border theme-border shadow-2xl p-5" role="dialog" aria-modal="true" aria-labelledby="browserPairingTitle">
    <div class="flex items-start gap-3 mb-3">
      <span class="w-9 h-9 rounded-lg bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 flex items-center justify-center shrink-0">${iconHtml('puzzle', 'w-4 h-4')}</span>
      <div class="flex-1"><h3 id="browserPairingTitle" class="font-bold text-sm">${escapeHtml(PAIRING_TEXTS.title)}</h3>
        <p class="text-[11px] theme-text-muted">${escapeHtml(PAIRING_TEXTS.subtitle)}</p></div>
      <button type="button" data-pair-action="close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div id="browserPairingBody"></div>
  </div></div>`;
}

function redrawPairings(): void {
  const body = byId('browserPairingBody');
  if (body) body.innerHTML = bodyMarkup();
}

export function openBrowserPairingsModal(): void {
  const modal = ensureModalRoot(MODAL_ID, markup, { click: onClick });
  redrawPairings();
  if (!isModalOpen(modal)) showModal(modal, closeBrowserPairingsModal);
}

export function closeBrowserPairingsModal(): void {
  for (const p of pairingState.pending) setAside.add(p.id);
  hideModal(byId(MODAL_ID));
}

async function decide(id: string, accept: boolean): Promise<void> {
  try {
    await invoke('confirm_browser_pairing', { id, accept });
    showToast(accept ? PAIRING_TEXTS.accepted : PAIRING_TEXTS.refused);
  } catch (err) {
    showToast(`⚠️ ${err instanceof Error ? err.message : String(err)}`);
  }
  setAside.add(id);
  await readBrowserPairings();
}

async function remove(id: string): Promise<void> {
  try {
    await invoke('remove_browser_pairing', { id });
    showToast(PAIRING_TEXTS.removed);
  } catch (err) {
    showToast(`⚠️ ${err instanceof Error ? err.message : String(err)}`);
  }
  await readBrowserPairings();
}

function onClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-pair-action]');
  if (!el) return;
  const id = el.dataset.id ?? '';
  switch (el.dataset.pairAction) {
    case 'backdrop':
      if (target === el) closeBrowserPairingsModal();
      break;
    case 'close': closeBrowserPairingsModal(); break;
    case 'accept': void decide(id, true); break;
    case 'refuse': void decide(id, false); break;
    case 'remove': void remove(id); break;
  }
}

/** Opens the list (reading it first) from the settings entry. */
export async function showBrowserPairings(): Promise<void> {
  await readBrowserPairings();
  openBrowserPairingsModal();
}

/** Watches for pairing requests while the page is visible, at the pace of the extension status. */
export function startBrowserPairingMonitor(): void {
  if (!hasHost()) return;
  void readBrowserPairings();
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = setInterval(() => {
    if (document.visibilityState !== 'hidden') void readBrowserPairings();
  }, BRIDGE_STATUS_POLL_MS);
}
