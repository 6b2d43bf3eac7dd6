import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const servers = await importTs('page/src/sync/servers.ts');
const modes = await importTs('page/src/sync/sync-mode.ts');
const session = await importTs('page/src/sync/session.ts');
const account = await importTs('page/src/account/account.ts');

test('server addresses: normalising and recognising the official server', () => {
  const official = servers.officialSyncBase();
  const host = servers.officialSyncHost();
  const cases = [
    ['  https://vault.example.com:8080///  ', 'https://vault.example.com:8080'],
    ['HTTP://10.0.0.5', 'HTTP://10.0.0.5'],
    ['vault.example.com', ''],
    ['ftp://vault.example.com', ''],
    ['https://', ''],
    ['https:// spaced.example', ''],
  ];
  for (const [input, want] of cases) assert.equal(servers.normalizeDesktopSyncBase(input), want, input);
  for (const url of [official, '', 'garbage', `https://WWW.${host.toUpperCase()}:443/path`, `http://${host}/`]) {
    assert.equal(servers.isOfficialSyncBase(url), true, url);
  }
  for (const url of ['https://vault.example.com', `https://${host}.evil.example`, `https://not${host}`]) {
    assert.equal(servers.isOfficialSyncBase(url), false, url);
  }
});

test('the stored mode decides; without one, a login or a mirror folder does', () => {
  const official = servers.officialSyncBase();
  const cases = [
    [{ syncMode: 'cloud_drive', token: 't', loginBase: official, mirrorPath: '' }, 'cloud_drive'],
    [{ syncMode: 'pure_local', token: 't', loginBase: official, mirrorPath: '/m' }, 'pure_local'],
    [{ syncMode: 'bogus', token: 't', loginBase: official, mirrorPath: '' }, 'official_cloud'],
    [{ syncMode: undefined, token: 't', loginBase: 'https://mine.example', mirrorPath: '/m' }, 'self_hosted'],
    [{ syncMode: '', token: '', loginBase: 'https://mine.example', mirrorPath: '/m' }, 'cloud_drive'],
    [{ syncMode: null, token: '', loginBase: official, mirrorPath: '' }, 'pure_local'],
  ];
  for (const [inputs, want] of cases) assert.equal(modes.effectiveSyncMode(inputs), want, JSON.stringify(inputs));
});

function signIn(base, username, token = 'tok-' + username) {
  session.cloudState.desktopCloud = { ...session.emptyCloudLogin(base), token, username, account: username };
}

test('the session file keeps its key order, drops the token without remember-me, and restores only its own installation', () => {
  session.applyClientSession(null, 'inst-1');
  signIn('https://mine.example', 'alice');
  session.setSyncMode('self_hosted');
  session.cloudState.desktopSessionRememberMe = true;
  session.cloudState.desktopSessionExpiresAt = Date.now() + 60_000;
  session.cloudState.desktopClientPrefs.mirrorPath = '/mirror';
  session.cloudState.desktopClientPrefs.autoLockMinutes = 7;
  session.rememberCurrentAccount();
  const text = session.buildClientSessionText();
  const file = JSON.parse(text);
  assert.deepEqual(Object.keys(file), ['schema', 'exeInstanceId', 'rememberMe', 'expiresAt', 'syncMode', 'mirrorPath', 'selfHostBase',
    'autoCloudSync', 'autoMirrorSync', 'autoLockMinutes', 'lockOnMinimize', 'enable2faAudit', 'cloud', 'sessionsMap', 'savedAccounts']);
  assert.ok(text.includes('\n  "schema": 1'));
  assert.equal(file.cloud.token, 'tok-alice');

  session.applyClientSession(file, 'inst-1');
  assert.equal(session.cloudState.desktopCloud.token, 'tok-alice');
  assert.equal(session.getEffectiveSyncMode(), 'self_hosted');
  assert.equal(session.cloudState.desktopClientPrefs.mirrorPath, '/mirror');
  assert.equal(session.cloudState.desktopClientPrefs.autoLockMinutes, 7);

  // Copied from another installation: signed out, local, lists empty; auto-lock kept.
  session.applyClientSession(file, 'inst-2');
  assert.equal(session.cloudState.desktopCloud.token, '');
  assert.equal(session.getEffectiveSyncMode(), 'pure_local');
  assert.deepEqual(session.cloudState.desktopClientPrefs.savedAccounts, []);
  assert.equal(session.cloudState.desktopClientPrefs.autoLockMinutes, 7);

  // An expired login is not restored; a mirror folder keeps the mirror mode.
  session.applyClientSession({ ...file, expiresAt: Date.now() - 1, syncMode: 'cloud_drive' }, 'inst-1');
  assert.equal(session.cloudState.desktopCloud.token, '');
  assert.equal(session.getEffectiveSyncMode(), 'cloud_drive');
  assert.deepEqual(session.cloudState.desktopClientPrefs.sessionsMap, {});
  session.applyClientSession({ ...file, expiresAt: Date.now() - 1 }, 'inst-1');
  assert.equal(session.getEffectiveSyncMode(), 'pure_local');

  // Without remember-me no token is written, and a server mode is written as local.
  session.applyClientSession(file, 'inst-1');
  session.cloudState.desktopSessionRememberMe = false;
  session.rememberCurrentAccount();
  const forgetfulText = session.buildClientSessionText();
  const forgetful = JSON.parse(forgetfulText);
  assert.equal(forgetful.cloud.token, '');
  assert.equal(forgetful.syncMode, 'pure_local');
  assert.deepEqual(forgetful.sessionsMap, {});
  assert.ok(!forgetfulText.includes('tok-alice'), 'the token was written although the login is not remembered');
});

test('remembered accounts: newest first, at most eight, one per server and name, fields kept', () => {
  session.applyClientSession(null, 'inst');
  for (let i = 0; i < 10; i++) {
    signIn('https://mine.example', `user${i}`);
    session.cloudState.desktopCloud.email = i === 3 ? 'three@example.com' : '';
    session.upsertDesktopSavedAccount(session.cloudState.desktopCloud, true);
  }
  const list = session.cloudState.desktopClientPrefs.savedAccounts;
  assert.equal(list.length, 8);
  assert.equal(list[0].username, 'user9');
  signIn('https://mine.example/', 'USER3');
  session.upsertDesktopSavedAccount(session.cloudState.desktopCloud, false);
  const again = session.cloudState.desktopClientPrefs.savedAccounts;
  assert.equal(again.length, 8);
  assert.equal(again[0].key, 'https://mine.example|user3');
  assert.equal(again[0].email, 'three@example.com');
  assert.equal(again[0].token, '');
  assert.equal(session.isSavedAccountUsable(again[0]), false);
  assert.equal(session.isSavedAccountUsable({ ...again[1], expiresAt: Date.now() - 1 }), false);
  assert.equal(session.isSavedAccountUsable({ ...again[1], expiresAt: 0 }), true);
});

test('switching the target server keeps each server\'s login', () => {
  session.applyClientSession(null, 'inst');
  const official = servers.officialSyncBase();
  signIn(official, 'olga');
  session.switchDesktopCloudTargetBase('https://mine.example/');
  assert.equal(session.cloudState.desktopCloud.base, 'https://mine.example');
  assert.equal(session.cloudState.desktopCloud.token, '');
  signIn('https://mine.example', 'mira');
  session.switchDesktopCloudTargetBase('not a url');
  assert.equal(session.cloudState.desktopCloud.username, 'olga');
  session.switchDesktopCloudTargetBase('https://mine.example');
  assert.equal(session.cloudState.desktopCloud.username, 'mira');
});

test('account rules: e-mail form, generated password, registration strength', () => {
  for (const [email, ok] of [['a@b.cn', true], ['a@b', false], ['a.b@c', false], ['a b@c.d', false], ['@x.y', true]]) {
    assert.equal(account.isProfileEmail(email), ok, email);
  }
  const pwd = account.randomAccountPassword();
  assert.match(pwd, /^[A-HJ-NP-Za-km-z2-9!@#$%&*]{16}$/);
  const cases = [['', '密码强度: 一般'], ['abc', '密码强度: 较弱'], ['abcdefgh1', '密码强度: 较弱'], ['Abcdefgh1', '密码强度: 良好'],
    ['Abcdefghijklm1!', '密码强度: 极高安全']];
  for (const [p, label] of cases) assert.equal(account.registrationStrength(p).label, label, p);
});
