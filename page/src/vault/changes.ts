// Which items changed, told by the operations that change them. Readers that keep
// results per item (the audit) look at just these instead of comparing every item;
// "all changed" (a whole document applied, the vault emptied on lock) makes them
// look at everything again. The operations mark before they redraw.
//
// An id stands for the item with that id in `appState.vaultItems`, whether it was
// added, changed in place, trashed, restored or removed from the list.

type ChangeListener = (ids: readonly string[] | null) => void;

const listeners: ChangeListener[] = [];

/** `fn` gets the changed ids, or null when anything may have changed. */
export function onItemsChanged(fn: ChangeListener): void {
  listeners.push(fn);
}

function tell(ids: readonly string[] | null): void {
  for (const fn of listeners) {
    try {
      fn(ids);
    } catch (err) {
      console.error(err);
    }
  }
}

export function markItemsChanged(ids: Iterable<string>): void {
  const list = [...ids].filter((id) => typeof id === 'string' && id);
  if (list.length) tell(list);
}

export function markAllChanged(): void {
  tell(null);
}

/** What a reader has not taken in yet: the ids marked since its last take. */
export interface ChangeLog {
  /** The ids marked since the last take, or null when anything may have changed (always so at first). */
  take(): ReadonlySet<string> | null;
}

export function changeLog(): ChangeLog {
  let ids: Set<string> | null = null;
  onItemsChanged((changed) => {
    if (changed === null) ids = null;
    else if (ids) for (const id of changed) ids.add(id);
  });
  return {
    take() {
      const out = ids;
      ids = new Set();
      return out;
    },
  };
}
