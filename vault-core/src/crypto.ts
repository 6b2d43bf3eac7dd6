// The one cryptographic service the core relies on: Web Crypto.

export const MSG_NO_WEBCRYPTO = '当前环境不支持 WebCrypto';

interface CryptoLike {
  getRandomValues<T extends ArrayBufferView>(array: T): T;
  subtle: SubtleCrypto;
}

export function cryptoService(): CryptoLike {
  const c = (globalThis as { crypto?: Partial<CryptoLike> }).crypto;
  if (!c || typeof c.getRandomValues !== 'function' || !c.subtle
    || typeof c.subtle.importKey !== 'function' || typeof c.subtle.deriveKey !== 'function'
    || typeof c.subtle.encrypt !== 'function' || typeof c.subtle.decrypt !== 'function') {
    throw new Error(MSG_NO_WEBCRYPTO);
  }
  return c as CryptoLike;
}

export function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(n);
  cryptoService().getRandomValues(out);
  return out;
}

export async function sha256(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array> {
  const subtle = cryptoService().subtle;
  if (typeof subtle.digest !== 'function') throw new Error(MSG_NO_WEBCRYPTO);
  return new Uint8Array(await subtle.digest('SHA-256', bytes));
}
