// Host commands through the test host, as the page and other clients reach them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDecipheriv, pbkdf2Sync } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from './harness.mjs';

// Independent reader of the native vault file: PBKDF2-HMAC-SHA256 + AES-256-GCM
// with the format's 17-byte associated data.
function openNativeVault(text, password) {
  const blob = JSON.parse(text);
  const key = pbkdf2Sync(Buffer.from(password, 'utf8'), Buffer.from(blob.salt, 'base64'), blob.iterations, 32, 'sha256');
  const sealed = Buffer.from(blob.ciphertext, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(blob.iv, 'base64'));
  decipher.setAAD(Buffer.from('tessary-vault-1.0', 'ascii'));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  return JSON.parse(plain.toString('utf8'));
}

const item = (id, title, password) => ({
  id, title, kind: 'login', username: 'ops@example.com', password, url: 'https://example.com',
  notes: '备注', totp: '', tags: ['工作'], created: 1700000000, updated: 1700000000, last_used: 0, use_count: 0,
});

test('native vault written through the test host opens with an independent decoder', async () => {
  const host = await startHost();
  try {
    assert.equal(await host.invoke('vault_exists'), false);
    assert.deepEqual(await host.invoke('vault_create', { password: '主口令足够长的口令' }), []);
    // New items carry an empty id; the host assigns "tq_" ids.
    await host.invoke('vault_upsert_item', { item: item('', '示例登录', 'S3cret!') });
    const listed = await host.invoke('vault_upsert_item', { item: item('', '第二条', 'Other#1') });
    assert.equal(listed.length, 2);
    const ids = listed.map((i) => i.id);
    for (const id of ids) assert.match(id, /^tq_[0-9a-f]{12}$/);
    assert.notEqual(ids[0], ids[1]);

    const opened = openNativeVault(readFileSync(join(host.dataDir, 'vault.json'), 'utf8'), '主口令足够长的口令');
    assert.deepEqual(opened.items.map((i) => [i.id, i.title, i.password]), [
      [ids[0], '示例登录', 'S3cret!'],
      [ids[1], '第二条', 'Other#1'],
    ]);
    assert.equal(opened.items[0].username, 'ops@example.com');

    assert.equal(await host.invoke('vault_lock'), null);
    assert.deepEqual(await host.call('vault_upsert_item', { item: item(ids[0], 'x', 'y') }),
      { ok: false, error: '保险库未解锁' });
    assert.deepEqual(await host.call('vault_unlock', { password: 'wrong password' }),
      { ok: false, error: '解密失败：主口令错误或密文已被篡改' });
    assert.equal((await host.invoke('vault_unlock', { password: '主口令足够长的口令' })).length, 2);
    // A missing required argument fails before anything is written.
    const missing = await host.call('vault_create', {});
    assert.equal(missing.ok, false);
    assert.match(missing.error, /password/);
  } finally {
    await host.stop();
  }
});

test('one-time code command agrees with the reference vector key and rejects bad keys', async () => {
  const host = await startHost();
  try {
    assert.match(await host.invoke('generate_totp', { secret: 'JBSWY3DPEHPK3PXP' }), /^\d{6}$/);
    for (const secret of ['JBSWY3DPEHPK3PX0', 'JBSWY3DPEHPK3PX1', 'JBSWY3DPEHPK3PX8', 'JBSWY3DPEHPK3PX9']) {
      assert.deepEqual(await host.call('generate_totp', { secret }), { ok: false, error: '无效的 TOTP 密钥' });
    }
  } finally {
    await host.stop();
  }
});

test('data file commands: mirror to a missing mount, export name checks, cloud drives, picker', async () => {
  const host = await startHost({
    env: { OneDrive: '' },
    prepare: (exeDir) => mkdirSync(join(exeDir, '..', 'home', 'OneDrive'), { recursive: true }),
  });
  try {
    const home = join(host.root, 'home');
    const written = await host.invoke('save_local_vault_json', {
      dataJson: '{"format":"x"}', mirrorPath: '/nonexistent-mount/tessary-mirror',
    });
    assert.equal(written, join(host.dataDir, 'vault_items.json'));
    assert.equal(readFileSync(written, 'utf8'), '{"format":"x"}');
    assert.equal(await host.invoke('load_local_vault_json'), '{"format":"x"}');

    for (const filename of ['', '../escape.json', 'a/b.json', '..']) {
      const reply = await host.call('save_vault_export_file', { filename, content: 'x' });
      assert.equal(reply.ok, false, filename);
      assert.match(reply.error, /^导出文件写入失败: /);
    }
    assert.equal(existsSync(join(host.dataDir, 'escape.json')), false);
    const exported = await host.invoke('save_vault_export_file', { filename: 'backup.json', content: '[]' });
    assert.equal(exported, join(host.dataDir, 'exports', 'backup.json'));

    const drives = await host.invoke('detect_cloud_drive_dirs');
    const oneDrive = drives.filter((d) => d.baseDir === join(home, 'OneDrive'));
    assert.equal(oneDrive.length, 1);

    const status = await host.invoke('inspect_mirror_vault_file', { path: join(home, 'OneDrive') });
    assert.equal(status.dirExists, true);
    assert.equal(status.fileExists, false);

    assert.equal(await host.invoke('pick_sync_folder', {}), null); // no folder configured: cancelled
  } finally {
    await host.stop();
  }
});

test('opening addresses checks the scheme before anything is started', async () => {
  const pickDir = '/tmp';
  const host = await startHost({ env: { TESSARY_TEST_PICK_FOLDER: pickDir } });
  try {
    assert.equal(await host.invoke('open_external_url', { url: '  HTTPS://Example.com/a  ' }), null);
    assert.deepEqual(await host.call('open_external_url', { url: 'file:///etc/passwd' }),
      { ok: false, error: '仅支持打开 http / https / mailto 协议链接' });
    assert.deepEqual(await host.call('open_external_url', { url: '   ' }), { ok: false, error: '目标网址为空' });
    assert.equal(await host.invoke('pick_sync_folder', {}), pickDir);
    const record = await host.desktopRecord();
    assert.deepEqual(record.addresses, ['HTTPS://Example.com/a']);
    writeFileSync(join(host.dataDir, 'marker.txt'), 'x');
    await host.invoke('open_system_folder', { path: join(host.dataDir, 'marker.txt') });
    assert.deepEqual((await host.desktopRecord()).folders, [host.dataDir]);
  } finally {
    await host.stop();
  }
});
