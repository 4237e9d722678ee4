import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { tr } from '../foundations/language';
import type { CleanupAction, CleanupReport, Item, ItemResult } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { CleanupReport, ItemResult, Outcome } from '../foundations/records';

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
// The native side finishes its current item on a cancel, reports the others
// as skipped and still sends the final report, which is awaited.
export function useCleanup(onDone?: (report: CleanupReport) => void): Cleanup {
  const [report, setReport] = useState<CleanupReport | null>(null);
  const done = useRef(onDone);
  done.current = onDone;

  const op = useOperation({
    event: events.cleanup,
    progressKinds: ['item'],
    onProgress: (p, running: RunningCleanup | null) => (running ? { ...running, results: [...running.results, p.result] } : running),
    onEnd: (p) => {
      setReport(p.report);
      done.current?.(p.report);
    },
    cancel: 'wait',
    cancelCommand: api.cancelCleanup,
    // Outside the application window the bridge's failure is the error.
    needsWindow: false,
  });

  const { start: startRun, isFollowing, setError } = op;
  const start = useCallback(
    (items: Item[], action: CleanupAction, confirmation: string) => {
      if (isFollowing()) {
        setError(anotherCleanupRunning());
        return;
      }
      startRun({
        progress: { action, total: items.length, results: [], paths: items.map((i) => i.path) },
        clear: () => setReport(null),
        send: (opId) => api.startCleanup(items, action, confirmation, opId),
      });
    },
    [startRun, isFollowing, setError],
  );

  const clear = useCallback(() => {
    setReport(null);
    setError('');
  }, [setError]);

  return { running: op.progress, report, error: op.error, start, cancel: op.cancel, clear };
}
