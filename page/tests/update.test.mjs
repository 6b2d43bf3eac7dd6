import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

// A web storage for the rules that read and write settings.
const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};

const u = await importTs('page/src/update/update-rules.ts');

test('version order: numeric pieces, lenient reading, pre-releases before their release', () => {
  const cases = [
    // [a, b, compare(a, b)]
    ['2.5.10', '2.5.9', 1],
    ['v2.6.0', '2.5.18', 1],
    ['V2.5.18', '2.5.18', 0],
    [' 2.5.18 ', '2.5.18', 0],
    ['2.5', '2.5.18', -1],
    ['2.5', '2.5.0', 0],
    ['3', '2.99.99', 1],
    ['2.5.18-beta', '2.5.18', -1],
    ['2.6.0-beta', '2.5.18', 1],
    ['2.6.0-beta.2', '2.6.0-beta.10', -1],
    ['2.6.0-alpha', '2.6.0-beta', -1],
    ['2.6.0-1', '2.6.0-alpha', -1],
    ['2.6.0-beta', '2.6.0-beta.1', -1],
    ['2.5.18+build.7', '2.5.18', 0],
    ['2.x.1', '2.0.1', 0],
    ['', '0.0.0', 0],
    ['garbage', '0.0.1', -1],
    ['10.0.0', '9.9.9', 1],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(u.compareTqVersions(a, b), want, `${a} vs ${b}`);
    assert.equal(u.compareTqVersions(b, a), 0 - want || 0, `${b} vs ${a}`);
    assert.equal(u.isTqVersionNewer(a, b), want > 0, `${a} newer than ${b}`);
  }
  assert.deepEqual(u.parseTqSemver('v2.6.0-rc.1+sha'), { major: 2, minor: 6, patch: 0, pre: ['rc', '1'] });
});

test('reading the feed: version source, drafts and pre-releases, assets by channel, unsafe addresses', () => {
  const assets = [
    { name: 'notes.txt', browser_download_url: 'https://dl.example/notes.txt', size: 5 },
    { name: 'app-2.6.0-windows.exe', browser_download_url: 'https://dl.example/w.exe', size: 100 },
    { name: 'App-2.6.0-Setup.EXE', browser_download_url: 'https://dl.example/s.exe', size: 200 },
  ];
  const feed = { tag_name: 'v2.6.0', version: '9.9.9', body: '说明', published_at: '2026-12-01T00:00:00Z', html_url: 'https://rel.example/2.6.0', assets };
  const portable = u.readUpdateFeed(feed, 'portable');
  assert.deepEqual(portable, {
    currentVersion: '2.5.18', latestVersion: '2.6.0', hasUpdate: true, notes: '说明', publishedAt: '2026-12-01T00:00:00Z',
    releaseUrl: 'https://rel.example/2.6.0', assetUrl: 'https://dl.example/w.exe', assetName: 'app-2.6.0-windows.exe', assetSize: 100,
  });
  assert.equal(u.readUpdateFeed(feed, 'setup').assetName, 'App-2.6.0-Setup.EXE');
  assert.equal(u.pickTessaryUpdateAsset([{ name: 'x.exe', browser_download_url: 'https://a/x.exe' }], 'setup').name, 'x.exe');
  assert.equal(u.pickTessaryUpdateAsset([assets[0]], 'setup'), null);

  const cases = [
    [{ version: '2.6.0' }, true, '2.6.0'],
    [{ tag_name: '', version: 'v2.6.0' }, true, '2.6.0'],
    [{ tag_name: 'v2.6.0', prerelease: true }, false, '2.6.0'],
    [{ tag_name: 'v2.6.0', draft: true }, false, '2.6.0'],
    [{ tag_name: 'v2.5.18-beta' }, false, '2.5.18-beta'],
    [{ tag_name: '2.5.18' }, false, '2.5.18'],
    [{ tag_name: '2.5' }, false, '2.5'],
    [{}, false, '2.5.18'],
    [{ tag_name: 42 }, false, '2.5.18'],
    [{ tag_name: '<img src=x onerror=alert(1)>' }, false, '2.5.18'],
  ];
  for (const [f, hasUpdate, latest] of cases) {
    const info = u.readUpdateFeed(f, 'portable');
    assert.equal(info.hasUpdate, hasUpdate, JSON.stringify(f));
    assert.equal(info.latestVersion, latest, JSON.stringify(f));
    assert.equal(info.releaseUrl, u.TQ_RELEASES_PAGE);
  }
  for (const bad of [null, [], 'text', 3]) assert.equal(u.readUpdateFeed(bad, 'portable'), null);

  // Addresses from the feed open in the browser only when they are web addresses.
  const hostile = u.readUpdateFeed({ tag_name: '2.6.0', html_url: 'javascript:alert(1)',
    assets: [{ name: 'a-setup.exe', browser_download_url: 'file:///etc/passwd' }] }, 'setup');
  assert.equal(hostile.assetUrl, '');
  assert.equal(hostile.releaseUrl, u.TQ_RELEASES_PAGE);
  assert.equal(u.downloadAddress(hostile), u.TQ_RELEASES_PAGE);
  assert.equal(u.downloadAddress({ assetUrl: '', releaseUrl: 'https://rel.example/x' }), 'https://rel.example/x');
  assert.equal(u.downloadAddress(portable), 'https://dl.example/w.exe');
});

test('daily rules at UTC day boundaries: the check interval and the ping', () => {
  const midnight = Date.UTC(2026, 11, 14); // 2026-12-14T00:00:00Z
  assert.equal(u.utcDay(midnight - 1), '2026-12-13');
  assert.equal(u.utcDay(midnight), '2026-12-14');

  const day = u.TQ_UPDATE_INTERVAL_MS;
  const checks = [
    // [now, enabled, stored last check, due]
    [midnight, true, null, true],
    [midnight, true, 'not a number', true],
    [midnight, true, String(midnight - day + 1), false],
    [midnight, true, String(midnight - day), true],
    [midnight, false, null, false],
    [midnight, true, String(midnight + 5 * day), true], // a clock set back must not hold checks off
  ];
  for (const [now, enabled, last, due] of checks) assert.equal(u.isAutoCheckDue(now, enabled, last), due, `${enabled} ${last}`);

  const pings = [
    // [now, version, stored day, stored version, due]
    [midnight - 1, '2.5.18', '2026-12-13', '2.5.18', false],
    [midnight, '2.5.18', '2026-12-13', '2.5.18', true],
    [midnight + 1000, '2.5.19', '2026-12-14', '2.5.18', true],
    [midnight + 1000, '2.5.18', null, null, true],
  ];
  for (const [now, version, lastDay, lastVersion, due] of pings) {
    assert.equal(u.isPingDue(now, version, lastDay, lastVersion), due, `${u.utcDay(now)} ${version} after ${lastDay} ${lastVersion}`);
  }
});

test('skip rule: an automatic check hides the skipped version only; a manual check shows it', () => {
  const info = (v) => u.readUpdateFeed({ tag_name: v }, 'portable');
  const cases = [
    // [feed version, manual, skipped, card]
    ['2.6.0', false, '2.6.0', false],
    ['v2.6.0', false, '2.6.0', false],
    ['2.6.1', false, '2.6.0', true],
    ['2.6.0', true, '2.6.0', true],
    ['2.6.0', false, null, true],
    ['2.5.18', true, null, false],
  ];
  for (const [v, manual, skipped, card] of cases) assert.equal(u.shouldShowUpdateCard(info(v), manual, skipped), card, `${v} ${manual} ${skipped}`);
});

test('switches read "0" as off and anything else as on', () => {
  store.clear();
  assert.equal(u.isTessaryTelemetryEnabled(), true);
  assert.equal(u.isTessaryAutoUpdateEnabled(), true);
  u.setTelemetryEnabled(false);
  u.setAutoUpdateEnabled(false);
  assert.equal(store.get('tessary_telemetry_enabled'), '0');
  assert.equal(u.isTessaryTelemetryEnabled(), false);
  assert.equal(u.isTessaryAutoUpdateEnabled(), false);
  store.set('tessary_telemetry_enabled', 'yes');
  assert.equal(u.isTessaryTelemetryEnabled(), true);
});

test('install id: reused when 32 hex digits, replaced otherwise; the ping body carries nothing more', async () => {
  store.clear();
  const first = await u.getOrCreateAnonInstallId();
  assert.match(first, /^[0-9a-f]{32}$/);
  assert.equal(await u.getOrCreateAnonInstallId(), first);
  store.set('tessary_anon_install_id', 'ABCDEF0123456789abcdef0123456789');
  assert.equal(await u.getOrCreateAnonInstallId(), 'ABCDEF0123456789abcdef0123456789');
  store.set('tessary_anon_install_id', 'a'.repeat(31));
  const replaced = await u.getOrCreateAnonInstallId();
  assert.match(replaced, /^[0-9a-f]{32}$/);
  assert.notEqual(replaced, 'a'.repeat(31));
  assert.equal(store.get('tessary_anon_install_id'), replaced);

  const body = u.buildPingBody(replaced, { os: 'linux', arch: 'x64' }, 'portable');
  assert.deepEqual(Object.keys(body).sort(), ['appVersion', 'arch', 'channel', 'installId', 'os']);
  assert.equal(body.appVersion, '2.5.18');
});

test('install channel and platform names', () => {
  const channels = [
    ['C:\\Users\\a\\AppData\\Local\\Programs\\Tessary\\Tessary-data\\vault_items.json', '', 'setup'],
    ['C:\\Program Files\\Tessary\\Tessary-data\\vault_items.json', '', 'setup'],
    ['D:\\Tools\\Tessary\\Tessary-data\\vault_items.json', '', 'portable'],
    ['/home/a/.local/share/Tessary-data/vault_items.json', '/usr/bin', 'setup'],
    ['/home/a/.local/share/Tessary-data/vault_items.json', '/opt/tessary', 'setup'],
    ['/home/a/Apps/Tessary-data/vault_items.json', '/home/a/Apps', 'portable'],
    ['/home/a/Apps/Tessary-data/vault_items.json', '/usrlocal', 'portable'],
  ];
  for (const [vault, exe, want] of channels) assert.equal(u.detectDesktopInstallChannel(vault, exe), want, `${vault} ${exe}`);

  const platforms = [
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', { os: 'linux', arch: 'x64' }],
    ['Linux aarch64', 'Mozilla/5.0 (X11; Linux aarch64)', { os: 'linux', arch: 'arm64' }],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', { os: 'windows', arch: 'x64' }],
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', { os: 'macos', arch: 'unknown' }],
    ['', '', { os: 'unknown', arch: 'unknown' }],
  ];
  for (const [platform, agent, want] of platforms) assert.deepEqual(u.platformOfAgent(platform, agent), want, platform);
});
