// The real window lane: Tessary_core under a private Xvfb server with a window
// manager, driven through WebKitGTK's own WebDriver (WebKitWebDriver). Every start
// gets its own temporary folders, a recording system opener and the X clipboard of
// its display; nothing touches the user's folders or display.
//
//   const display = await startDisplay();          // once per test file
//   const app = await startWindow({ display });    // per test; app.page is the page
//   ...
//   await app.stop(); await display.stop();
import { spawn, execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import webdriver from 'selenium-webdriver';
import webdriverHttp from 'selenium-webdriver/http/index.js';
import { BUILD_DIR, SCREENSHOT_DIR, isolatedEnv } from '../e2e/harness.mjs';

const { By, Capabilities, Key, WebDriver } = webdriver;
const run = promisify(execFile);

export const CORE = process.env.TESSARY_CORE ?? join(BUILD_DIR, 'core', 'Tessary_core');
const { version } = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
export const WINDOW_TITLE = `Tessary 砚舟密码本 v${version} · 零知识密码管理与离线研发工作台`;
export const AUTOMATION_TITLE_MARK = '[自动化测试]';
// Room for the largest window size the layout is checked at (1920×1080).
const SCREEN = '1920x1200x24';
const START_TIMEOUT_MS = 60000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function stopChild(child, signal = 'SIGTERM', graceMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  if (await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)])) return;
  child.kill('SIGKILL');
  await exited;
}

/**
 * A private X server on a free display with the openbox window manager (activation,
 * iconify and focus behave as on a desktop). One per test file.
 */
export async function startDisplay() {
  const home = mkdtempSync(join(tmpdir(), 'tessary-x-'));
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let xvfbLog = '';
  xvfb.stderr.on('data', (d) => { xvfbLog += d; });
  const number = await new Promise((resolve, reject) => {
    xvfb.stdio[3].once('data', (d) => resolve(String(d).trim()));
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${xvfbLog.slice(-500)}`)));
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, 'config') };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'),
    20000, 'the window manager');
  const x = (cmd, args) => run(cmd, args, { env, timeout: 15000, maxBuffer: 16 << 20 });
  return {
    display,
    /** The environment of a client of this display (DISPLAY, a scratch HOME). */
    env,
    /** Window ids (hex) of top-level windows whose title contains `text`, with their geometry line. */
    async findWindows(text) {
      const { stdout } = await x('xwininfo', ['-root', '-tree']);
      return stdout.split('\n').filter((l) => l.includes(text)).map((l) => ({ id: l.trim().split(/\s+/)[0], line: l.trim() }));
    },
    /** The window manager's active window id (hex), or null. */
    async activeWindow() {
      const { stdout } = await x('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
      const id = /window id # (0x[0-9a-f]+)/.exec(stdout)?.[1];
      return id && id !== '0x0' ? id : null;
    },
    async isViewable(id) {
      const { stdout } = await x('xwininfo', ['-id', id]);
      return stdout.includes('Map State: IsViewable');
    },
    async stop() {
      await stopChild(wm);
      await stopChild(xvfb);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A stand-in for the desktop's default browser and file manager: GIO finds it
// through the test's own XDG folders and it appends each address to a file.
function installRecordingOpener(root, env) {
  const record = join(root, 'opened.txt');
  const script = join(root, 'record-opener.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'inode/directory'];
  writeFileSync(join(apps, 'tessary-test-opener.desktop'), ['[Desktop Entry]', 'Type=Application', 'Name=Recording opener',
    `Exec=${script} %u`, `MimeType=${types.join(';')};`, 'NoDisplay=true', ''].join('\n'));
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((t) => `${t}=tessary-test-opener.desktop`), ''].join('\n'));
  return record;
}

/** The environment of one app start: isolated folders, the display, no session or accessibility bus. */
export function windowEnv(root, display, extra = {}) {
  const env = isolatedEnv(root, {
    DISPLAY: display,
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    // Otherwise GLib autolaunches daemons that outlive the test.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-session-bus')}`,
    NO_AT_BRIDGE: '1',
    // The page's update check and install ping stay on this machine (nothing listens there).
    TESSARY_OFFICIAL_SYNC_BASE: 'http://127.0.0.1:9',
    ...extra,
  });
  delete env.WAYLAND_DISPLAY;
  delete env.QUINTEL_LAUNCHER_EXE;
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  mkdirSync(env.QUINTEL_EXE_DIR, { recursive: true });
  return env;
}

/**
 * Starts Tessary_core --automation through a fresh WebKitWebDriver and waits for the page.
 * Options: display (from startDisplay), base (temporary folder, created when absent, reused
 * for a restart on the same data), env (extra variables), prepare(exeDir) before the start.
 * Answers { driver, page, env, root, exeDir, dataDir, pid, clipboard…, openedAddresses, stop }.
 */
export async function startWindow({ display, base, env: extra = {}, prepare } = {}) {
  if (!display) throw new Error('startWindow needs a display from startDisplay()');
  const root = base ?? mkdtempSync(join(tmpdir(), 'tessary-window-'));
  const env = windowEnv(root, display.display, extra);
  const exeDir = env.QUINTEL_EXE_DIR;
  if (prepare) await prepare(exeDir);
  const openedFile = installRecordingOpener(root, env);

  const port = await freePort();
  // The driver starts the program with its own environment.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => { driverLog = (driverLog + d).slice(-4000); });
  const server = `http://127.0.0.1:${port}`;
  let driver;
  const children = [];
  const stop = async ({ keep = false } = {}) => {
    if (driver) await driver.quit().catch(() => undefined);
    for (const child of children) await stopChild(child);
    const pids = appPids(driverProcess.pid);
    await stopChild(driverProcess);
    for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
    await waitFor(async () => pids.every((pid) => !existsSync(`/proc/${pid}`) || isZombie(pid)), 5000, 'the program to end').catch(() => undefined);
    // WebKit's helper processes may still be finishing their writes.
    if (!keep && !base) {
      for (let i = 0; i < 5 && existsSync(root); i++) {
        try { rmSync(root, { recursive: true, force: true }); } catch { await sleep(300); }
      }
    }
  };
  try {
    await waitFor(() => fetch(`${server}/status`).then((r) => r.ok), 20000, 'WebKitWebDriver');
    const capabilities = new Capabilities({ 'webkitgtk:browserOptions': { binary: CORE, args: ['--automation'] } });
    driver = await WebDriver.createSession(new webdriverHttp.Executor(new webdriverHttp.HttpClient(server)), capabilities);
    await driver.manage().setTimeouts({ script: 180000, implicit: 0 });
    await waitFor(() => driver.executeScript('return document.readyState === "complete" && !!window.tessaryHost'),
      START_TIMEOUT_MS, 'the page');
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\nWebKitWebDriver: ${driverLog}`);
  }
  const pid = appPids(driverProcess.pid)[0];
  const xEnv = { ...env };
  const xclip = (args, input) => new Promise((resolve) => {
    const child = execFile('xclip', ['-selection', 'clipboard', ...args], { env: xEnv, timeout: 10000, encoding: 'buffer' },
      (error, stdout) => resolve(error ? null : stdout.toString('utf8')));
    if (input !== undefined) child.stdin.end(input); else child.stdin.end();
  });

  return {
    driver, env, root, exeDir, dataDir: join(exeDir, 'Tessary-data'), pid,
    page: windowPage(driver),
    /** The X clipboard's text, null when it offers none. */
    clipboardText: () => xclip(['-o']),
    /** The targets (types) the clipboard offers, [] when it has no owner. */
    clipboardTargets: async () => ((await xclip(['-o', '-t', 'TARGETS'])) ?? '').split('\n').filter(Boolean),
    /** The clipboard's value for one target, null when not offered. */
    clipboardValue: (target) => xclip(['-o', '-t', target]),
    /** Another program copies `text` (xclip keeps serving it until the test ends or another copy). */
    async copyElsewhere(text) {
      const child = spawn('xclip', ['-selection', 'clipboard', '-i', '-quiet'], { env: xEnv, stdio: ['pipe', 'ignore', 'ignore'] });
      child.stdin.end(text);
      children.push(child);
      await waitFor(async () => (await xclip(['-o'])) === text, 10000, 'the other program\'s copy');
    },
    /** Addresses and folders the program handed to the system opener, in order. */
    openedAddresses: () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []),
    /** Starts the program once more, as a user would (no automation), and resolves with its exit. */
    startAgain({ timeoutMs = 30000 } = {}) {
      return new Promise((resolve) => {
        const child = spawn(CORE, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
        children.push(child);
        let output = '';
        child.stdout.on('data', (d) => { output += d; });
        child.stderr.on('data', (d) => { output += d; });
        const timer = setTimeout(() => resolve({ code: 'running', output }), timeoutMs);
        child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code: code ?? signal, output }); });
      });
    },
    async screenshot(name) {
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      writeFileSync(join(SCREENSHOT_DIR, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
    },
    stop,
  };
}

function isZombie(pid) {
  try { return /^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return true; }
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return -1; }
}

/** Pids of processes whose parent is `parent`. */
export function childPids(parent) {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => parentOf(pid) === parent);
}

/** The program's process under the driver (the web and network processes are its children). */
function appPids(driverPid) {
  return childPids(driverPid).filter((pid) => {
    try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('Tessary_core'); } catch { return false; }
  });
}

/** `pid` and all its descendants. */
export function processTree(pid) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const p of all) if (parentOf(p) === tree[i]) tree.push(p);
  return tree;
}

const KEYS = { Backspace: Key.BACK_SPACE, Enter: Key.ENTER, Escape: Key.ESCAPE, Tab: Key.TAB, Control: Key.CONTROL, Shift: Key.SHIFT };

/**
 * The page through WebDriver, shaped like the few playwright Page methods the Chromium
 * lane uses, so a test or benchmark reads the same in both lanes. Input (click, fill,
 * press) goes through the window's real input path.
 */
export function windowPage(driver) {
  const find = (selector) => driver.findElement(By.css(selector));
  const evaluate = async (fn, arg) => {
    const answer = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn})(arguments[0])).then((value) => done({ ok: true, value }),
        (e) => done({ ok: false, error: String(e && e.stack || e) }));`, arg ?? null);
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  };
  const visible = (selector) => evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el || !el.getClientRects().length) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  }, selector);
  const page = {
    evaluate,
    async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
      return waitFor(() => evaluate(fn, arg), timeout, `${String(fn).slice(0, 80)}`);
    },
    async waitForSelector(selector, { state = 'visible', timeout = 30000 } = {}) {
      await waitFor(async () => (await visible(selector)) === (state === 'visible'), timeout, `${selector} ${state}`);
    },
    isVisible: visible,
    async click(selector, { nth = 0 } = {}) {
      const el = nth ? (await driver.findElements(By.css(selector)))[nth] : await find(selector);
      await el.click();
    },
    async fill(selector, text) {
      const el = await find(selector);
      await el.clear();
      if (text) await el.sendKeys(text);
    },
    async check(selector) {
      const el = await find(selector);
      if (!(await el.isSelected())) await el.click();
    },
    /** One key or chord to the focused element, e.g. 'a', 'Backspace', 'Control+L'. */
    async press(key) {
      const parts = key.split('+').map((k) => KEYS[k] ?? k.toLowerCase());
      const actions = driver.actions();
      for (const k of parts.slice(0, -1)) actions.keyDown(k);
      actions.sendKeys(parts.at(-1));
      for (const k of parts.slice(0, -1).reverse()) actions.keyUp(k);
      await actions.perform();
    },
    keyboard: { press: (key) => page.press(key) },
    textContent: (selector) => evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector),
    inputValue: (selector) => evaluate((sel) => document.querySelector(sel)?.value ?? null, selector),
    url: () => driver.getCurrentUrl(),
    reload: () => driver.navigate().refresh(),
    waitForTimeout: sleep,
  };
  return page;
}
