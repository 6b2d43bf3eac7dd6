// Byte/text encodings shared by the envelope, the ids and the fingerprint.

const B64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64_VALUE = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; i++) B64_VALUE[B64_ALPHABET.charCodeAt(i)] = i;

const HEX_DIGITS: string[] = [];
for (let i = 0; i < 256; i++) HEX_DIGITS.push((i < 16 ? '0' : '') + i.toString(16));

const ENCODE_CHUNK = 0x8000;

const encoder = new TextEncoder();
// Not fatal: broken sequences become U+FFFD; a leading BOM is dropped.
const decoder = new TextDecoder('utf-8');

export function utf8Encode(text: string): Uint8Array<ArrayBuffer> {
  return encoder.encode(text);
}

export function utf8Decode(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

type NativeBase64 = Uint8Array & { toBase64?: () => string };

export function bytesToBase64(bytes: Uint8Array): string {
  // The engine's own encoder where there is one: several times faster on a vault-sized ciphertext.
  const native = (bytes as NativeBase64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  // Chunked so String.fromCharCode never gets more arguments than the engine allows.
  let binary = '';
  for (let i = 0; i < bytes.length; i += ENCODE_CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + ENCODE_CHUNK) as unknown as number[]);
  }
  return btoa(binary);
}

function isAsciiWhitespace(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d;
}

/** Forgiving-base64 decode (WHATWG Infra). Returns null on any decoding error. */
export function base64ToBytesOrNull(text: string): Uint8Array<ArrayBuffer> | null {
  let s = text;
  for (let i = 0; i < s.length; i++) {
    if (isAsciiWhitespace(s.charCodeAt(i))) {
      let t = '';
      for (let j = 0; j < s.length; j++) if (!isAsciiWhitespace(s.charCodeAt(j))) t += s[j];
      s = t;
      break;
    }
  }
  if (s.length % 4 === 0) {
    if (s.endsWith('==')) s = s.slice(0, -2);
    else if (s.endsWith('=')) s = s.slice(0, -1);
  }
  if (s.length % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((s.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const v = c < 128 ? B64_VALUE[c] : -1;
    if (v < 0) return null;
    buffer = ((buffer << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (buffer >> bits) & 0xff;
    }
  }
  return out;
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const bytes = base64ToBytesOrNull(text);
  if (!bytes) throw new Error('invalid base64');
  return bytes;
}

export function bytesToHex(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i++) s += HEX_DIGITS[bytes[i]];
  return s;
}

export function isHex(text: unknown): boolean {
  return typeof text === 'string' && text.length > 0 && text.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(text);
}

export function hexToBytes(text: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(text.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16);
  return out;
}
