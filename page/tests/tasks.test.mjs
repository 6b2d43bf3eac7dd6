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

test('a job yielding with scheduler.yield lets a frame owed too long be drawn first', async () => {
  const frames = [];
  const yields = [];
  const stubbed = ['scheduler', 'requestAnimationFrame', 'document'];
  const saved = Object.fromEntries(stubbed.map((key) => [key, Object.getOwnPropertyDescriptor(globalThis, key)]));
  globalThis.scheduler = { yield: () => { yields.push(performance.now()); return Promise.resolve(); } };
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
  globalThis.document = { visibilityState: 'visible' };
  try {
    // A slice soon after the frame was asked for goes on at once.
    await tasks.yieldToWindow();
    await tasks.yieldToWindow();
    assert.equal(yields.length, 2);
    assert.equal(frames.length, 1, 'one frame asked for');
    // The frame is owed too long now: the job waits until it is drawn.
    busy(40);
    let resumed = false;
    const waiting = tasks.yieldToWindow().then(() => { resumed = true; });
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(resumed, false);
    assert.equal(yields.length, 2);
    for (const cb of frames.splice(0)) cb(performance.now());
    await waiting;
    // Drawn: the next slice goes on at once again, and asks for the next frame.
    await tasks.yieldToWindow();
    assert.equal(yields.length, 3);
    assert.equal(frames.length, 1);

    // A hidden window draws nothing: it is never waited for.
    globalThis.document = { visibilityState: 'hidden' };
    busy(40);
    await tasks.yieldToWindow();
    assert.equal(yields.length, 4);
  } finally {
    for (const key of stubbed) {
      if (saved[key]) Object.defineProperty(globalThis, key, saved[key]);
      else delete globalThis[key];
    }
  }
});
