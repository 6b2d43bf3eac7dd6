import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { loadCore, nodeDecryptText, nodeEncrypt, rejection } from './helpers.mjs';

const core = await loadCore();
const PW = 'correct horse';
const T1 = '2026-01-01T00:00:00.000Z';
const T2 = '2026-01-02T00:00:00.000Z';

function doc(items, extras = {}, identityPresets = []) {
  return { format: 'tessary-vault', version: 1, updatedAt: T1, items, identityPresets, extras };
}
const item = (id, title, t = T1) => ({ id, category: 'web', title, username: `${id}@x.cn`, password: `pw-${id}`, url: '', totpKey: '', notes: '', updatedAt: t });

/**
 * Sync server in memory: one stored envelope identified by the SHA-256 of its text; an upload
 * whose base is not the stored identifier is refused as a conflict (the server's 409).
 * `beforePut` runs inside each upload, before the compare, to let "another device" write.
 */
function memoryServer({ blob = null, asText = false } = {}) {
  const shaOf = (env) => createHash('sha256').update(JSON.stringify(env)).digest('hex');
  const s = { blob, sha: blob ? shaOf(blob) : '', puts: [], gets: 0, beforePut: null };
  s.store = (env) => { s.blob = env; s.sha = shaOf(env); };
  s.api = {
    async getRemote() {
      s.gets++;
      if (!s.blob) return { hasBackup: false, encryptedBlob: null, payloadSha256: '' };
      return { hasBackup: true, encryptedBlob: asText ? JSON.stringify(s.blob) : s.blob, payloadSha256: s.sha };
    },
    async putRemote(...args) {
      const [envelope, meta, base] = args;
      s.puts.push({ envelope, meta, base, argc: args.length });
      if (s.beforePut) await s.beforePut(s.puts.length);
      if (base !== undefined && base !== s.sha) return { conflict: true, payloadSha256: '' };
      s.store(envelope);
      return { conflict: false, payloadSha256: s.sha };
    },
  };
  return s;
}

test('syncOnce without a remote backup uploads the local document against an empty base', async () => {
  const local = doc([item('a', 'A'), item('b', 'B'), { id: 'c', tombstone: true, updatedAt: T1 }], {}, [{ id: 'p', value: 'v', updatedAt: T1 }]);
  const server = memoryServer();
  const res = await core.syncOnce({ api: server.api, password: PW, localDoc: local });
  assert.equal(res.doc, local);
  assert.equal(res.uploaded, true);
  assert.equal(res.changedLocal, false);
  assert.equal(res.remoteSha, server.sha);
  assert.equal(server.puts.length, 1);
  assert.equal(server.puts[0].base, '');
  assert.deepEqual(server.puts[0].meta, { itemCount: 2, identityCount: 1 });
  assert.deepEqual(JSON.parse(await nodeDecryptText(server.blob, PW)), local);
});

test('syncOnce uploads nothing when the merge equals the remote document', async () => {
  const local = doc([item('a', 'A')], { desktop: { updatedAt: T1, x: 1 } });
  const cases = [
    ['identical content', local, false],
    ['remote holds more', doc([item('a', 'A'), item('b', 'from phone')], { desktop: { updatedAt: T1, x: 1 } }), true],
    ['remote only adds a namespace this client does not use', doc([item('a', 'A')], { desktop: { updatedAt: T1, x: 1 }, webClient: { updatedAt: T2 } }), false],
  ];
  for (const [name, remoteDoc, changedLocal] of cases) {
    const server = memoryServer({ blob: await nodeEncrypt({ ...remoteDoc, updatedAt: T2 }, PW), asText: true });
    const res = await core.syncOnce({ api: server.api, password: PW, localDoc: local });
    assert.equal(res.uploaded, false, name);
    assert.equal(res.changedLocal, changedLocal, name);
    assert.equal(res.remoteSha, server.sha, name);
    assert.equal(server.puts.length, 0, name);
    assert.equal(await core.fingerprint(res.doc), await core.fingerprint(remoteDoc), name);
  }
});

test('syncOnce merges both sides, uploads against the remote identifier and retries after a conflict', async () => {
  const local = doc([item('a', 'A local edit', T2), item('mine', 'only here')]);
  const remote = doc([item('a', 'A', T1), item('theirs', 'only there')]);
  const server = memoryServer({ blob: await nodeEncrypt(remote, PW) });
  const firstSha = server.sha;
  // Another device uploads while our first upload is on its way.
  const racer = doc([item('a', 'A', T1), item('theirs', 'only there'), item('racer', 'third device')]);
  const racerBlob = await nodeEncrypt(racer, PW);
  let racerSha = '';
  server.beforePut = async (n) => {
    if (n === 1) {
      server.store(racerBlob);
      racerSha = server.sha;
    }
  };
  const res = await core.syncOnce({ api: server.api, password: PW, localDoc: local });
  assert.equal(server.puts.length, 2);
  assert.equal(server.puts[0].base, firstSha);
  assert.equal(server.puts[1].base, racerSha, 'the retry merges against the newer remote');
  assert.equal(server.gets, 2);
  assert.equal(res.uploaded, true);
  assert.equal(res.changedLocal, true);
  assert.equal(res.remoteSha, server.sha);
  const titles = Object.fromEntries(res.doc.items.map((r) => [r.id, r.title]));
  assert.deepEqual(titles, { a: 'A local edit', mine: 'only here', theirs: 'only there', racer: 'third device' });
  assert.deepEqual(server.puts[1].meta, { itemCount: 4, identityCount: 0 });
  assert.deepEqual(await core.decryptJson(server.blob, PW), res.doc);
});

test('syncOnce gives up with CLOUD_CONFLICT after three conflicting uploads', async () => {
  const server = memoryServer({ blob: await nodeEncrypt(doc([item('r', 'remote')]), PW) });
  let n = 0;
  const others = await Promise.all([1, 2, 3].map((i) => nodeEncrypt(doc([item('r', 'remote'), item(`o${i}`, 'other')]), PW)));
  server.beforePut = async () => { server.store(others[n++]); };
  const err = await rejection(core.syncOnce({ api: server.api, password: PW, localDoc: doc([item('l', 'local')]) }));
  assert.equal(err.code, 'CLOUD_CONFLICT');
  assert.equal(err.message, '云端备份正被其他设备频繁更新，请稍后重试');
  assert.equal(server.puts.length, 3);
});

test('sync failures: wrong password, unreadable content, transport errors', async () => {
  const local = doc([item('a', 'A')]);
  const foreign = memoryServer({ blob: await nodeEncrypt(doc([]), 'another password') });
  let err = await rejection(core.syncOnce({ api: foreign.api, password: PW, localDoc: local }));
  assert.equal(err.code, 'CLOUD_DECRYPT_FAILED');
  assert.equal(err.message, '云端备份无法用当前主口令解密：它是用另一个主口令加密的');
  assert.equal(foreign.puts.length, 0);
  err = await rejection(core.pullRemoteOnce({ api: foreign.api, password: PW }));
  assert.equal(err.code, 'CLOUD_DECRYPT_FAILED');
  assert.equal(err.message, '远程备份无法用当前主口令解密：它是用另一个主口令加密的');

  const garbled = memoryServer({ blob: await nodeEncrypt('just text', PW) });
  err = await rejection(core.syncOnce({ api: garbled.api, password: PW, localDoc: local }));
  assert.equal(err.message, '保险箱内容格式无法识别');
  assert.equal(err.code, undefined);

  const down = new Error('network down');
  const broken = { getRemote: async () => { throw down; }, putRemote: async () => { throw down; } };
  assert.equal(await rejection(core.syncOnce({ api: broken, password: PW, localDoc: local })), down);
  assert.equal(await rejection(core.pullRemoteOnce({ api: broken, password: PW })), down);

  for (const state of [{ hasBackup: false }, { hasBackup: true, encryptedBlob: null }, { hasBackup: true, encryptedBlob: '' }]) {
    err = await rejection(core.pullRemoteOnce({ api: { getRemote: async () => state }, password: PW }));
    assert.equal(err.code, 'CLOUD_NO_BACKUP');
    assert.equal(err.message, '远程服务器暂无加密备份数据，无法拉取覆盖本机');
  }
});

test('pullRemoteOnce takes the remote document; pushRemoteOnce overwrites without a base', async () => {
  const remote = doc([item('r', 'remote', T2), item('bad', 'dup')], { desktop: { updatedAt: T1 } });
  const server = memoryServer({ blob: await nodeEncrypt(remote, PW), asText: true });
  const pulled = await core.pullRemoteOnce({ api: server.api, password: PW });
  assert.equal(pulled.uploaded, false);
  assert.equal(pulled.changedLocal, true);
  assert.equal(pulled.remoteSha, server.sha);
  assert.deepEqual(pulled.doc.items.map((r) => r.id), ['r', 'bad']);
  assert.equal(pulled.doc.format, 'tessary-vault');

  const local = doc([item('l', 'local'), { id: 'x', tombstone: true, updatedAt: T1 }]);
  server.beforePut = async () => { server.store(await nodeEncrypt(doc([]), PW)); };
  const pushed = await core.pushRemoteOnce({ api: server.api, password: PW, localDoc: local });
  assert.equal(server.puts.length, 1);
  assert.equal(server.puts[0].argc, 2, 'no base identifier: unconditional overwrite');
  assert.deepEqual(server.puts[0].meta, { itemCount: 1, identityCount: 0 });
  assert.deepEqual(pushed, { doc: local, uploaded: true, changedLocal: false, remoteSha: server.sha });
  assert.deepEqual(await core.decryptJson(server.blob, PW), local);
});
