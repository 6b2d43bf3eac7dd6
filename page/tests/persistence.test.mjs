import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { importTs } from './ts-import.mjs';

const { persistence } = await importTs('page/tests/page-modules.ts');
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
