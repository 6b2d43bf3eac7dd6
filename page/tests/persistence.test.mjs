import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const { persistence, model, mapping, sealWorker } = await importTs('page/tests/page-modules.ts');
const demo = () => JSON.parse(readFileSync(new URL('../src/defaults/default_vault_items.json', import.meta.url), 'utf8'));

test('master-password rule', () => {
  const cases = [
    ['abc123456', '主口令至少需要 10 位字符'],
    ['abcdefghijkl', '主口令需同时包含字母和数字'],
    ['1234567890', '主口令需同时包含字母和数字'],
    ['   a12345678   ', '主口令至少需要 10 位字符'],
    ['a123456789', ''],
    ['  a123456789  ', ''],
  ];
  for (const [input, want] of cases) assert.equal(persistence.validateDesktopMasterPassword(input), want, input);
});

test('the untouched sample set counts as no items; any edit migrates all of them', () => {
  assert.equal(persistence.DEFAULT_VAULT_ITEMS.length, 9);
  assert.deepEqual(persistence.prepareLegacyItems(demo()), []);
  const reordered = demo().reverse().map((i) => ({ ...i, fields: Object.fromEntries(Object.entries(i.fields).reverse()) }));
  assert.deepEqual(persistence.prepareLegacyItems(reordered), []);
  const edited = demo();
  edited[3].title += '!';
  assert.equal(persistence.prepareLegacyItems(edited).length, 9);
  const fieldEdit = demo();
  fieldEdit[0].fields.port = '5433';
  assert.equal(persistence.prepareLegacyItems(fieldEdit).length, 9);
});

test('legacy items without any ops item get ops on technical types', () => {
  const items = persistence.prepareLegacyItems([
    { id: 'a', type: 'server', vault: 'personal' },
    { id: 'b', type: 'login', vault: '' },
    { id: 'c', type: 'api-credential' },
    'not an item',
    null,
  ]);
  assert.deepEqual(items.map((i) => `${i.id}:${i.vault ?? ''}`), ['a:ops', 'b:', 'c:ops']);
  const withOps = persistence.prepareLegacyItems([{ id: 'a', type: 'server', vault: 'personal' }, { id: 'b', type: 'login', vault: 'ops' }]);
  assert.equal(withOps[0].vault, 'personal');
});

test('saves seal at once and overlap, yet their writes land in request order; a failed one does not stop the next', async () => {
  const realCore = await loadTessaryCore();
  const { persistState } = persistence;
  const started = [];
  const release = new Map();
  // Each sealing waits until the test releases it, so the test chooses the finishing order.
  globalThis.TessaryCore = {
    ...realCore,
    encryptJson(doc, password) {
      const title = doc.items.find((r) => r.type !== 'identity')?.title;
      started.push(title);
      return new Promise((resolve, reject) => release.set(title, (ok) => (ok ? resolve({ sealed: title, password }) : reject(new Error(`seal ${title}`)))));
    },
  };
  const written = [];
  const tick = () => new Promise((r) => setTimeout(r, 0));
  try {
    persistState.desktopVaultUnlocked = true;
    persistState.desktopMasterPass = 'Correct-horse-9';
    const save = (title) => {
      model.appState.vaultItems = [{ id: 'x1', type: 'login', title, vault: 'personal', fields: {}, notes: '' }];
      const job = persistence.persistDesktopVaultStrict();
      job.then(() => written.push(persistState.desktopPendingEnvelope.sealed), () => written.push(`failed ${title}`));
      return job;
    };
    const cases = [
      // [titles in request order, finishing order, which fail, expected write log]
      [['a', 'b', 'c'], ['c', 'b', 'a'], [], ['a', 'b', 'c']],
      [['d', 'e'], ['e', 'd'], ['d'], ['failed d', 'e']],
      [['f', 'g'], ['f', 'g'], ['g'], ['f', 'failed g']],
    ];
    for (const [titles, finish, failing, want] of cases) {
      started.length = 0;
      written.length = 0;
      const jobs = titles.map(save);
      assert.deepEqual(started, titles, 'every sealing starts at its request, before any earlier one finishes');
      for (const t of finish) {
        release.get(t)(!failing.includes(t));
        await tick();
      }
      await Promise.allSettled(jobs);
      await persistence.waitForPendingSaves();
      assert.deepEqual(written, want, titles.join(''));
    }
    assert.equal(persistState.desktopPendingEnvelope.password, 'Correct-horse-9');
  } finally {
    globalThis.TessaryCore = realCore;
    persistState.desktopVaultUnlocked = false;
    persistState.desktopMasterPass = '';
  }
});

test('the envelope text is exactly what JSON.stringify writes', async () => {
  const core = await loadTessaryCore();
  const sealed = await core.encryptJson({ items: [{ title: '引号 " \\ 末尾' }] }, 'Correct-horse-9');
  const cases = [
    sealed,
    { ...sealed, ciphertext: '' },
    { ciphertext: 'AAAA', salt: 'a', iv: 'b', extra: '"x"' }, // ciphertext not last
    { salt: 'a', iv: 'b', ciphertext: 7 },
    { note: '换行\n"', ciphertext: 'QUJD+/==' },
  ];
  for (const envelope of cases) assert.equal(persistence.envelopeText(envelope), JSON.stringify(envelope));
});

test('a save whose mirror copy or categories were not written says so: a notice, then a toast while it repeats', async () => {
  const realCore = await loadTessaryCore();
  const { persistState, persistHooks } = persistence;
  const shown = [];
  const replies = [
    [{ part: 'mirror', file: '/cloud/vault_items.json', error: 'No space left on device (os error 28)' }],
    [{ part: 'mirror', file: '/cloud/vault_items.json', error: 'No space left on device (os error 28)' }],
    [{ part: 'vaults', file: '/d/vaults.json', error: 'x' }, { part: 'mirror', file: '/m', error: 'y' }],
    [],
  ];
  const saved = [];
  const hadWindow = 'window' in globalThis;
  const oldHooks = { toast: persistHooks.toast, notice: persistHooks.notice };
  globalThis.TessaryCore = { ...realCore, encryptJson: async () => ({ sealed: true }) };
  globalThis.window = {
    tessaryHost: {
      invoke: async () => assert.fail('a save reads the whole answer'),
      invokeReply: async (cmd, args) => {
        saved.push(cmd);
        return { value: '/d/vault_items.json', notWritten: replies[saved.length - 1] };
      },
    },
  };
  persistHooks.toast = (m) => shown.push(['toast', m]);
  persistHooks.notice = (m) => shown.push(['notice', m]);
  try {
    persistState.desktopVaultUnlocked = true;
    persistState.desktopMasterPass = 'Correct-horse-9';
    for (let i = 0; i < replies.length; i++) assert.equal(await persistence.persistDesktopVaultStrict(), '/d/vault_items.json');
    const full = '⚠️ 保险库已保存，但以下文件未能写入：镜像副本（/cloud/vault_items.json）：No space left on device (os error 28)';
    assert.deepEqual(shown, [
      ['notice', full],
      ['toast', full],
      ['notice', '⚠️ 保险库已保存，但以下文件未能写入：分类文件（/d/vaults.json）：x；镜像副本（/m）：y'],
    ]);
    assert.deepEqual(saved, Array(4).fill('save_local_vault_json'));
  } finally {
    globalThis.TessaryCore = realCore;
    if (!hadWindow) delete globalThis.window;
    Object.assign(persistHooks, oldHooks);
    persistState.desktopVaultUnlocked = false;
    persistState.desktopMasterPass = '';
  }
});

test('the seal worker makes the document the window would and a file byte for byte the envelope text', async () => {
  const core = await loadTessaryCore();
  mapping.clearDesktopMappingState();
  model.appState.vaultItems = [
    { id: 'a1', type: 'login', title: '引号 " \\ 换行\n末尾 🔑', vault: 'personal', notes: '', fields: { username: 'me@example.com', password: 'p\u2028w', url: 'https://a.example' } },
    { id: 'a2', type: 'secure-note', title: 'Note', vault: 'work', notes: 'n', fields: { content: '密' } },
  ];
  model.appState.identityPresets = { emails: [{ id: 'e1', value: 'me@example.com', label: '私人', isDefault: true }], phones: [], usernames: [] };
  mapping.addDesktopTombstone('gone-1');
  const parts = mapping.buildDesktopVaultSaveParts();
  const expected = mapping.buildDesktopVaultDocument();
  assert.deepEqual(expected.items.map((r) => r.id), ['a1', 'a2', 'gone-1']);

  const replies = [];
  const hadSelf = 'self' in globalThis;
  globalThis.self = { TessaryCore: core, postMessage: (reply) => replies.push(reply) };
  const keys = sealWorker.recordKeys(parts.itemIds);
  const request = (id, password, blob = false) => ({ data: { id, password, keys, blob, ...structuredClone({ tombstoneRun: parts.tombstoneRun, presetRuns: parts.presetRuns, extras: parts.extras }) } });
  try {
    sealWorker.workerMain();
    // The texts arrive ahead, in batches; a request names them by key.
    await globalThis.self.onmessage({ data: { fill: [[keys[0], parts.itemTexts[0]]] } });
    await globalThis.self.onmessage({ data: { fill: [[keys[1], parts.itemTexts[1]]] } });
    // A Blob of the file too, as the test host's bridge asks.
    await globalThis.self.onmessage(request(9, 'Correct-horse-9', true));
    await globalThis.self.onmessage(request(10, ''));
    // A failure clears what the worker keeps: a request naming texts it lacks fails.
    await globalThis.self.onmessage(request(11, 'Correct-horse-9'));
  } finally {
    if (!hadSelf) delete globalThis.self;
  }
  const [reply, failed, lacking] = replies;
  assert.equal(reply.id, 9);
  const envelope = sealWorker.envelopeOfFile(reply.head, reply.file, reply.ciphertextLength);
  assert.deepEqual(reply.file, new TextEncoder().encode(persistence.envelopeText(envelope)));
  assert.deepEqual(new Uint8Array(await reply.blob.arrayBuffer()), reply.file);
  assert.equal(new TextDecoder().decode(reply.file), JSON.stringify(envelope));
  assert.deepEqual(Object.keys(envelope), ['format', 'version', 'kdf', 'iterations', 'cipher', 'salt', 'iv', 'ciphertext']);
  const opened = await core.decryptJson(envelope, 'Correct-horse-9');
  assert.equal(JSON.stringify({ ...opened, updatedAt: '' }), JSON.stringify({ ...expected, updatedAt: '' }));
  assert.deepEqual([failed.id, typeof failed.error, failed.head], [10, 'string', undefined]);
  assert.deepEqual([lacking.id, typeof lacking.error], [11, 'string']);
});

test('the seal worker takes the keys and preset runs the request before named where a request leaves them out', async () => {
  const core = await loadTessaryCore();
  const replies = [];
  const hadSelf = 'self' in globalThis;
  globalThis.self = { TessaryCore: core, postMessage: (reply) => replies.push(reply) };
  const run = (email) => JSON.stringify({ id: `idp_email_${email.length}`, type: 'email', value: email, label: '', isDefault: false, updatedAt: '2025-01-01T00:00:00.000Z' });
  const seal = async (id, keys, presetRuns) => {
    await globalThis.self.onmessage({ data: { id, password: 'Correct-horse-9', keys, tombstoneRun: '', presetRuns, extras: {} } });
    const reply = replies.at(-1);
    if (reply.error) return `error ${id}`;
    const doc = await core.decryptJson(sealWorker.envelopeOfFile(reply.head, reply.file, reply.ciphertextLength), 'Correct-horse-9');
    return [doc.items.map((r) => r.title).join(), doc.identityPresets.map((p) => p.value).join()];
  };
  try {
    sealWorker.workerMain();
    await globalThis.self.onmessage({ data: { fill: [['a', '{"id":"a","title":"A"}'], ['b', '{"id":"b","title":"B"}']] } });
    const cases = [
      // [keys, preset runs, expected items and presets]
      [['a', 'b'], [run('x@e.com'), run('yy@e.com')], ['A,B', 'x@e.com,yy@e.com']],
      [null, [null, null], ['A,B', 'x@e.com,yy@e.com']],
      [null, [null, run('zzz@e.com')], ['A,B', 'x@e.com,zzz@e.com']],
      [['b'], [null], ['B', 'x@e.com']],
      [null, [null, null], 'error 5'], // a run the request before did not have
      [null, [], 'error 6'], // a failure clears what the worker keeps
    ];
    for (const [i, [keys, runs, want]] of cases.entries()) assert.deepEqual(await seal(i + 1, keys, runs), want, `request ${i + 1}`);
  } finally {
    if (!hadSelf) delete globalThis.self;
  }
});

test('the seal worker\'s document is the core\'s, also where the core gives an item a new id', async () => {
  const core = await loadTessaryCore();
  const replies = [];
  const hadSelf = 'self' in globalThis;
  globalThis.self = { TessaryCore: core, postMessage: (reply) => replies.push(reply) };
  // Ids the core draws anew differ each time: compared by place only.
  const drawn = (text) => text.replace(/"(item|idp)_[0-9a-z]+_[0-9a-f]{12}"/g, '"NEW"').replace(/"updatedAt":"[^"]*","items"/, '"items"');
  const cases = [
    ['plain records', ['{"id":"a","title":"A","updatedAt":"2025-01-01 10:00:00"}', '{"title":"B","id":"b"}'], '{"id":"gone","tombstone":true,"updatedAt":"2025-01-01T00:00:00.000Z"}'],
    ['an id the core refuses', ['{"id":"bad id!","title":"A"}', '{"id":7,"title":"N"}'], ''],
    ['an id twice', ['{"id":"a","title":"A"}', '{"id":"a","title":"A again"}'], ''],
    ['a marker for a live id', ['{"id":"a","title":"A"}'], '{"id":"a","tombstone":true,"updatedAt":"2025-01-01T00:00:00.000Z"}'],
  ];
  try {
    sealWorker.workerMain();
    for (const [name, texts, tombstoneRun] of cases) {
      const keys = texts.map((_, i) => `${name}-${i}`);
      await globalThis.self.onmessage({ data: { fill: keys.map((k, i) => [k, texts[i]]) } });
      // Twice: the second time from what the worker kept.
      for (const round of [1, 2]) {
        await globalThis.self.onmessage({ data: { id: round, password: 'Correct-horse-9', keys, tombstoneRun, presetRuns: [], extras: { x: 1 } } });
        const reply = replies.at(-1);
        const opened = await core.decryptJson(sealWorker.envelopeOfFile(reply.head, reply.file, reply.ciphertextLength), 'Correct-horse-9');
        const all = [...texts, ...(tombstoneRun ? [tombstoneRun] : [])].map((t) => JSON.parse(t));
        assert.equal(drawn(JSON.stringify(opened)), drawn(JSON.stringify(core.createVaultDocument(all, [], { x: 1 }))), `${name}, round ${round}`);
      }
    }
  } finally {
    if (!hadSelf) delete globalThis.self;
  }
});

test('record keys: the id, and a repeated id with its count', () => {
  assert.deepEqual(sealWorker.recordKeys(['a', 'b', 'a', 'a', 'c']), ['a', 'b', 'a\u00002', 'a\u00003', 'c']);
});
