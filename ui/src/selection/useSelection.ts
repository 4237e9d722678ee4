import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { forgetKept, keepAcrossReload, keptAcrossReload } from '../foundations/focus';
import { untickable, type Entry } from '../foundations/items';

// The page's one list of items chosen for a later cleanup. Protected items,
// and items whose name is no text, never enter it.
export interface Selection {
  items: Entry[];
  version: number;
  has: (path: string) => boolean;
  add: (item: Entry) => void;
  // Adds each item as `add` does, in one change.
  addMany: (items: Entry[]) => void;
  remove: (path: string) => void;
  toggle: (item: Entry) => void;
  removeMany: (paths: string[]) => void;
  clear: () => void;
}

type Items = Map<string, Entry>;

export const selectionOps = {
  add(items: Items, item: Entry): Items {
    if (untickable(item) || items.has(item.path)) return items;
    return new Map(items).set(item.path, item);
  },
  addMany(items: Items, added: Entry[]): Items {
    let next: Items | null = null;
    for (const item of added) {
      if (untickable(item) || items.has(item.path) || next?.has(item.path)) continue;
      next ??= new Map(items);
      next.set(item.path, item);
    }
    return next ?? items;
  },
  remove(items: Items, path: string): Items {
    if (!items.has(path)) return items;
    const next = new Map(items);
    next.delete(path);
    return next;
  },
  toggle(items: Items, item: Entry): Items {
    return items.has(item.path) ? selectionOps.remove(items, item.path) : selectionOps.add(items, item);
  },
  removeMany(items: Items, paths: string[]): Items {
    const next = new Map(items);
    for (const path of paths) next.delete(path);
    return next;
  },
};

// The ticks a reload of the page keeps (a change of language or profile):
// the items as they were, each still tickable.
const KEPT_KEY = 'selection';

function keptItems(): Items {
  const kept = keptAcrossReload(KEPT_KEY);
  if (!Array.isArray(kept)) return new Map();
  const entries = kept.filter(
    (e): e is Entry => e !== null && typeof e === 'object' && typeof (e as Entry).path === 'string' && typeof (e as Entry).name === 'string',
  );
  return selectionOps.addMany(new Map(), entries);
}

export function useSelection(): Selection {
  const [state, setState] = useState<{ items: Items; version: number }>(() => ({ items: keptItems(), version: 0 }));
  const current = useRef(state.items);
  current.current = state.items;
  useEffect(() => {
    // Taken back: a later reload keeps only what is ticked then.
    forgetKept(KEPT_KEY);
    return keepAcrossReload(KEPT_KEY, () => [...current.current.values()]);
  }, []);
  const change = useCallback(
    (fn: (items: Items) => Items) => setState((s) => ({ items: fn(s.items), version: s.version + 1 })),
    [],
  );
  return useMemo(
    () => ({
      items: [...state.items.values()],
      version: state.version,
      has: (path: string) => state.items.has(path),
      add: (item: Entry) => change((m) => selectionOps.add(m, item)),
      addMany: (items: Entry[]) => change((m) => selectionOps.addMany(m, items)),
      remove: (path: string) => change((m) => selectionOps.remove(m, path)),
      toggle: (item: Entry) => change((m) => selectionOps.toggle(m, item)),
      removeMany: (paths: string[]) => change((m) => selectionOps.removeMany(m, paths)),
      clear: () => change(() => new Map()),
    }),
    [state, change],
  );
}
