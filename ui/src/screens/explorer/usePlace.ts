import { useCallback, useEffect, useState } from 'react';
import type { Entry } from '../../foundations/items';
import type { Listing } from '../../foundations/records';

// Where another screen asks the explorer to go, and which row to focus there.
export interface ExploreTarget {
  path: string;
  focus?: string | null;
}

export interface Place {
  path: string;
  focus: string | null;
  setFocus: (path: string | null) => void;
  // A crumb: another folder, the focus unchanged.
  goTo: (path: string) => void;
  // Only a folder whose name is text opens; nothing is focused in it.
  open: (entry: Pick<Entry, 'kind' | 'path' | 'unrepresentable'>) => void;
  // The parent folder, with the folder left focused in it.
  up: (listing: Listing | null) => void;
}

// The folder shown and the focused row. It starts at the target, else at the
// given start, and follows every new target.
export function usePlace(target: ExploreTarget | null, start: string): Place {
  const [path, setPath] = useState(target?.path ?? start);
  const [focus, setFocus] = useState<string | null>(target?.focus ?? null);

  useEffect(() => {
    if (!target) return;
    setPath(target.path);
    setFocus(target.focus ?? null);
  }, [target]);

  const open = useCallback((entry: Pick<Entry, 'kind' | 'path' | 'unrepresentable'>) => {
    if (entry.kind !== 'dir' || entry.unrepresentable) return;
    setPath(entry.path);
    setFocus(null);
  }, []);

  const up = useCallback((listing: Listing | null) => {
    if (!listing?.parent) return;
    setFocus(listing.path);
    setPath(listing.parent);
  }, []);

  return { path, focus, setFocus, goTo: setPath, open, up };
}
