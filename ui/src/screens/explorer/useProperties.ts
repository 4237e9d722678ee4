import { useEffect, useMemo, useState } from 'react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import type { Properties } from '../../foundations/records';
import { latestOnly } from '../dialogs';

// The properties of the focused row, read again whenever the focus or the
// scan's version changes; none without a focus or when the read fails. A
// reply to an older request is dropped.
export function useProperties(focus: string | null, version: number): Properties | null {
  const [details, setDetails] = useState<Properties | null>(null);
  const fresh = useMemo(latestOnly, []);

  useEffect(() => {
    const current = fresh();
    if (focus === null || !insideAppWindow()) {
      setDetails(null);
      return;
    }
    api.properties(focus).then(
      (p) => current() && setDetails(p),
      () => current() && setDetails(null),
    );
  }, [focus, version, fresh]);

  return details;
}
