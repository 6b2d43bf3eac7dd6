import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const qs = await importTs('page/src/quick-search/quick-search.ts');

const item = (id, over = {}) => ({ id, type: 'login', title: `Item ${id}`, vault: '', updatedAt: '', notes: '', tags: [], fields: {}, ...over });
const plugin = (id, name, description = '') => ({ id, name, description });

test('three groups in order: matching items, installed plug-ins, then the market for a typed query', () => {
  const items = [
    item('a', { title: 'GitHub', fields: { username: 'dev', url: 'https://github.com', password: 'x', totp: 'JBSWY3DPEHPK3PXP' } }),
    item('b', { title: 'Trashed GitHub', isDeleted: true }),
    item('c', { title: 'Card', type: 'credit-card', fields: { card_number: '4000 1111 2222 0002' } }),
    item('d', { title: 'Server', type: 'server', fields: { host: 'git.example.net' } }),
    item('e', { title: 'Note', type: 'secure-note', notes: 'the GIT runbook', tags: ['ops'] }),
  ];
  const installed = [plugin('json-tool', 'JSON 格式化', '格式化 JSON'), plugin('git-helper', 'Git 助手')];
  const catalogue = [plugin('json-tool', 'JSON 格式化'), plugin('gitignore', 'gitignore 生成器', '生成 .gitignore'), plugin('qr', '二维码')];
  const find = (query, unlocked = true) => qs.buildQuickSearchResults(query, { unlocked, items, installed, catalogue }).map((r) => `${r.type}:${r.id}`);
  assert.deepEqual(find(' GIT '), ['vault:a', 'vault:d', 'vault:e', 'tool:git-helper', 'market:gitignore']);
  assert.deepEqual(find(''), ['vault:a', 'vault:c', 'vault:d', 'vault:e', 'tool:json-tool', 'tool:git-helper'], 'no market without a query');
  assert.deepEqual(find('git', false), ['tool:git-helper', 'market:gitignore'], 'locked: plug-ins only');
  assert.deepEqual(find('ops'), ['vault:e']);
  assert.deepEqual(find('zzz'), []);
  const [github] = qs.buildQuickSearchResults('github', { unlocked: true, items, installed: [], catalogue: [] });
  assert.deepEqual(github, { type: 'vault', id: 'a', title: 'GitHub', sub: 'dev · https://github.com', icon: 'lock', hasAccount: true, hasSecret: true, hasTotp: true, hasUrl: true });
  const [card] = qs.buildQuickSearchResults('card', { unlocked: true, items, installed: [], catalogue: [] });
  assert.equal(card.sub, '•••• 0002', 'a card number never in full');
  const [note] = qs.buildQuickSearchResults('note', { unlocked: true, items, installed: [], catalogue: [] });
  assert.equal(note.sub, '安全备注', 'the type when there is neither account nor address');
});

test('at most twelve results, counted across the groups', () => {
  const items = Array.from({ length: 13 }, (_, i) => item(`i${i}`, { title: `match ${i}` }));
  const all = qs.buildQuickSearchResults('match', { unlocked: true, items, installed: [plugin('p', 'match plugin')], catalogue: [] });
  assert.equal(all.length, 12);
  assert.equal(all[11].id, 'i11');
  const mixed = qs.buildQuickSearchResults('match', { unlocked: true, items: items.slice(0, 10), installed: [plugin('p1', 'match 1'), plugin('p2', 'match 2'), plugin('p3', 'match 3')], catalogue: [] });
  assert.deepEqual(mixed.slice(9).map((r) => r.id), ['i9', 'p1', 'p2']);
});
