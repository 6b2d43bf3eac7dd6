// Encrypted envelope: PBKDF2-HMAC-SHA256 key derivation and AES-256-GCM around any JSON value.
import { cryptoService } from './crypto';
import { randomBytes } from './crypto';
import { base64ToBytesOrNull, bytesToBase64, hexToBytes, isHex, utf8Decode, utf8Encode } from './encoding';

export const ENVELOPE_FORMAT = 'tessary-envelope';
export const ENVELOPE_VERSION = 1;
export const KDF_ITERATIONS = 600000;
const MIN_ITERATIONS = 10000;
const MAX_ITERATIONS = 5000000;
const KDF_NAME = 'PBKDF2-HMAC-SHA256';
const CIPHER_NAME = 'AES-256-GCM';

const MSG_NO_PASSWORD = '缺少加密口令';
const MSG_NOT_JSON = '密文信封不是合法的 JSON';
const MSG_MISSING_FIELDS = '密文信封缺少必要字段';
const MSG_ITERATIONS = '密文信封的迭代次数超出允许范围';
const MSG_BAD_ENCODING = '密文信封编码损坏';

export interface Envelope {
  format: string;
  version: number;
  kdf: string;
  iterations: number;
  cipher: string;
  salt: string;
  iv: string;
  ciphertext: string;
}

export function isEnvelope(obj: unknown): boolean {
  if (obj === null || typeof obj !== 'object' || Array.isArray(obj)) return false;
  const o = obj as Record<string, unknown>;
  return typeof o.ciphertext === 'string' && typeof o.iv === 'string' && typeof o.salt === 'string';
}

function iterationCount(raw: unknown): number {
  let n: number;
  switch (typeof raw) {
    case 'number': n = raw; break;
    case 'string': n = raw === '' ? 0 : Number(raw); break;
    case 'boolean': n = raw ? 1 : 0; break;
    default: n = raw === null ? 0 : NaN; // absent member and objects fall back below
  }
  return Number.isInteger(n) ? n : KDF_ITERATIONS;
}

async function deriveAesKey(password: string, salt: Uint8Array<ArrayBuffer>, iterations: number, usage: KeyUsage): Promise<CryptoKey> {
  const subtle = cryptoService().subtle;
  const base = await subtle.importKey('raw', utf8Encode(password), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    [usage],
  );
}

export function encryptJson(value: unknown, password: string): Promise<Envelope> {
  return encryptJsonText(() => JSON.stringify(value) ?? 'null', password);
}

/**
 * The envelope of a value given as its JSON text (or a function making it, called while
 * the key is derived): for a caller that keeps the text of most of a large value already.
 */
export async function encryptJsonText(text: string | (() => string), password: string): Promise<Envelope> {
  if (password === undefined || password === null || password === '') throw new Error(MSG_NO_PASSWORD);
  const subtle = cryptoService().subtle;
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const base = await subtle.importKey('raw', utf8Encode(String(password)), 'PBKDF2', false, ['deriveKey']);
  // The derivation runs off the main thread; the caller's next task and the text of the
  // value are done meanwhile instead of after it.
  const deriving = subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: KDF_ITERATIONS },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  deriving.catch(() => undefined); // awaited below; never an unhandled rejection meanwhile
  await nextTask();
  const plain = utf8Encode(typeof text === 'function' ? text() : text);
  const key = await deriving;
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, plain));
  return {
    format: ENVELOPE_FORMAT,
    version: ENVELOPE_VERSION,
    kdf: KDF_NAME,
    iterations: KDF_ITERATIONS,
    cipher: CIPHER_NAME,
    salt: bytesToBase64(salt),
    iv: bytesToBase64(iv),
    ciphertext: bytesToBase64(sealed),
  };
}

// A posted message, not a timer: timers of a hidden window are throttled to seconds.
function nextTask(): Promise<void> {
  if (typeof MessageChannel !== 'function') {
    return new Promise((resolve) => (typeof setTimeout === 'function' ? setTimeout(resolve, 0) : resolve()));
  }
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export async function decryptJson(envelope: unknown, password: string): Promise<unknown> {
  let env = envelope;
  if (typeof env === 'string') {
    try {
      env = JSON.parse(env);
    } catch {
      throw new Error(MSG_NOT_JSON);
    }
  }
  if (!isEnvelope(env)) throw new Error(MSG_MISSING_FIELDS);
  const e = env as Record<string, unknown> & { salt: string; iv: string; ciphertext: string };
  const iterations = iterationCount(e.iterations);
  if (iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) throw new Error(MSG_ITERATIONS);

  let salt: Uint8Array<ArrayBuffer> | null;
  let iv: Uint8Array<ArrayBuffer> | null;
  let data: Uint8Array<ArrayBuffer> | null;
  if (e.format !== ENVELOPE_FORMAT && isHex(e.salt) && isHex(e.iv) && isHex(e.ciphertext)) {
    salt = hexToBytes(e.salt);
    iv = hexToBytes(e.iv);
    data = hexToBytes(e.ciphertext);
  } else {
    salt = base64ToBytesOrNull(e.salt);
    iv = base64ToBytesOrNull(e.iv);
    data = base64ToBytesOrNull(e.ciphertext);
    if (!salt || !iv || !data) throw new Error(MSG_BAD_ENCODING);
  }

  const pw = password === undefined || password === null ? '' : String(password);
  const key = await deriveAesKey(pw, salt, iterations, 'decrypt');
  const plain = await cryptoService().subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, data);
  return JSON.parse(utf8Decode(new Uint8Array(plain)));
}
