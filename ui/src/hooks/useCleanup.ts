import { useCallback, useRef, useState } from 'react';
import { api, type CleanupAction, type Item } from '../foundations/api';
import { nextId } from '../foundations/ids';
import { tr } from '../foundations/language';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export type Outcome = 'done' | 'skipped' | 'failed';

export interface ItemResult {
  path: string;
  outcome: Outcome;
  message: string | null;
  allocated: number;
  reason?: string;
  trashedTo?: string;
}

export interface CleanupReport {
  action: CleanupAction;
  done: number;
  skipped: number;
  failed: number;
  cancelled: boolean;
  estimatedBytes: number;
  freedBytes: number | null;
  freeBefore: number | null;
  freeAfter: number | null;
  items: ItemResult[];
}

export interface RunningCleanup {
  action: CleanupAction;
  total: number;
  results: ItemResult[];
  paths: string[];
}

export interface Cleanup {
  running: RunningCleanup | null;
  report: CleanupReport | null;
  error: string;
  start: (items: Item[], action: CleanupAction, confirmation: string) => void;
  cancel: () => void;
  clear: () => void;
}

export const anotherCleanupRunning = (): string =>
  tr('Un autre nettoyage est en cours : attendez qu’il se termine.', 'Another cleanup is running: wait for it to finish.');

// The page's one cleanup operation. While a run is followed no second one
// starts: its report would replace the first run's, which would then be lost.
export function useCleanup(onDone?: (report: CleanupReport) => void): Cleanup {
  const [running, setRunning] = useState<RunningCleanup | null>(null);
  const [report, setReport] = useState<CleanupReport | null>(null);
  const [error, setError] = useState('');
  const id = useRef(0);
  const done = useRef(onDone);
  done.current = onDone;

  useEvent<OpPayload>('cleanup', (p) => {
    if (!isCurrent(id.current, p, 'opId')) return;
    if (p.kind === 'item') {
      const result = p.result as ItemResult;
      setRunning((r) => (r ? { ...r, results: [...r.results, result] } : r));
      return;
    }
    id.current = 0;
    const final = p.report as CleanupReport;
    setRunning(null);
    setReport(final);
    done.current?.(final);
  });

  const start = useCallback((items: Item[], action: CleanupAction, confirmation: string) => {
    if (id.current !== 0) {
      setError(anotherCleanupRunning());
      return;
    }
    const opId = nextId();
    id.current = opId;
    setError('');
    setReport(null);
    setRunning({ action, total: items.length, results: [], paths: items.map((i) => i.path) });
    api.startCleanup(items, action, confirmation, opId).catch((reason) => {
      if (id.current !== opId) return;
      id.current = 0;
      setRunning(null);
      setError(messageOf(reason));
    });
  }, []);

  // The native side finishes its current item, reports the others as skipped
  // and still sends the final report, which is awaited.
  const cancel = useCallback(() => {
    api.cancelCleanup().catch((reason) => setError(messageOf(reason)));
  }, []);

  const clear = useCallback(() => {
    setReport(null);
    setError('');
  }, []);

  return { running, report, error, start, cancel, clear };
}
