// One-time codes (RFC 6238: HMAC-SHA1, 30-second step, six digits) and the
// detail pane's live code widget.

import { cleanTotpKeyText } from '../vault/model';

export { cleanTotpKeyText };
export const TOTP_PERIOD = 30;
const BASE32_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
export const TOTP_INVALID_TEXT = '密钥格式无效';

/** Lenient Base32: drops anything outside the alphabet; leftover bits are dropped. */
export function base32ToBytes(base32: string): Uint8Array<ArrayBuffer> {
  const clean = String(base32 ?? '').replace(/=+$/, '').replace(/[^A-Za-z2-7]/g, '').toUpperCase();
  const out = new Uint8Array(Math.floor((clean.length * 5) / 8));
  let bits = 0;
  let acc = 0;
  let idx = 0;
  for (const ch of clean) {
    acc = ((acc << 5) | BASE32_ALPHABET.indexOf(ch)) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[idx++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

export interface TotpResult { code: string; remaining: number }

/** Code at `nowMs` (default: the clock), or null for an unusable key. */
export async function computeTotpCode(secret: unknown, nowMs: number = Date.now()): Promise<TotpResult | null> {
  const key = cleanTotpKeyText(secret);
  if (!key) return null;
  const keyBytes = base32ToBytes(key);
  if (!keyBytes.length) return null;
  const t = Math.floor(nowMs / 1000);
  const counter = Math.floor(t / TOTP_PERIOD);
  const remaining = TOTP_PERIOD - (t % TOTP_PERIOD);
  try {
    const msg = new Uint8Array(8);
    // Counter fits in 53 bits; write it big-endian as high and low 32-bit halves.
    const view = new DataView(msg.buffer);
    view.setUint32(0, Math.floor(counter / 0x1_0000_0000));
    view.setUint32(4, counter >>> 0);
    const subtle = globalThis.crypto.subtle;
    const hmacKey = await subtle.importKey('raw', keyBytes, { name: 'HMAC', hash: 'SHA-1' }, false, ['sign']);
    const mac = new Uint8Array(await subtle.sign('HMAC', hmacKey, msg));
    const offset = mac[mac.length - 1] & 0x0f;
    const value = ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
    return { code: String(value % 1_000_000).padStart(6, '0'), remaining };
  } catch {
    return null;
  }
}

/** "123456" → "123 456" for the widget. */
export function formatTotpDisplay(code: string): string {
  return `${code.slice(0, 3)} ${code.slice(3)}`;
}

export function totpProgressPercent(remaining: number): number {
  return Math.round((remaining / TOTP_PERIOD) * 100);
}

// ---- Detail pane widget ----

const CODE_EL = 'detailTotpCodeVal';
const REM_EL = 'detailTotpRemVal';
const BAR_EL = 'detailTotpProgressBar';

let refreshSerial = 0;

/** Updates the widget drawn by the detail pane; does nothing when none is shown. */
export async function refreshActiveDetailTotp(): Promise<void> {
  if (typeof document === 'undefined') return;
  const codeEl = document.getElementById(CODE_EL);
  if (!codeEl) return;
  const secret = codeEl.getAttribute('data-secret') ?? '';
  const serial = ++refreshSerial;
  const result = await computeTotpCode(secret);
  // A newer refresh (or a redraw for another item) may have finished first.
  if (serial !== refreshSerial || !codeEl.isConnected || codeEl.getAttribute('data-secret') !== secret) return;
  if (!result) {
    codeEl.textContent = TOTP_INVALID_TEXT;
    codeEl.dataset.rawCode = '';
    return;
  }
  codeEl.textContent = formatTotpDisplay(result.code);
  codeEl.dataset.rawCode = result.code;
  const remEl = document.getElementById(REM_EL);
  if (remEl) remEl.textContent = `${result.remaining}s`;
  const bar = document.getElementById(BAR_EL);
  if (bar) {
    bar.style.width = `${totpProgressPercent(result.remaining)}%`;
    const urgent = result.remaining <= 5;
    bar.classList.toggle('bg-rose-500', urgent);
    bar.classList.toggle('bg-emerald-500', !urgent);
  }
}

let desktopTotpTimer: ReturnType<typeof setInterval> | null = null;

/** One page-wide ticker; `isActive` tells whether the vault view is showing. */
export function startDesktopTotpTimer(isActive: () => boolean = () => true): void {
  if (desktopTotpTimer !== null) return;
  desktopTotpTimer = setInterval(() => {
    if (isActive()) void refreshActiveDetailTotp();
  }, 1000);
}
