// The list view and the counters follow an edit of a few items by patching what
// they hold instead of recomputing it. A seeded run of edits checks after every
// step that the patched results equal a fresh recompute.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

await loadTessaryCore();
const { model, list, changes, counts } = await importTs('page/tests/page-modules.ts');
const { appState } = model;

function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

// Few distinct values, so ties in every sort order are common.
const TITLES = ['GitHub', 'github', 'Mail 2', 'Mail 10', '阿里云', '百度', 'zeta', '', 'Bank'];
const TIMES = ['2024-01-01 09:00', '2024-05-01 09:00', '2024-05-01 09:00', '2023-12-31 23:59'];
const TYPES = ['login', 'server', 'database', 'credit-card', 'secure-note', 'ctype_custom'];
const VAULTS = ['', 'personal', 'work', 'company', 'ops', 'finance', 'default'];
const TAGS = [[], [], ['生产'], ['shared']];

let serial = 0;
function randomItem(rnd, id = `i${serial++}`) {
  const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
  return {
    id, type: pick(TYPES), title: pick(TITLES), vault: pick(VAULTS), updatedAt: pick(TIMES), tags: pick(TAGS),
    isFavorite: rnd() < 0.2, isDeleted: rnd() < 0.1, fields: {}, notes: rnd() < 0.2 ? 'vpn note' : '',
  };
}

/** One edit of the vault as the page's operations make it; answers the ids it marks. */
function edit(rnd, items) {
  const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
  const target = items.length ? items[Math.floor(rnd() * items.length)] : null;
  const roll = rnd();
  if (!target || roll < 0.12) {
    const fresh = randomItem(rnd);
    items.unshift(fresh);
    return { items, ids: [fresh.id] };
  }
  if (roll < 0.2) {
    const copy = { ...randomItem(rnd), title: target.title, updatedAt: target.updatedAt };
    items.splice(items.indexOf(target) + 1, 0, copy);
    return { items, ids: [copy.id] };
  }
  if (roll < 0.27) return { items: items.filter((i) => i !== target), ids: [target.id] };
  if (roll < 0.32) {
    // Two items at once (a category deleted, say).
    const other = pick(items);
    target.vault = '';
    other.vault = '';
    return { items, ids: [target.id, other.id] };
  }
  const field = pick(['title', 'updatedAt', 'isFavorite', 'isDeleted', 'type', 'vault', 'tags', 'notes']);
  const fresh = randomItem(rnd, target.id);
  target[field] = fresh[field];
  return { items, ids: [target.id] };
}

const FILTERS = [
  { vaultFilter: 'all', viewCategory: 'all', tag: '' },
  { vaultFilter: 'work', viewCategory: 'all', tag: '' },
  { vaultFilter: 'all', viewCategory: 'favorites', tag: '' },
  { vaultFilter: 'all', viewCategory: 'trash', tag: '' },
  { vaultFilter: 'all', viewCategory: 'server', tag: '' },
  { vaultFilter: 'personal', viewCategory: 'all', tag: '个人' },
  { vaultFilter: 'all', viewCategory: 'all', tag: '生产' },
];

test('a patched view equals a fresh filter and sort after each of a seeded run of edits', () => {
  for (const mode of ['fav_recent', 'title_asc', 'type_group']) {
    for (const [f, base] of FILTERS.entries()) {
      const rnd = random(0x9e3779b9 + f * 31 + mode.length);
      const filter = { ...base, keyword: '' };
      const cmp = list.itemComparator(mode);
      let items = Array.from({ length: 60 }, () => randomItem(rnd));
      let view = list.sortItems(list.filterItems(items, filter), mode);
      for (let step = 0; step < 150; step++) {
        const before = view.map((i) => i.id);
        const done = edit(rnd, items);
        items = done.items;
        const fresh = list.sortItems(list.filterItems(items, filter), mode);
        const patch = list.patchSortedView(view, items, new Set(done.ids), filter, cmp);
        assert.ok(patch, `${mode} ${f} step ${step}: no patch`);
        const where = `${mode} filter ${f} step ${step}`;
        assert.deepEqual(patch.view.map((i) => i.id), fresh.map((i) => i.id), where);
        // The patch says where it took items out and put them in: applied to the old ids it gives the new ones.
        const ids = before.filter((_, i) => !patch.removed.includes(i));
        for (const at of patch.inserted) ids.splice(at, 0, patch.view[at].id);
        assert.deepEqual(ids, fresh.map((i) => i.id), `${where}: removed/inserted`);
        view = patch.view;
      }
    }
  }
});

test('in the audit view, the items whose flag moved are patched in and out with the edited ones', () => {
  const rnd = random(0x51ed27);
  const cmp = list.itemComparator('fav_recent');
  let items = Array.from({ length: 60 }, () => randomItem(rnd));
  let flagged = new Set(items.filter(() => rnd() < 0.4).map((i) => i.id));
  const filterOf = (set) => ({ vaultFilter: 'all', viewCategory: 'audit', tag: '', keyword: '', auditFlagged: set });
  let view = list.sortItems(list.filterItems(items, filterOf(flagged)), 'fav_recent');
  for (let step = 0; step < 150; step++) {
    const done = edit(rnd, items);
    items = done.items;
    // The audit's result after the edit: a few flags change, the edited item's among them now and then.
    const next = new Set(flagged);
    for (const id of [...done.ids, ...items.filter(() => rnd() < 0.03).map((i) => i.id)]) {
      if (rnd() < 0.5) next.delete(id);
      else next.add(id);
    }
    const moved = list.idsInOneOnly(flagged, next, 64);
    assert.deepEqual(new Set(moved), new Set([...flagged, ...next].filter((id) => flagged.has(id) !== next.has(id))), `step ${step}: difference`);
    flagged = next;
    const patch = list.patchSortedView(view, items, new Set([...done.ids, ...moved]), filterOf(flagged), cmp);
    const fresh = list.sortItems(list.filterItems(items, filterOf(flagged)), 'fav_recent');
    assert.deepEqual(patch.view.map((i) => i.id), fresh.map((i) => i.id), `step ${step}`);
    view = patch.view;
  }
  assert.equal(list.idsInOneOnly(new Set(['a', 'b']), new Set(['c']), 2), null);
});

test('patching gives up where it would not pay or cannot place a tie', () => {
  const items = [randomItem(random(1), 'a'), randomItem(random(1), 'b')];
  const filter = { vaultFilter: 'all', viewCategory: 'all', tag: '', keyword: '' };
  const cmp = list.itemComparator('fav_recent');
  const many = new Set(Array.from({ length: list.VIEW_PATCH_LIMIT + 1 }, (_, i) => `x${i}`));
  assert.equal(list.patchSortedView([], items, many, filter, cmp), null);
  // The view holds an item the vault no longer has, tied with the one going in: its place is unknown.
  const stale = { ...items[1] };
  assert.equal(list.patchSortedView([stale], items, new Set(['a']), filter, cmp), null);
});

// A fresh count, walked over every item: what the kept counters must equal.
function freshCounts(items, vaultFilter) {
  const c = { all: 0, favorites: 0, trash: 0, byType: new Map() };
  for (const item of items) {
    if (vaultFilter !== 'all' && model.itemCategoryId(item) !== vaultFilter) continue;
    if (item.isDeleted) {
      c.trash++;
      continue;
    }
    c.all++;
    if (item.isFavorite) c.favorites++;
    c.byType.set(item.type, (c.byType.get(item.type) ?? 0) + 1);
  }
  return c;
}

function freshByCategory(items) {
  const counts = new Map([['all', 0]]);
  for (const item of items) {
    if (item.isDeleted) continue;
    counts.set('all', counts.get('all') + 1);
    const id = model.itemCategoryId(item);
    counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

test('counters exclude trash except the trash count and follow the category', () => {
  const item = (over) => ({ type: 'login', title: '', vault: '', updatedAt: '2024-01-01 10:00', fields: {}, notes: '', tags: [], ...over });
  appState.vaultItems = [
    item({ id: 'a', vault: 'work', isFavorite: true }),
    item({ id: 'b', vault: 'company', type: 'server' }),
    item({ id: 'c', vault: 'work', isDeleted: true }),
    item({ id: 'd', vault: 'personal' }),
  ];
  changes.markAllChanged();
  const c = counts.viewCounters('work');
  assert.deepEqual([c.all, c.favorites, c.trash, c.byType.get('server')], [2, 1, 1, 1]);
  const byCat = counts.liveCountsByCategory();
  assert.deepEqual([byCat.get('all'), byCat.get('work'), byCat.get('personal')], [3, 2, 1]);
});

test('counters kept from the marked changes equal a fresh count after each of a seeded run of edits', () => {
  const rnd = random(0x1234567);
  appState.vaultItems = Array.from({ length: 80 }, () => randomItem(rnd));
  changes.markAllChanged();
  let flagged = new Set();
  for (let step = 0; step < 400; step++) {
    const done = edit(rnd, appState.vaultItems);
    appState.vaultItems = done.items;
    changes.markItemsChanged(done.ids);
    if (rnd() < 0.2) flagged = new Set(appState.vaultItems.filter(() => rnd() < 0.3).map((i) => i.id));
    if (step === 200) {
      // An item added without a mark is noticed by the count of items.
      appState.vaultItems.push(randomItem(rnd));
    }
    // Read only now and then: marks pile up between reads.
    if (rnd() < 0.5) continue;
    const items = appState.vaultItems;
    const where = `step ${step}`;
    assert.deepEqual(counts.liveCountsByCategory(), freshByCategory(items), where);
    for (const f of ['all', 'work', 'personal', 'ops', 'nowhere']) {
      const fresh = freshCounts(items, f);
      const kept = counts.viewCounters(f);
      assert.deepEqual([kept.all, kept.favorites, kept.trash, kept.byType], [fresh.all, fresh.favorites, fresh.trash, fresh.byType], `${where} ${f}`);
      const walked = items.filter((i) => !i.isDeleted && flagged.has(i.id) && (f === 'all' || model.itemCategoryId(i) === f)).length;
      assert.equal(counts.flaggedLiveCount(flagged, f), walked, `${where} ${f} flagged`);
    }
  }
});
