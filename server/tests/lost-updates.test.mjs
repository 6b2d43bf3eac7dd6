// Lost updates: many clients run fetch–merge–store rounds against the same
// accounts for a while (TESSARY_LOST_UPDATE_SECONDS, default 30). Afterwards every
// acknowledged store's entry must be in the final backup, the acknowledged stores
// must form one unbroken chain of checksums, and every 409 must have been a real
// conflict: some acknowledged store had already replaced the checksum it sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { api, registerAccount, startScratchPostgres, startServer } from './harness.mjs';

const SECONDS = Number(process.env.TESSARY_LOST_UPDATE_SECONDS ?? 30);
const CLIENTS = 50;
const ACCOUNTS = 5;

// The server sees only envelopes; the "vault" inside is a list of entry names.
function seal(entries) {
  return { format: 'tessary-envelope', version: 1, kdf: 'PBKDF2-SHA256', iterations: 600000, cipher: 'AES-256-GCM',
    salt: 'c2FsdA==', iv: 'aXY=', ciphertext: Buffer.from(JSON.stringify(entries)).toString('base64') };
}
const open = (blob) => JSON.parse(Buffer.from(blob.ciphertext, 'base64').toString('utf8'));

async function runClient({ urls, token, id, deadline, agent, log }) {
  let round = 0;
  let turn = id;
  while (Date.now() < deadline) {
    const url = urls[turn++ % urls.length];  // with two instances, alternate between them
    const fetched = await api(url, '/api/v1/vault/backup', { token, agent });
    assert.equal(fetched.status, 200, JSON.stringify(fetched.body));
    const { hasBackup, encryptedBlob, payloadSha256 } = fetched.body.data;
    const entries = hasBackup ? open(encryptedBlob) : [];
    const entry = `client${id}-round${round++}`;
    const base = hasBackup ? payloadSha256 : '';
    const sentAt = performance.now();
    const stored = await api(url, '/api/v1/vault/backup', {
      token, agent, body: { encryptedBlob: seal([...entries, entry]), itemCount: entries.length + 1, baseSha256: base },
    });
    const answeredAt = performance.now();
    if (stored.status === 200) log.acks.push({ entry, base, sha: stored.body.data.payloadSha256, sentAt });
    else if (stored.status === 409) log.conflicts.push({ base, current: stored.body.data.payloadSha256, answeredAt });
    else assert.fail(`store answered ${stored.status}: ${JSON.stringify(stored.body)}`);
  }
}

async function hammer(t, urls) {
  const tokens = [];
  for (let a = 0; a < ACCOUNTS; a++) tokens.push(await registerAccount(urls[0], `writer${a}`));
  const logs = tokens.map(() => ({ acks: [], conflicts: [] }));
  // An idle connection is let go after 1 s, well before the server's 5 s: a request sent
  // on a connection the server is closing at that moment would end in "socket hang up".
  const agent = new http.Agent({ keepAlive: true, maxSockets: CLIENTS, timeout: 1000 });
  const deadline = Date.now() + SECONDS * 1000;
  try {
    await Promise.all(Array.from({ length: CLIENTS }, (_, id) =>
      runClient({ urls, token: tokens[id % ACCOUNTS], id, deadline, agent, log: logs[id % ACCOUNTS] })));
  } finally {
    agent.destroy();
  }

  let acked = 0;
  let conflicts = 0;
  for (const [a, log] of logs.entries()) {
    const final = (await api(urls[0], '/api/v1/vault/backup', { token: tokens[a] })).body.data;
    const present = new Set(open(final.encryptedBlob));
    for (const ack of log.acks) assert.ok(present.has(ack.entry), `account ${a}: acknowledged ${ack.entry} was lost`);

    // One chain: each checksum is replaced by at most one acknowledged store, and
    // following the chain from "no backup" visits every acknowledged store.
    const byBase = new Map();
    for (const ack of log.acks) {
      assert.ok(!byBase.has(ack.base), `account ${a}: two stores were both accepted over ${ack.base || 'no backup'}`);
      byBase.set(ack.base, ack);
    }
    let sha = '';
    let steps = 0;
    while (byBase.has(sha)) { sha = byBase.get(sha).sha; steps++; }
    assert.equal(steps, log.acks.length, `account ${a}: the acknowledged stores do not form one chain`);
    assert.equal(sha, final.payloadSha256);

    for (const c of log.conflicts) {
      assert.notEqual(c.current, c.base, `account ${a}: 409 although the stored checksum was the one sent`);
      const replacer = byBase.get(c.base);
      assert.ok(replacer && replacer.sentAt < c.answeredAt,
        `account ${a}: 409 over ${c.base || 'no backup'}, which no earlier store had replaced`);
    }
    acked += log.acks.length;
    conflicts += log.conflicts.length;
  }
  t.diagnostic(`${CLIENTS} clients, ${SECONDS} s: ${acked} stores acknowledged, ${conflicts} real conflicts`);
  assert.ok(acked > ACCOUNTS, 'too few stores went through to say anything');
  assert.ok(conflicts > 0, 'no conflict happened: the clients did not overlap');
}

test('no lost update: one server on SQLite', async (t) => {
  const server = await startServer();
  try {
    await hammer(t, [server.url]);
  } finally {
    await server.stop();
  }
});

test('no lost update: two server instances on one PostgreSQL', async (t) => {
  const pg = startScratchPostgres();
  if (!pg.conninfo) return t.skip(pg.skipReason);
  const servers = await Promise.all([startServer({ database: pg.conninfo }), startServer({ database: pg.conninfo })]);
  try {
    await hammer(t, servers.map((s) => s.url));
  } finally {
    await Promise.all(servers.map((s) => s.stop()));
    pg.stop();
  }
});
