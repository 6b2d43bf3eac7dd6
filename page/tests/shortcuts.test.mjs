import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const { routeShortcut, nextSelectionIndex, SHORTCUT_GUIDE_ROWS } = await importTs('page/src/shortcuts/shortcut-routing.ts');

const idle = {
  relayPending: false, vaultReady: true, blocked: false, editableTarget: false, itemSelected: true, textSelected: false,
  floatingMenuOpen: false, quickSearchOpen: false, modalOpen: false, listEmpty: false,
};
const key = (spec) => {
  const parts = spec.split('+');
  const k = parts.pop();
  return { key: k, ctrl: parts.includes('Ctrl'), shift: parts.includes('Shift'), alt: parts.includes('Alt') };
};

test('shortcut routing: the table in order, blocked dialogs, text boxes and a text selection', () => {
  const cases = [
    // [keys, state changes, action]
    ['Ctrl+Shift+V', { relayPending: true, editableTarget: true, blocked: true, vaultReady: false }, 'relay-step2'],
    ['Ctrl+Shift+V', {}, 'relay-start'],
    ['Ctrl+Shift+V', { blocked: true }, null],
    ['Ctrl+Shift+V', { itemSelected: false }, null],
    ['Ctrl+K', { blocked: true, editableTarget: true, vaultReady: false }, 'toggle-quick-search'],
    ['Ctrl+L', { blocked: true, vaultReady: false }, 'lock'],
    ['Ctrl+F', { editableTarget: true }, 'focus-search'],
    ['Ctrl+F', { blocked: true }, null],
    ['Escape', { floatingMenuOpen: true, quickSearchOpen: true }, 'close-floating-menus'],
    ['Escape', { quickSearchOpen: true, modalOpen: true }, 'close-quick-search'],
    ['Escape', { modalOpen: true, editableTarget: true }, 'close-dialog'],
    ['Escape', {}, null],
    ['ArrowDown', {}, 'select-next'],
    ['ArrowUp', { itemSelected: false }, 'select-previous'],
    ['ArrowDown', { listEmpty: true }, null],
    ['ArrowDown', { editableTarget: true }, null],
    ['Shift+ArrowDown', {}, null],
    ['Ctrl+N', { itemSelected: false }, 'new-item'],
    ['Ctrl+N', { blocked: true }, null],
    ['Ctrl+N', { vaultReady: false }, null],
    ['Ctrl+Shift+C', {}, 'copy-totp'],
    ['Ctrl+C', {}, 'copy-secret'],
    ['Ctrl+C', { textSelected: true }, null],
    ['Ctrl+C', { editableTarget: true }, null],
    ['Ctrl+C', { itemSelected: false }, null],
    ['Ctrl+B', {}, 'copy-account'],
    ['Ctrl+O', {}, 'launch'],
    ['Ctrl+E', {}, 'edit'],
    ['Ctrl+E', { blocked: true }, null],
    ['Ctrl+Alt+E', {}, null],
    ['Ctrl+X', {}, null],
  ];
  for (const [keys, change, action] of cases) {
    assert.equal(routeShortcut(key(keys), { ...idle, ...change }), action, `${keys} ${JSON.stringify(change)}`);
  }
  // Shifted letters and other keyboard layouts still count.
  assert.equal(routeShortcut({ key: 'V', ctrl: true, shift: true, alt: false }, idle), 'relay-start');
  assert.equal(routeShortcut({ key: 'л', code: 'KeyK', ctrl: true, shift: false, alt: false }, idle), 'toggle-quick-search');
});

test('↑ and ↓ stop at the ends; without a selection ↓ takes the first and ↑ the last', () => {
  const cases = [[-1, 5, 1, 0], [-1, 5, -1, 4], [4, 5, 1, 4], [0, 5, -1, 0], [2, 5, 1, 3], [2, 5, -1, 1], [-1, 0, 1, -1]];
  for (const [at, length, dir, want] of cases) assert.equal(nextSelectionIndex(at, length, dir), want, `${at} of ${length}, ${dir}`);
});

test('the guide lists every shortcut in order', () => {
  assert.deepEqual(SHORTCUT_GUIDE_ROWS.map(([k]) => k), [
    '↑ / ↓', 'Ctrl + B', 'Ctrl + C', 'Ctrl + Shift + C', 'Ctrl + Shift + V', 'Ctrl + O', 'Ctrl + E', 'Ctrl + N', 'Ctrl + F', 'Ctrl + K', 'Ctrl + L',
  ]);
});
