import { useCallback, useEffect, useRef, useState } from 'react';
import { quickLook } from '../foundations/desktop';

// How long a refused preview's message stays.
export const PREVIEW_NOTICE_MS = 6000;

export interface Preview {
  open: (path: string) => void;
  // The native refusal of the last preview, for a while; empty otherwise.
  notice: string;
}

// A file preview from a view: the viewer opens, or the refusal is shown
// instead of nothing happening.
export function usePreview(): Preview {
  const [notice, setNotice] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    if (notice === '') return;
    const t = window.setTimeout(() => setNotice(''), PREVIEW_NOTICE_MS);
    return () => window.clearTimeout(t);
  }, [notice]);
  const open = useCallback((path: string) => {
    setNotice('');
    quickLook(path).then((refusal) => {
      if (alive.current) setNotice(refusal);
    });
  }, []);
  return { open, notice };
}
