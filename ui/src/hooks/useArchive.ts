import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface CopyProgress {
  doneBytes: number;
  totalBytes: number;
  current: string;
}

export interface ArchivedItem {
  path: string;
  outcome: 'verified' | 'skipped' | 'failed';
  archivedTo: string | null;
  message: string | null;
  bytes: number;
  files: number;
  fingerprint: string;
}

export interface ArchiveReport {
  destination: string;
  verified: number;
  bytes: number;
  cancelled: boolean;
  items: ArchivedItem[];
}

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

export function useArchive<T extends { path: string } = { path: string; [key: string]: unknown }>(): Archive<T> {
  const [items, setItems] = useState<T[]>([]);
  const [progress, setProgress] = useState<CopyProgress | null>(null);
  const [report, setReport] = useState<ArchiveReport | null>(null);
  const [error, setError] = useState('');
  const id = useRef(0);
  const listed = useRef<T[]>([]);
  listed.current = items;

  useEvent<OpPayload>('archive', (p) => {
    if (!isCurrent(id.current, p, 'opId')) return;
    if (p.kind === 'progress') {
      setProgress(p.progress as CopyProgress);
      return;
    }
    id.current = 0;
    setProgress(null);
    if (p.kind === 'done') setReport(p.report as ArchiveReport);
    else setError(String(p.message ?? ''));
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

  const start = useCallback((destination: string) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const opId = nextId();
    id.current = opId;
    setError('');
    setReport(null);
    setProgress({ doneBytes: 0, totalBytes: 0, current: '' });
    api.startArchive(listed.current.map((i) => i.path), destination, opId).catch((reason) => {
      if (id.current !== opId) return;
      id.current = 0;
      setProgress(null);
      setError(messageOf(reason));
    });
  }, []);

  const cancel = useCallback(() => {
    api.cancelArchive().catch((reason) => setError(messageOf(reason)));
  }, []);

  const reset = useCallback(() => {
    setItems([]);
    setReport(null);
    setError('');
  }, []);

  return { items, progress, report, error, running: progress !== null, add, remove, start, cancel, reset };
}
