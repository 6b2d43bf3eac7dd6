// Talking to the app's loopback bridge: pairing (ECDH on P-256, both sides
// derive the key and the six-digit code the user compares), and requests
// signed with the shared key: HMAC-SHA256 over method, target, time and body.
export const DEFAULT_BRIDGE_PORT = 37892;
const KEY_LABEL = 'tessary-bridge-key\n';
const CODE_LABEL = 'tessary-bridge-code\n';

const enc = new TextEncoder();

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

function concat(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The code both sides show for the two public keys (raw points). */
export async function pairingCode(extensionPoint: Uint8Array, hostPoint: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', concat(enc.encode(CODE_LABEL), extensionPoint, hostPoint)));
  const value = ((digest[0] << 24) | (digest[1] << 16) | (digest[2] << 8) | digest[3]) >>> 0;
  return String(value % 1_000_000).padStart(6, '0');
}

export interface PairingStart {
  pairingId: string;
  code: string;
  key: Uint8Array;  // the shared key, used once the app confirms
}

export class BridgeError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

export class BridgeClient {
  private lastTime = 0;

  // extraHeaders: for tools and tests that play the extension from outside a browser.
  constructor(private readonly base: string, private readonly extraHeaders: Record<string, string> = {}) {}

  private async request(method: string, target: string, body: string, headers: Record<string, string> = {}): Promise<unknown> {
    const response = await fetch(this.base + target, {
      method, body: method === 'GET' ? undefined : body, cache: 'no-store', credentials: 'omit',
      headers: { ...this.extraHeaders, ...(method === 'GET' ? {} : { 'Content-Type': 'application/json' }), ...headers },
    });
    if (!response.ok) throw new BridgeError(response.status, `bridge answered ${response.status}`);
    return response.json();
  }

  async startPairing(name: string): Promise<PairingStart> {
    const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const ownPoint = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
    const answer = await this.request('POST', '/api/tq-bridge/pair', JSON.stringify({ publicKey: toBase64(ownPoint), name })) as
      { pairingId?: string; publicKey?: string };
    if (!answer.pairingId || !answer.publicKey) throw new BridgeError(0, 'bad pairing answer');
    const hostPoint = fromBase64(answer.publicKey);
    const hostKey = await crypto.subtle.importKey('raw', concat(hostPoint), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: hostKey }, pair.privateKey, 256);
    const hmac = await crypto.subtle.importKey('raw', shared, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    const key = new Uint8Array(await crypto.subtle.sign('HMAC', hmac, concat(enc.encode(KEY_LABEL), ownPoint, hostPoint)));
    return { pairingId: answer.pairingId, code: await pairingCode(ownPoint, hostPoint), key };
  }

  async pairingState(pairingId: string): Promise<{ state: string; clientId?: string }> {
    return await this.request('GET', `/api/tq-bridge/pair?id=${encodeURIComponent(pairingId)}`, '') as { state: string; clientId?: string };
  }

  /** The headers that sign one request; the time never repeats, so no two signatures are alike. */
  async signatureHeaders(clientId: string, key: Uint8Array, method: string, target: string, body = ''): Promise<Record<string, string>> {
    this.lastTime = Math.max(Date.now(), this.lastTime + 1);
    const time = String(this.lastTime);
    const hmac = await crypto.subtle.importKey('raw', concat(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    const mac = await crypto.subtle.sign('HMAC', hmac, enc.encode(`${method}\n${target}\n${time}\n${body}`));
    return { 'X-Tq-Client': clientId, 'X-Tq-Time': time, 'X-Tq-Signature': hex(mac) };
  }

  async signed(clientId: string, key: Uint8Array, method: string, target: string, body = ''): Promise<unknown> {
    return this.request(method, target, body, await this.signatureHeaders(clientId, key, method, target, body));
  }
}
