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
//   renderVaultViewsInFrames()       – the same, a frame drawn after each view
//                                      (a change too large for one frame).
//
// Views redraw only what the items marked as changed (vault/changes) touch. A
// redraw with nothing marked since the last one may follow any change at all:
// it marks everything, and every view recomputes in full.
import { markAllChanged, onItemsChanged } from '../vault/changes';
import { reportMeasure } from '../util/measures';
import { afterNextPaint } from '../util/tasks';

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

type RedrawPart = { name: string; render: () => void };

/** Takes in what was marked since the last redraw (everything when nothing was). */
function startRedraw(): void {
  if (!markedSinceRedraw) markAllChanged();
  markedSinceRedraw = false;
}

/** Draws the parts in order; each one's window-thread time is added to `times`. */
function drawParts(list: readonly RedrawPart[], times: Record<string, number>): void {
  let last = performance.now();
  for (const { name, render } of list) {
    try {
      render();
    } catch (err) {
      console.error(err);
    }
    const now = performance.now();
    times[name] = (times[name] ?? 0) + now - last;
    last = now;
  }
}

const viewParts = (): RedrawPart[] => [...views].map(([name, render]) => ({ name, render }));
const hookParts = (): RedrawPart[] => changeHooks.map(({ name, fn }) => ({ name, render: fn }));

export function renderVaultViews(): void {
  startRedraw();
  // Each part's window-thread time, reported as a measure for profiling and the benchmark.
  const start = performance.now();
  const times: Record<string, number> = {};
  drawParts([...viewParts(), ...hookParts()], times);
  reportMeasure('tessary-redraw', start, performance.now(), times);
}

/**
 * The same redraw, with a frame drawn after each view: for a change too large to draw
 * in one frame (an import into the views). Meanwhile the views disagree for a frame or
 * two, so the caller keeps them out of reach (behind its busy dialog) until this ends.
 */
export async function renderVaultViewsInFrames(): Promise<void> {
  startRedraw();
  const start = performance.now();
  const times: Record<string, number> = {};
  for (const part of viewParts()) {
    drawParts([part], times);
    await afterNextPaint();
  }
  drawParts(hookParts(), times);
  reportMeasure('tessary-redraw', start, performance.now(), times);
}
