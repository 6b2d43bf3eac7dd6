// Which global shortcut a key press means, from the key and the page's state.
// The rows are tested in order; the first that matches wins. No DOM here.

export interface ShortcutKey {
  key: string;
  /** The physical key ("KeyV"): letters still count on keyboard layouts without Latin letters. */
  code?: string;
  /** Ctrl, or the Command key. */
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export interface ShortcutState {
  relayPending: boolean;
  /** The vault view is showing and the vault is unlocked. */
  vaultReady: boolean;
  /** A dialog is open (the unlock gate counts). */
  blocked: boolean;
  /** The key went to a text box, text area, select or editable element. */
  editableTarget: boolean;
  itemSelected: boolean;
  /** Some text on the page is selected. */
  textSelected: boolean;
  floatingMenuOpen: boolean;
  quickSearchOpen: boolean;
  /** Any dialog at all is open (Escape closes the topmost). */
  modalOpen: boolean;
  listEmpty: boolean;
}

export type ShortcutAction =
  | 'relay-step2' | 'relay-start' | 'toggle-quick-search' | 'lock' | 'focus-search'
  | 'close-floating-menus' | 'close-quick-search' | 'close-dialog'
  | 'select-next' | 'select-previous' | 'new-item' | 'copy-totp' | 'copy-secret' | 'copy-account' | 'launch' | 'edit';

interface Row {
  keys: (k: ShortcutKey) => boolean;
  when: (s: ShortcutState) => boolean;
  action: ShortcutAction;
}

function letter(k: ShortcutKey): string {
  if (/^[a-z]$/i.test(k.key)) return k.key.toLowerCase();
  return k.code && /^Key[A-Z]$/.test(k.code) ? k.code.slice(3).toLowerCase() : '';
}
const ctrlKey = (ch: string, shift: boolean) => (k: ShortcutKey) => k.ctrl && !k.alt && k.shift === shift && letter(k) === ch;
const plain = (name: string) => (k: ShortcutKey) => k.key === name && !k.ctrl && !k.alt && !k.shift;

/** Acts only in the vault view, unlocked, with no dialog open and the key not typed into a field. */
const inList = (s: ShortcutState) => s.vaultReady && !s.blocked && !s.editableTarget;

const ROWS: readonly Row[] = [
  { keys: ctrlKey('v', true), when: (s) => s.relayPending, action: 'relay-step2' },
  { keys: ctrlKey('v', true), when: (s) => s.vaultReady && s.itemSelected && !s.blocked, action: 'relay-start' },
  { keys: ctrlKey('k', false), when: () => true, action: 'toggle-quick-search' },
  { keys: ctrlKey('l', false), when: () => true, action: 'lock' },
  { keys: ctrlKey('f', false), when: (s) => s.vaultReady && !s.blocked, action: 'focus-search' },
  { keys: plain('Escape'), when: (s) => s.floatingMenuOpen, action: 'close-floating-menus' },
  { keys: plain('Escape'), when: (s) => s.quickSearchOpen, action: 'close-quick-search' },
  // Every other dialog closes with Escape too, as its own close or cancel would.
  { keys: plain('Escape'), when: (s) => s.modalOpen, action: 'close-dialog' },
  { keys: plain('ArrowDown'), when: (s) => inList(s) && !s.listEmpty, action: 'select-next' },
  { keys: plain('ArrowUp'), when: (s) => inList(s) && !s.listEmpty, action: 'select-previous' },
  { keys: ctrlKey('n', false), when: inList, action: 'new-item' },
  { keys: ctrlKey('c', true), when: (s) => inList(s) && s.itemSelected, action: 'copy-totp' },
  // With text selected the normal copy happens.
  { keys: ctrlKey('c', false), when: (s) => inList(s) && s.itemSelected && !s.textSelected, action: 'copy-secret' },
  { keys: ctrlKey('b', false), when: (s) => inList(s) && s.itemSelected, action: 'copy-account' },
  { keys: ctrlKey('o', false), when: (s) => inList(s) && s.itemSelected, action: 'launch' },
  { keys: ctrlKey('e', false), when: (s) => inList(s) && s.itemSelected, action: 'edit' },
];

export function routeShortcut(key: ShortcutKey, state: ShortcutState): ShortcutAction | null {
  for (const row of ROWS) if (row.keys(key) && row.when(state)) return row.action;
  return null;
}

/** Position of the next selection in a list of `length` items; stops at the ends. */
export function nextSelectionIndex(current: number, length: number, direction: 1 | -1): number {
  if (length <= 0) return -1;
  if (current < 0) return direction === 1 ? 0 : length - 1;
  return Math.max(0, Math.min(length - 1, current + direction));
}

/** The rows of the shortcut guide, in order. */
export const SHORTCUT_GUIDE_ROWS: ReadonlyArray<readonly [keys: string, meaning: string]> = [
  ['↑ / ↓', '上下快速切换列表中的凭据'],
  ['Ctrl + B', '一键复制当前凭据账号 / 标识'],
  ['Ctrl + C', '一键复制当前凭据密码（无选中文本时）'],
  ['Ctrl + Shift + C', '一键复制当前 2FA 动态验证码'],
  ['Ctrl + Shift + V', '接力复制账密 / 触发第 2 步复制密码'],
  ['Ctrl + O', '打开网址并自动填入登录'],
  ['Ctrl + E', '编辑当前选中的凭据'],
  ['Ctrl + N', '新建密码凭据条目'],
  ['Ctrl + F', '聚焦当前列表搜索框'],
  ['Ctrl + K', '全局闪搜（密码资产 + 71 款工具）'],
  ['Ctrl + L', '立即锁定密码保险库'],
];
