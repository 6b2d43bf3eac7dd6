// Starts the test host on a temporary data folder and a headless Debian
// Chromium driven by playwright-core. Tests never touch the user's folders.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { loadTessaryCore } from '../tests/core-loader.mjs';
import { importTs } from '../tests/ts-import.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.TESSARY_BUILD_DIR ?? join(ROOT, 'build');
export const WEBHOST = join(BUILD_DIR, 'core', 'tessary-webhost');
export const SCREENSHOT_DIR = join(ROOT, 'test-output', 'screenshots');

// Environment that keeps the host inside one temporary folder.
export function isolatedEnv(base, extra = {}) {
  const home = join(base, 'home');
  for (const d of ['home', 'xdg-data', 'xdg-config', 'xdg-cache']) mkdirSync(join(base, d), { recursive: true });
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(base, 'xdg-data'),
    XDG_CONFIG_HOME: join(base, 'xdg-config'),
    XDG_CACHE_HOME: join(base, 'xdg-cache'),
    QUINTEL_EXE_DIR: join(base, 'exe'),
    // The extension bridge on a free port of its own, never the user's.
    TESSARY_BRIDGE_PORT: '0',
    ...extra,
  };
}

/**
 * Starts tessary-webhost. Options: base (temporary folder, created when absent),
 * env (extra variables), args (extra command-line arguments), prepare(exeDir) run
 * before the start (e.g. to place files).
 */
export async function startHost({ base, env = {}, args = [], prepare } = {}) {
  const root = base ?? mkdtempSync(join(tmpdir(), 'tessary-e2e-'));
  const exeDir = join(root, 'exe');
  mkdirSync(exeDir, { recursive: true });
  if (prepare) await prepare(exeDir);
  // The harness's browsers run without a GPU (launchBrowser), and the page is told so.
  const hostArgs = args.includes('--paint') ? args : [...args, '--paint', 'software'];
  const child = spawn(WEBHOST, hostArgs, { env: isolatedEnv(root, env), stdio: ['ignore', 'pipe', 'inherit'] });
  const firstLine = await new Promise((resolveLine, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once('line', (line) => { rl.close(); resolveLine(line); });
    child.once('exit', (code) => reject(new Error(`tessary-webhost exited early (${code})`)));
  });
  // `login` carries the token once; the host answers with a cookie for the browser.
  const { url, token, login, bridgeUrl } = JSON.parse(firstLine);
  const post = async (path, body) => {
    const r = await fetch(new URL(path, url), {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': token }, body: JSON.stringify(body),
    });
    return r.json();
  };
  const get = async (path) => (await fetch(new URL(path, url), { headers: { 'X-Tessary-Token': token } })).json();
  return {
    url, token, login, root, exeDir, dataDir: join(exeDir, 'Tessary-data'),
    /** Where the extension bridge listens (http://127.0.0.1:PORT), or null. */
    bridgeUrl,
    /** Raw answer {ok, value|error}. */
    call: (cmd, args = {}) => post('/__host/invoke', { cmd, args }),
    /** Value, or throws the error text. */
    async invoke(cmd, args = {}) {
      const reply = await post('/__host/invoke', { cmd, args });
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    },
    windowState: () => get('/__host/window'),
    /** Makes the host send a declared event to its page, as a platform source would. */
    emitEvent: (event, data = null) => post('/__host/emit-event', { event, data }),
    inputRecord: () => get('/__host/input'),
    desktopRecord: () => get('/__host/desktop'),
    /** The recording clipboard: {text, secret, writes, clears}. */
    clipboardRecord: () => get('/__host/clipboard'),
    /** Another program copies `text`. */
    copyElsewhere: (text) => post('/__host/clipboard', { text }),
    async stop({ keep = false } = {}) {
      // A host ended by the signal has no exit code; waiting for its exit again would never end.
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      if (!keep && !base) rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // Tests stay on this machine: the page's update check and install ping reach the
      // compiled-in official server unless a test points them at a local one.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
  });
}

/**
 * A test host whose data folder holds `records` (flat document records) encrypted
 * under `master`; `extras` go into the document as they are.
 */
export async function startHostWithVault(records, { master, extras = {}, env, args } = {}) {
  const core = await loadTessaryCore();
  return startHost({
    env,
    args,
    prepare: async (exeDir) => {
      const envelope = await core.encryptJson(core.createVaultDocument(records, [], extras), master);
      mkdirSync(join(exeDir, 'Tessary-data'), { recursive: true });
      writeFileSync(join(exeDir, 'Tessary-data', 'vault_items.json'), JSON.stringify(envelope));
    },
  });
}

/** Opens the host's page and unlocks (or sets up, for a fresh folder) the vault with `master`. */
export async function openUnlocked(browser, host, master, options = {}) {
  const opened = await openPage(browser, host, options);
  // A large vault on a busy machine takes a while to decrypt and draw.
  await unlockVault(opened.page, master, { timeout: 120000 });
  return opened;
}

/**
 * Opens the host's page in a fresh context; page errors fail loudly in the test output.
 * `clock`: the page's timers run on a clock the test can move forward (page.clock);
 * 'paused': none runs until the test moves it.
 */
export async function openPage(browser, host, { viewport = { width: 1380, height: 900 }, locale, clock = false } = {}) {
  const context = await browser.newContext({ viewport, ...(locale ? { locale } : {}) });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock) await page.clock.install();
  if (clock === 'paused') await page.clock.pauseAt(new Date(Date.now() + 1000));
  await page.goto(host.login);
  return { page, context, errors };
}

/**
 * The document of an encrypted vault file, opened with `password`. A file that does not
 * open is kept in test-output/failures (unless `keep` is false: a failure the test expects),
 * so a rare failure leaves the file behind to look at.
 */
export async function openVaultFile(core, file, password, { keep = true } = {}) {
  const text = readFileSync(file, 'utf8');
  try {
    return core.readVaultDocument(await core.decryptJson(JSON.parse(text), password));
  } catch (err) {
    if (!keep) throw err;
    const dir = join(ROOT, 'test-output', 'failures');
    mkdirSync(dir, { recursive: true });
    const kept = join(dir, `${Date.now()}-${basename(file)}`);
    writeFileSync(kept, text);
    throw new Error(`${file} (${text.length} characters) does not open: ${err.message}; kept as ${kept}`, { cause: err });
  }
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
}

/**
 * A private D-Bus daemon; tests point both DBUS_SESSION_BUS_ADDRESS and
 * DBUS_SYSTEM_BUS_ADDRESS at it. emit(path, "interface.Member", value) sends a
 * signal with one argument, as a screen saver or the login manager would.
 */
export async function startPrivateBus() {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-bus-'));
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:dir=${dir}`],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: daemon.stdout }).once('line', resolve);
    daemon.once('error', reject);
    daemon.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code})`)));
  });
  return {
    address,
    emit: (path, signal, value) => new Promise((resolve, reject) => {
      const gdbus = spawn('gdbus', ['emit', '--session', '--object-path', path, '--signal', signal, value],
        { stdio: 'inherit', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
      gdbus.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`gdbus emit: ${code}`))));
    }),
    async stop() {
      if (daemon.exitCode === null && daemon.signalCode === null) {
        const exited = new Promise((r) => daemon.once('exit', r));
        daemon.kill();
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Sets up or unlocks the vault in the overlay with this master password. */
export async function unlockVault(page, password, { timeout = 30000 } = {}) {
  await page.waitForSelector('#gate-pass', { state: 'visible' });
  await page.fill('#gate-pass', password);
  if (await page.isVisible('#gate-confirm')) await page.fill('#gate-confirm', password);
  await page.click('#gate-submit');
  await page.waitForSelector('#desktop-gate', { state: 'hidden', timeout });
}

/** Collects every toast text in window.__toasts, also those replaced within the same task (each is a new text node). */
export async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.id !== 'app-toast' && r.target.parentElement?.id !== 'app-toast') continue;
        for (const n of r.addedNodes) if (n.nodeType === Node.TEXT_NODE && n.data) window.__toasts.push(n.data);
      }
    }).observe(document.body, { subtree: true, childList: true });
  });
}

/**
 * Plays a browser extension paired with the host, as the user would pair it:
 * it asks through the bridge, the user confirms the request whose code matches.
 * sign(method, target, body) gives the headers of one signed request.
 */
export async function pairExtension(host, origin = 'chrome-extension://abcdefghijklmnopabcdefghijklmnop') {
  const { BridgeClient } = await importTs('extension/src/bridge-client.ts');
  const client = new BridgeClient(host.bridgeUrl, { Origin: origin });
  const started = await client.startPairing('Test extension');
  const { pending } = await host.invoke('list_browser_pairings');
  const request = pending.find((p) => p.code === started.code);
  if (!request) throw new Error('no pairing request with the extension\'s code');
  await host.invoke('confirm_browser_pairing', { id: request.id });
  const { clientId } = await client.pairingState(started.pairingId);
  return { clientId, sign: (method, target, body = '') => client.signatureHeaders(clientId, started.key, method, target, body) };
}
