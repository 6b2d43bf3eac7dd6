import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';

const tasks = await importTs('page/src/util/tasks.ts');

const busy = (ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

test('a walk in slices visits every element in order, yields when its time is up, and can be given up', async () => {
  const seen = [];
  const progress = [];
  let otherTaskRan = false;
  setTimeout(() => { otherTaskRan = true; }, 0);
  const list = Array.from({ length: 40 }, (_, i) => i);
  const done = await tasks.forEachInSlices(list, (v, i) => { seen.push([v, i]); busy(3); }, { progress: (n) => progress.push(n) });
  assert.equal(done, true);
  assert.deepEqual(seen, list.map((v) => [v, v]));
  assert.ok(progress.length >= 2, `yielded ${progress.length} times`);
  assert.ok(progress.every((n, i) => n > (progress[i - 1] ?? 0) && n < list.length), progress.join());
  assert.ok(otherTaskRan, 'another task ran in between');

  seen.length = 0;
  const stopped = await tasks.forEachInSlices(list, (v) => { seen.push(v); busy(3); }, { cancelled: () => true });
  assert.equal(stopped, false);
  assert.ok(seen.length > 0 && seen.length < list.length, `${seen.length} visited`);

  // Quick work is done in one go.
  let yields = 0;
  assert.equal(await tasks.forEachInSlices(list, () => {}, { progress: () => yields++ }), true);
  assert.equal(yields, 0);
});
