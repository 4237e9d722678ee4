import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import type { ArchiveReport, CopyProgress } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { ArchivedItem, ArchiveReport, CopyProgress } from '../foundations/records';

export interface Archive<T extends { path: string } = { path: string; [key: string]: unknown }> {
  items: T[];
  progress: CopyProgress | null;
  report: ArchiveReport | null;
  error: string;
  running: boolean;
  add: (items: T[]) => void;
  remove: (path: string) => void;
  start: (destination: string) => void;
  cancel: () => void;
  reset: () => void;
}

// The list of items to archive and their verified copy. A cancel waits for
// the final report, marked as cancelled.
export function useArchive<T extends { path: string } = { path: string; [key: string]: unknown }>(): Archive<T> {
  const [items, setItems] = useState<T[]>([]);
  const [report, setReport] = useState<ArchiveReport | null>(null);
  const listed = useRef<T[]>([]);
  listed.current = items;

  const op = useOperation({
    event: events.archive,
    progressKinds: ['progress'],
    onProgress: (p) => p.progress,
    onEnd: (p) => {
      if (p.kind === 'done') setReport(p.report);
      else op.setError(String(p.message ?? ''));
    },
    cancel: 'wait',
    cancelCommand: api.cancelArchive,
  });

  const add = useCallback((more: T[]) => {
    setItems((list) => {
      const seen = new Set(list.map((i) => i.path));
      const next = [...list];
      for (const item of more) {
        if (seen.has(item.path)) continue;
        seen.add(item.path);
        next.push(item);
      }
      return next;
    });
  }, []);

  const remove = useCallback((path: string) => setItems((list) => list.filter((i) => i.path !== path)), []);

  const { start: startRun, setError } = op;
  const start = useCallback(
    (destination: string) => {
      startRun({
        progress: { doneBytes: 0, totalBytes: 0, current: '' },
        clear: () => setReport(null),
        send: (opId) => api.startArchive(listed.current.map((i) => i.path), destination, opId),
      });
    },
    [startRun],
  );

  const reset = useCallback(() => {
    setItems([]);
    setReport(null);
    setError('');
  }, [setError]);

  return {
    items,
    progress: op.progress,
    report,
    error: op.error,
    running: op.progress !== null,
    add,
    remove,
    start,
    cancel: op.cancel,
    reset,
  };
}
