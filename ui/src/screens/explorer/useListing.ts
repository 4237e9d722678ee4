import { useCallback, useEffect, useMemo, useState } from 'react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import type { Listing } from '../../foundations/records';
import { latestOnly } from '../dialogs';
import { explorerPageSize } from './rows';

export interface FolderListing {
  listing: Listing | null;
  error: string;
  loading: boolean;
  // How many rows the list renders.
  shown: number;
  showMore: () => void;
}

// The listing of a folder, read again whenever the folder or the scan's
// version changes. The previous listing stays on screen until the new one
// arrives; a reply to an older request is dropped. Each request starts the
// list again at its first page.
export function useListing(path: string, version: number): FolderListing {
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const [shown, setShown] = useState(explorerPageSize);
  const fresh = useMemo(latestOnly, []);

  useEffect(() => {
    setLoading(true);
    setError('');
    setShown(explorerPageSize);
    if (!insideAppWindow()) {
      setLoading(false);
      return;
    }
    const current = fresh();
    api.listDirectory(path).then(
      (result) => {
        if (!current()) return;
        setListing(result);
        setLoading(false);
      },
      (e) => {
        if (!current()) return;
        setError(String(e));
        setListing(null);
        setLoading(false);
      },
    );
  }, [path, version, fresh]);

  const showMore = useCallback(() => setShown((n) => n + explorerPageSize), []);

  return { listing, error, loading, shown, showMore };
}
