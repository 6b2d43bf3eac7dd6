// Keyed digests (HMAC-SHA-256) of secrets: equal secrets give equal digests,
// and without the key a digest tells nothing about the secret.
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

const utf8 = new TextEncoder();
// 16 bytes keep collisions out of reach for any vault while halving the text.
const DIGEST_BYTES = 16;

function base64Url(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function randomKey(): Uint8Array {
  return globalThis.crypto.getRandomValues(new Uint8Array(32));
}

export function keyToText(key: Uint8Array): string {
  return base64Url(key);
}

/** The key from its text form; null when the text is not a 32-byte key. */
export function keyFromText(text: unknown): Uint8Array | null {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]{43}$/.test(text)) return null;
  const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '=');
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

/** A digest function bound to `key`; the key's pads are computed once. */
export function keyedDigester(key: Uint8Array): (secret: string) => string {
  const base = hmac.create(sha256, key);
  return (secret) => {
    const mac = base.clone().update(utf8.encode(secret)).digest();
    return base64Url(mac.subarray(0, DIGEST_BYTES));
  };
}
