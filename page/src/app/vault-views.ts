// Registry of the vault views drawn into the three regions of the unlocked
// vault (#vault-sidebar, #vault-list, #vault-detail).
//
//   registerVaultView(name, render)  – a module owning a region registers its
//                                      renderer under a name ('sidebar', 'list',
//                                      'detail', ...); registering a name again
//                                      replaces the earlier renderer (the shell's
//                                      placeholders are registered this way).
//   onVaultChanged(fn)               – extra hook run after every full redraw.
//   renderVaultViews()               – redraws every registered view; called
//                                      after any change of items, categories or
//                                      types, and on unlock and lock.
const views = new Map<string, () => void>();
const changeHooks: Array<() => void> = [];

export function registerVaultView(name: string, render: () => void): void {
  views.set(name, render);
}

export function onVaultChanged(fn: () => void): void {
  changeHooks.push(fn);
}

export function renderVaultViews(): void {
  for (const render of [...views.values(), ...changeHooks]) {
    try {
      render();
    } catch (err) {
      console.error(err);
    }
  }
}
