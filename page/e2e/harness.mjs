// Starts the test host on a temporary data folder and a headless Debian
// Chromium driven by playwright-core. Tests never touch the user's folders.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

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
  const child = spawn(WEBHOST, args, { env: isolatedEnv(root, env), stdio: ['ignore', 'pipe', 'inherit'] });
  const firstLine = await new Promise((resolveLine, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once('line', (line) => { rl.close(); resolveLine(line); });
    child.once('exit', (code) => reject(new Error(`tessary-webhost exited early (${code})`)));
  });
  const { url, token } = JSON.parse(firstLine);
  const post = async (path, body) => {
    const r = await fetch(new URL(path, url), {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': token }, body: JSON.stringify(body),
    });
    return r.json();
  };
  const get = async (path) => (await fetch(new URL(path, url), { headers: { 'X-Tessary-Token': token } })).json();
  return {
    url, token, root, exeDir, dataDir: join(exeDir, 'Tessary-data'),
    /** Raw answer {ok, value|error}. */
    call: (cmd, args = {}) => post('/__host/invoke', { cmd, args }),
    /** Value, or throws the error text. */
    async invoke(cmd, args = {}) {
      const reply = await post('/__host/invoke', { cmd, args });
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    },
    windowState: () => get('/__host/window'),
    inputRecord: () => get('/__host/input'),
    desktopRecord: () => get('/__host/desktop'),
    /** The recording clipboard: {text, secret, writes, clears}. */
    clipboardRecord: () => get('/__host/clipboard'),
    /** Another program copies `text`. */
    copyElsewhere: (text) => post('/__host/clipboard', { text }),
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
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
      '--disable-component-update', '--disable-sync'],
  });
}

/** Opens the host's page in a fresh context; page errors fail loudly in the test output. */
export async function openPage(browser, host, { viewport = { width: 1380, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(host.url);
  return { page, context, errors };
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A private Xvfb server on a display number it picks itself, with the openbox
 * window manager (for the active-window and client-list properties). Returns
 * { display, env, activeWindow(), stop() }.
 */
export async function startXServer() {
  const home = mkdtempSync(join(tmpdir(), 'tessary-x-'));
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolveNumber, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolveNumber(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited (${code})`)));
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, 'config') };
  delete env.WAYLAND_DISPLAY;
  delete env.XDG_SESSION_TYPE;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  const rootWindow = (property) => new Promise((resolveValue) => {
    const xprop = spawn('xprop', ['-root', property], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    xprop.stdout.on('data', (chunk) => { out += chunk; });
    xprop.once('close', () => resolveValue(/window id # (0x[0-9a-f]+)/.exec(out)?.[1] ?? null));
  });
  for (let i = 0; !(await rootWindow('_NET_SUPPORTING_WM_CHECK')); i += 1) {
    if (i > 200) throw new Error('openbox did not start');
    await sleep(50);
  }
  const ended = (child) => new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  return {
    display,
    env,
    /** The active window's id as xprop prints it (0x…), or null. */
    activeWindow: () => rootWindow('_NET_ACTIVE_WINDOW'),
    async stop() {
      for (const child of [wm, xvfb]) {
        child.kill('SIGTERM');
        await ended(child);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
