// Registry of the vault views drawn into the three regions of the unlocked
// vault (#vault-sidebar, #vault-list, #vault-detail).
//
//   registerVaultView(name, render)  – a module owning a region registers its
//                                      renderer under a name ('sidebar', 'list',
//                                      'detail', ...); registering a name again
//                                      replaces the earlier renderer (the shell's
//                                      placeholders are registered this way).
//   onVaultChanged(fn, name)         – extra hook run after every full redraw.
//   renderVaultViews()               – redraws every registered view; called
//                                      after any change of items, categories or
//                                      types, and on unlock and lock.
//
// Views redraw only what the items marked as changed (vault/changes) touch. A
// redraw with nothing marked since the last one may follow any change at all:
// it marks everything, and every view recomputes in full.
import { markAllChanged, onItemsChanged } from '../vault/changes';
import { reportMeasure } from '../util/measures';

const views = new Map<string, () => void>();
const changeHooks: Array<{ name: string; fn: () => void }> = [];
let markedSinceRedraw = false;

onItemsChanged(() => {
  markedSinceRedraw = true;
});

export function registerVaultView(name: string, render: () => void): void {
  views.set(name, render);
}

export function onVaultChanged(fn: () => void, name = 'hook'): void {
  changeHooks.push({ name, fn });
}

export function renderVaultViews(): void {
  if (!markedSinceRedraw) markAllChanged();
  markedSinceRedraw = false;
  // Each part's window-thread time, reported as a measure for profiling and the benchmark.
  const start = performance.now();
  const parts: Record<string, number> = {};
  let last = start;
  const run = (name: string, render: () => void) => {
    try {
      render();
    } catch (err) {
      console.error(err);
    }
    const now = performance.now();
    parts[name] = (parts[name] ?? 0) + now - last;
    last = now;
  };
  for (const [name, render] of views) run(name, render);
  for (const { name, fn } of changeHooks) run(name, fn);
  reportMeasure('tessary-redraw', start, last, parts);
}
