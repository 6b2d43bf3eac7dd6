// Account-side rules of server sync: remembered accounts in the session file,
// the official server a run may be pointed at, and the account form rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const { syncModes: modes, syncSession: session } = await importTs('page/tests/page-modules.ts');
const account = await importTs('page/src/account/account.ts');
const OWN_ID = 'inst-1';

function signIn(base, username, token = 'tok-' + username) {
  session.syncState.desktopCloud = { ...session.emptyDesktopCloud(base), token, username, account: username };
}

test('remembered accounts: newest first, at most eight, one per server and name, fields kept', () => {
  session.applyClientSessionText(null, OWN_ID);
  for (let i = 0; i < 10; i++) {
    signIn('https://mine.example', `user${i}`);
    session.syncState.desktopCloud.email = i === 3 ? 'three@example.com' : '';
    session.upsertDesktopSavedAccount(session.syncState.desktopCloud, true);
  }
  const list = session.desktopClientPrefs.savedAccounts;
  assert.equal(list.length, 8);
  assert.equal(list[0].username, 'user9');
  signIn('https://mine.example/', 'USER3');
  session.upsertDesktopSavedAccount(session.syncState.desktopCloud, false);
  const again = session.desktopClientPrefs.savedAccounts;
  assert.equal(again.length, 8);
  assert.equal(again[0].key, 'https://mine.example|user3');
  assert.equal(again[0].email, 'three@example.com');
  assert.equal(again[0].token, '');
  assert.equal(session.isSavedAccountUsable(again[0]), false);
  assert.equal(session.isSavedAccountUsable({ ...again[1], expiresAt: Date.now() - 1 }), false);
  assert.equal(session.isSavedAccountUsable({ ...again[1], expiresAt: 0 }), true);
  assert.deepEqual(session.findSavedAccount('https://mine.example', 'User9'), again[1]);
});

test('remembered accounts travel in the session file, only for this installation, tokens only with remember-me', () => {
  session.applyClientSessionText(null, OWN_ID);
  signIn('https://mine.example', 'alice');
  session.desktopClientPrefs.syncMode = 'self_hosted';
  session.syncState.expiresAt = Date.now() + 60_000;
  session.rememberCurrentAccount();
  const text = session.buildClientSessionText(OWN_ID);
  session.applyClientSessionText(text, OWN_ID);
  assert.equal(session.syncState.desktopCloud.token, 'tok-alice');
  assert.equal(session.desktopClientPrefs.savedAccounts[0].token, 'tok-alice');
  assert.equal(session.desktopClientPrefs.sessionsMap['https://mine.example']?.token, undefined, 'nothing snapshotted yet');

  session.applyClientSessionText(text, 'another-installation');
  assert.deepEqual(session.desktopClientPrefs.savedAccounts, []);

  session.applyClientSessionText(text, OWN_ID);
  session.syncState.rememberMe = false;
  session.rememberCurrentAccount();
  const forgetful = session.buildClientSessionText(OWN_ID);
  assert.ok(!forgetful.includes('tok-alice'), 'the token was written although the login is not remembered');
});

test('the official server of a run may be pointed elsewhere (tests); addresses keep their meaning', () => {
  const compiled = modes.DESKTOP_DEFAULT_SYNC_BASE;
  try {
    modes.overrideOfficialSyncBase('not an address');
    assert.equal(modes.officialSyncBase(), compiled);
    modes.overrideOfficialSyncBase('http://127.0.0.1:4567/');
    assert.equal(modes.officialSyncBase(), 'http://127.0.0.1:4567');
    assert.equal(modes.isOfficialSyncBase('http://127.0.0.1:9999'), true, 'the host decides, not the port');
    assert.equal(modes.isOfficialSyncBase(''), true);
    assert.equal(modes.serverModeOfBase('https://vault.example.com'), 'self_hosted');
    session.applyClientSessionText(null, OWN_ID);
    assert.equal(session.syncState.desktopCloud.base, 'http://127.0.0.1:4567');
  } finally {
    modes.overrideOfficialSyncBase(compiled);
  }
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
