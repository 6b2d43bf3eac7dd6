// Master passphrase generator: unbiased random picks, every class at least four times.
import { randomBytes } from './crypto';

const UPPER = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
const LOWER = 'abcdefghijkmnopqrstuvwxyz';
const DIGITS = '23456789';
const SYMBOLS = '!@#$%^&*-_=+?';
const ALL = UPPER + LOWER + DIGITS + SYMBOLS;

/** Uniform index below max (max <= 256) by rejection sampling over random bytes. */
function randomIndex(max: number): number {
  const limit = 256 - (256 % max);
  for (;;) {
    const bytes = randomBytes(8);
    for (let i = 0; i < bytes.length; i++) if (bytes[i] < limit) return bytes[i] % max;
  }
}

function pick(alphabet: string): string {
  return alphabet[randomIndex(alphabet.length)];
}

export function generateMasterPassphrase(length?: unknown): string {
  let n = Number(length);
  if (!Number.isFinite(n) || n < 16) n = 64;
  n = Math.floor(Math.min(n, 128));
  const chars: string[] = [];
  for (let round = 0; round < 4; round++) chars.push(pick(UPPER), pick(LOWER), pick(DIGITS), pick(SYMBOLS));
  while (chars.length < n) chars.push(pick(ALL));
  for (let j = chars.length - 1; j >= 1; j--) {
    const k = randomIndex(j + 1);
    const t = chars[j];
    chars[j] = chars[k];
    chars[k] = t;
  }
  return chars.join('');
}
