// Test helpers: the built core script, and an independent envelope codec on node's crypto.
import { createCipheriv, createDecipheriv, pbkdf2, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { buildCoreModule } from '../build.mjs';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sharedTestdata = resolve(repoRoot, '..', 'shared', 'testdata');

/**
 * A data set in the shared folder beside the project, or null where it (or one of its
 * `parts`) is absent: a clone on its own has no such folder, and its tests skip.
 */
export function sharedTestdataDir(name, parts = []) {
  const dir = join(sharedTestdata, name);
  return [dir, ...parts.map((p) => join(dir, p))].every((p) => existsSync(p)) ? dir : null;
}

let built;
/** The shipped script text, built once per test file. */
export async function coreSource() {
  built ??= await buildCoreModule();
  return built;
}

/** The shipped script loaded through require(), as the page's global would be. */
export async function loadCore() {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-core-test-'));
  const file = join(dir, 'tessary-core.js');
  writeFileSync(file, await coreSource());
  try {
    return createRequire(import.meta.url)(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pbkdf2Async = promisify(pbkdf2);

/**
 * Envelope writer independent of the core: PBKDF2-HMAC-SHA256 + AES-256-GCM (tag appended).
 * opts: iterations (10000), encoding 'base64' | 'hex' | 'HEX', members to add or override,
 * omit (member names to leave out), plaintext (raw text instead of JSON of value).
 */
export async function nodeEncrypt(value, password, opts = {}) {
  const iterations = opts.iterations ?? 10000;
  const salt = opts.salt ?? randomBytes(16);
  const iv = opts.iv ?? randomBytes(12);
  const key = await pbkdf2Async(Buffer.from(password, 'utf8'), salt, iterations, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const plain = opts.plainBytes ?? Buffer.from(opts.plaintext ?? JSON.stringify(value), 'utf8');
  const data = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  const enc = (b) => {
    if (opts.encoding === 'hex') return b.toString('hex');
    if (opts.encoding === 'HEX') return b.toString('hex').toUpperCase();
    return b.toString('base64');
  };
  const env = {
    format: 'tessary-envelope', version: 1, kdf: 'PBKDF2-HMAC-SHA256', iterations, cipher: 'AES-256-GCM',
    salt: enc(salt), iv: enc(iv), ciphertext: enc(data),
    ...(opts.members ?? {}),
  };
  for (const m of opts.omit ?? []) delete env[m];
  return env;
}

/** Opens a current-form envelope with node's crypto; returns the plaintext text. */
export async function nodeDecryptText(env, password) {
  const salt = Buffer.from(env.salt, 'base64');
  const iv = Buffer.from(env.iv, 'base64');
  const data = Buffer.from(env.ciphertext, 'base64');
  const key = await pbkdf2Async(Buffer.from(password, 'utf8'), salt, env.iterations, 32, 'sha256');
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(data.subarray(data.length - 16));
  return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]).toString('utf8');
}

/** Expects a promise to reject; returns the error. */
export async function rejection(promise) {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  throw new Error('expected a failure, got success');
}
