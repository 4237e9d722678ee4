import { useEffect, useRef, useState } from 'react';
import { api, type FirstRows } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import type { Listing } from '../../foundations/records';
import type { Sort } from './rows';

export interface FolderListing {
  listing: Listing | null;
  error: string;
  loading: boolean;
  // Only the first rows of the folder are shown yet; the rest is on its way.
  partial: boolean;
}

// How many rows a folder shows first, in the order of the sort, while its
// whole listing is on its way.
export const firstRows = 100;

// The first rows to ask for under a sort: the native side orders rows the
// page's way by size and by date; names and types wait for every row.
export function firstRowsFor(sort: Sort): FirstRows | null {
  if (sort.key !== 'size' && sort.key !== 'date') return null;
  return { count: firstRows, by: sort.key, ascending: sort.ascending };
}

// Runs `fn` once the next frame is painted.
function afterPaint(fn: () => void) {
  if (typeof requestAnimationFrame === 'undefined') setTimeout(fn, 0);
  else requestAnimationFrame(() => setTimeout(fn, 0));
}

// The listing of a folder, read again whenever the folder or the scan's
// version changes. Under a sort by size or date the folder's first rows come
// first, then, when there are more, the whole listing. The previous listing
// stays on screen until the new one arrives; a reply to an older request is
// dropped.
export function useListing(path: string, version: number, sort: Sort): FolderListing {
  const [listing, setListing] = useState<Listing | null>(null);
  const [partial, setPartial] = useState(false);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  // The sort when the folder is asked for; a later change of sort reads
  // nothing again.
  const sortNow = useRef(sort);
  sortNow.current = sort;

  useEffect(() => {
    setLoading(true);
    setError('');
    if (!insideAppWindow()) {
      setLoading(false);
      return;
    }
    let stale = false;
    const current = () => !stale;
    const failed = (e: unknown) => {
      if (!current()) return;
      setError(String(e));
      setListing(null);
      setPartial(false);
      setLoading(false);
    };
    const whole = () =>
      api.listDirectory(path).then((result) => {
        if (!current()) return;
        setListing(result);
        setPartial(false);
        setLoading(false);
      }, failed);
    const first = firstRowsFor(sortNow.current);
    if (first === null) {
      void whole();
      return () => {
        stale = true;
      };
    }
    api.listDirectory(path, first).then((head) => {
      if (!current()) return;
      const { total, ...rest } = head;
      const complete = total === undefined || head.entries.length >= total;
      setListing(rest);
      setPartial(!complete);
      if (complete) setLoading(false);
      // The rest once the first rows are painted: its native work and its
      // transfer would otherwise hold that paint back.
      else afterPaint(() => current() && void whole());
    }, failed);
    // A newer request, or the screen going away, drops this one's replies.
    return () => {
      stale = true;
    };
  }, [path, version]);

  return { listing, error, loading, partial };
}
