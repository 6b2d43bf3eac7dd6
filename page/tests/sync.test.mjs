import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

await loadTessaryCore();
const { syncModes, syncSession, mirror } = await importTs('page/tests/page-modules.ts');
const { resolveEffectiveSyncMode, normalizeDesktopSyncBase, isOfficialSyncBase, DESKTOP_DEFAULT_SYNC_BASE, OFFICIAL_SYNC_HOST } = syncModes;
const { applyClientSessionText, buildClientSessionText, desktopClientPrefs, syncState, switchDesktopCloudTargetBase, getEffectiveSyncMode } = syncSession;

const OWN_ID = '/opt/tessary/tessary_core|1700000000|123456';
const NOW = Date.UTC(2025, 0, 1);

beforeEach(() => applyClientSessionText(null, OWN_ID, NOW));

test('the effective mode: the stored mode decides, then a login, then a mirror path', () => {
  const cases = [
    [{ storedMode: 'cloud_drive', loggedIn: true, loginBase: DESKTOP_DEFAULT_SYNC_BASE, mirrorPath: '' }, 'cloud_drive'],
    [{ storedMode: 'pure_local', loggedIn: true, loginBase: 'https://vault.example.com', mirrorPath: '/m' }, 'pure_local'],
    [{ storedMode: 'bogus', loggedIn: true, loginBase: DESKTOP_DEFAULT_SYNC_BASE, mirrorPath: '/m' }, 'official_cloud'],
    [{ storedMode: undefined, loggedIn: true, loginBase: 'https://vault.example.com/', mirrorPath: '' }, 'self_hosted'],
    [{ storedMode: '', loggedIn: false, loginBase: '', mirrorPath: '  /cloud/sync ' }, 'cloud_drive'],
    [{ storedMode: null, loggedIn: false, loginBase: '', mirrorPath: '   ' }, 'pure_local'],
  ];
  for (const [inputs, expected] of cases) assert.equal(resolveEffectiveSyncMode(inputs), expected, JSON.stringify(inputs));
});

test('server addresses: normalisation and what counts as the official server', () => {
  assert.equal(normalizeDesktopSyncBase(' https://vault.example.com/// '), 'https://vault.example.com');
  assert.equal(normalizeDesktopSyncBase('HTTP://10.0.0.5:8080/sync/'), 'HTTP://10.0.0.5:8080/sync');
  for (const bad of ['vault.example.com', 'ftp://x', 'https://', 'https:// spaced', '']) assert.equal(normalizeDesktopSyncBase(bad), '', bad);
  const official = [`https://${OFFICIAL_SYNC_HOST}`, `https://WWW.${OFFICIAL_SYNC_HOST.toUpperCase()}:8443/api/`, `http://${OFFICIAL_SYNC_HOST}/x`, '', 'not a url'];
  for (const url of official) assert.equal(isOfficialSyncBase(url), true, url);
  for (const url of ['https://vault.example.com', `https://${OFFICIAL_SYNC_HOST}.evil.example`, `https://x${OFFICIAL_SYNC_HOST}`]) {
    assert.equal(isOfficialSyncBase(url), false, url);
  }
});

function session(extra) {
  return JSON.stringify({ schema: 1, exeInstanceId: OWN_ID, rememberMe: true, expiresAt: 0, ...extra });
}

test('the session file round-trips the preferences in its fixed key order', () => {
  Object.assign(desktopClientPrefs, {
    syncMode: 'cloud_drive', mirrorPath: '/home/u/Nutstore Files/TessarySync', selfHostBase: 'https://vault.example.com',
    autoCloudSync: false, autoMirrorSync: false, autoLockMinutes: 15, lockOnMinimize: true, enable2faAudit: true,
  });
  const text = buildClientSessionText(OWN_ID);
  assert.deepEqual(Object.keys(JSON.parse(text)), ['schema', 'exeInstanceId', 'rememberMe', 'expiresAt', 'syncMode', 'mirrorPath', 'selfHostBase',
    'autoCloudSync', 'autoMirrorSync', 'autoLockMinutes', 'lockOnMinimize', 'enable2faAudit', 'cloud', 'sessionsMap', 'savedAccounts']);
  assert.match(text, /^\{\n  "schema": 1,/);
  applyClientSessionText(null, OWN_ID, NOW);
  assert.equal(desktopClientPrefs.mirrorPath, '');
  applyClientSessionText(text, OWN_ID, NOW);
  assert.equal(getEffectiveSyncMode(), 'cloud_drive');
  assert.equal(syncState.inspectedMode, 'cloud_drive');
  assert.deepEqual(
    { ...desktopClientPrefs, sessionsMap: undefined, savedAccounts: undefined },
    { syncMode: 'cloud_drive', mirrorPath: '/home/u/Nutstore Files/TessarySync', selfHostBase: 'https://vault.example.com', autoCloudSync: false,
      autoMirrorSync: false, autoLockMinutes: 15, lockOnMinimize: true, enable2faAudit: true, sessionsMap: undefined, savedAccounts: undefined },
  );
});

test('without remember-me a server mode is written as local and no token is kept', () => {
  switchDesktopCloudTargetBase('https://vault.example.com');
  Object.assign(syncState.desktopCloud, { token: 'secret-token', username: 'alice' });
  desktopClientPrefs.syncMode = 'self_hosted';
  desktopClientPrefs.sessionsMap = { 'https://vault.example.com': { ...syncState.desktopCloud } };
  syncState.rememberMe = false;
  const written = JSON.parse(buildClientSessionText(OWN_ID));
  assert.equal(written.syncMode, 'pure_local');
  assert.equal(written.cloud.token, '');
  assert.equal(written.cloud.username, 'alice');
  assert.deepEqual(written.sessionsMap, {});
  assert.doesNotMatch(JSON.stringify(written), /secret-token/);

  desktopClientPrefs.syncMode = 'cloud_drive';
  desktopClientPrefs.mirrorPath = '/m';
  assert.equal(JSON.parse(buildClientSessionText(OWN_ID)).syncMode, 'cloud_drive');
  syncState.rememberMe = true;
  assert.equal(JSON.parse(buildClientSessionText(OWN_ID)).cloud.token, 'secret-token');
});

test('restoring: login, expiry, other installations and odd values', () => {
  const cloud = { base: 'https://vault.example.com///', token: 'tok', username: 'bob', remoteItemCount: '7', remoteHasBackup: 'true' };
  applyClientSessionText(session({ syncMode: 'nonsense', cloud, autoMirrorSync: 'no', selfHostBase: `https://${OFFICIAL_SYNC_HOST}` }), OWN_ID, NOW);
  assert.equal(getEffectiveSyncMode(), 'self_hosted');
  assert.equal(syncState.desktopCloud.base, 'https://vault.example.com');
  assert.equal(syncState.desktopCloud.remoteItemCount, 7);
  assert.equal(syncState.desktopCloud.remoteHasBackup, true);
  assert.equal(desktopClientPrefs.autoMirrorSync, true);
  assert.equal(desktopClientPrefs.selfHostBase, '', 'the official server is never remembered as self-hosted');

  // Expired: logged out; the mirror mode survives only with a mirror path.
  applyClientSessionText(session({ syncMode: 'cloud_drive', mirrorPath: '/m', expiresAt: NOW - 1, cloud, sessionsMap: { a: {} } }), OWN_ID, NOW);
  assert.equal(syncState.desktopCloud.token, '');
  assert.equal(getEffectiveSyncMode(), 'cloud_drive');
  assert.deepEqual(desktopClientPrefs.sessionsMap, {});
  applyClientSessionText(session({ syncMode: 'cloud_drive', mirrorPath: '', expiresAt: NOW - 1, cloud }), OWN_ID, NOW);
  assert.equal(getEffectiveSyncMode(), 'pure_local');
  applyClientSessionText(session({ syncMode: 'official_cloud', rememberMe: false, cloud }), OWN_ID, NOW);
  assert.equal(getEffectiveSyncMode(), 'pure_local');

  // Copied from another installation: logged out, local, but auto-lock kept from the file.
  applyClientSessionText(session({ exeInstanceId: 'other', syncMode: 'cloud_drive', mirrorPath: '/m', cloud, autoLockMinutes: 30 }), OWN_ID, NOW);
  assert.equal(getEffectiveSyncMode(), 'pure_local');
  assert.equal(desktopClientPrefs.mirrorPath, '');
  assert.equal(desktopClientPrefs.autoLockMinutes, 30);
  for (const text of ['{not json', '[]', '', null]) {
    applyClientSessionText(text, OWN_ID, NOW);
    assert.equal(getEffectiveSyncMode(), 'pure_local');
  }
  assert.equal(syncSession.normalizeAutoLockMinutes('0'), 0);
  assert.equal(syncSession.normalizeAutoLockMinutes('abc'), 5);
  assert.equal(syncSession.normalizeAutoLockMinutes(-3), 5);
  assert.equal(syncSession.normalizeAutoLockMinutes(' 240 '), 240);
});

test('switching servers keeps each server’s login', () => {
  Object.assign(syncState.desktopCloud, { token: 'official-token', avatarColor: 'rose' });
  switchDesktopCloudTargetBase('https://vault.example.com');
  assert.equal(syncState.desktopCloud.token, '', 'a server never seen starts logged out');
  assert.equal(syncState.desktopCloud.avatarColor, 'rose');
  Object.assign(syncState.desktopCloud, { token: 'self-token', username: 'me' });
  switchDesktopCloudTargetBase('not an address');
  assert.equal(syncState.desktopCloud.base, DESKTOP_DEFAULT_SYNC_BASE);
  assert.equal(syncState.desktopCloud.token, 'official-token');
  switchDesktopCloudTargetBase('https://vault.example.com/');
  assert.equal(syncState.desktopCloud.token, 'self-token');
});

test('drive labels, sizes and the mirror a save writes', () => {
  const cases = [
    ['', '网盘镜像'],
    ['/home/u/OneDrive/Sync', 'OneDrive 网盘'],
    ['/home/u/ONEDRIVE/Dropbox', 'OneDrive 网盘'],
    ['/home/u/iCloudDrive', 'iCloud 云盘'],
    ['/home/u/Nutstore Files', '坚果云网盘'],
    ['/home/u/我的坚果云', '坚果云网盘'],
    ['/home/u/百度网盘同步空间', '百度网盘'],
    ['/data/Dropbox', 'Dropbox 网盘'],
    ['/Volumes/GoogleDrive/My Drive', 'Google Drive'],
    ['D:\\夸克网盘', '夸克网盘'],
    ['/home/u/WPS Cloud Files', 'WPS 云盘'],
    ['\\\\nas\\share', 'NAS 共享盘'],
    ['/mnt/backup', '网盘/目录镜像'],
  ];
  for (const [path, label] of cases) assert.equal(mirror.detectCloudDriveLabel(path), label, path);
  assert.equal(mirror.mirrorSizeKb(10), '0.1');
  assert.equal(mirror.mirrorSizeKb(2048), '2.0');
  assert.equal(mirror.mirrorTimeText(0), '未知');

  desktopClientPrefs.mirrorPath = '/cloud';
  desktopClientPrefs.syncMode = 'pure_local';
  assert.equal(mirror.mirrorPathForSave(), null);
  desktopClientPrefs.syncMode = 'cloud_drive';
  assert.equal(mirror.mirrorPathForSave(), '/cloud');
  desktopClientPrefs.autoMirrorSync = false;
  assert.equal(mirror.mirrorPathForSave(), null);
});

test('a merge summary counts added, changed and removed items', () => {
  const T1 = '2025-01-01T00:00:00.000Z', T2 = '2025-02-01T00:00:00.000Z';
  const local = { items: [{ id: 'a', updatedAt: T1 }, { id: 'b', updatedAt: T1 }, { id: 'c', updatedAt: T1 }] };
  const merged = { items: [{ id: 'a', updatedAt: T1 }, { id: 'b', updatedAt: T2 }, { id: 'c', tombstone: true, updatedAt: T2 }, { id: 'd', updatedAt: T2 }] };
  const s = mirror.summarizeMerge(local, merged);
  assert.deepEqual(s, { added: 1, updated: 1, removed: 1 });
  assert.equal(mirror.mergeSummaryText(s), '新增 1 条 · 更新 1 条 · 删除 1 条');
  assert.equal(mirror.mergeSummaryText({ added: 0, updated: 0, removed: 0 }), '分类或常用身份有更新');
});
