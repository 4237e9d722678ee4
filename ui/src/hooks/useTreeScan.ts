import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { ScanSummary, TreeProgress } from '../foundations/records';
import { useEvent } from './useEvent';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { DirStats, ScanSummary, TreeProgress } from '../foundations/records';

export interface TreeScan {
  summary: ScanSummary | null;
  progress: TreeProgress | null;
  stalled: boolean;
  root: string | null;
  error: string;
  // The last scan could not be saved for the next start (empty when it was).
  saveError: string;
  version: number;
  scanning: boolean;
  start: (root: string) => void;
  cancel: () => void;
  refresh: () => void;
}

// A scan whose file count has not moved for longer than this is shown as
// stalled (a slow network folder, a disk waking up).
export const STALL_MS = 8000;

export function useTreeScan(): TreeScan {
  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [stalled, setStalled] = useState(false);
  const [root, setRoot] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [saveError, setSaveError] = useState('');
  const lastCount = useRef({ files: -1, at: 0 });

  const op = useOperation({
    event: events.treeScan,
    progressKinds: ['progress'],
    onProgress: (p) => {
      const now = Date.now();
      if (p.progress.files !== lastCount.current.files) lastCount.current = { files: p.progress.files, at: now };
      setStalled(now - lastCount.current.at > STALL_MS);
      return p.progress;
    },
    onEnd: (p) => {
      if (p.kind === 'done') {
        setSummary(p.summary);
        setSaveError(p.indexError ?? '');
        setVersion((v) => v + 1);
      } else {
        op.setError(String(p.message ?? ''));
      }
    },
    onStop: () => {
      setRoot(null);
      setStalled(false);
    },
    cancel: 'forget',
    cancelCommand: api.cancelTreeScan,
  });

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.treeSummary().then(
      (s) => {
        if (alive && s !== null && s !== undefined) setSummary(s);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  // A scan in progress wins over a restored index.
  useEvent(events.indexRestored, (restored) => {
    if (op.isFollowing()) return;
    setSummary(restored);
    setVersion((v) => v + 1);
  });

  const { start: startRun } = op;
  const start = useCallback(
    (scanRoot: string) => {
      startRun({
        progress: { files: 0, allocated: 0, current: scanRoot },
        clear: () => {
          setRoot(scanRoot);
          setStalled(false);
          lastCount.current = { files: -1, at: Date.now() };
        },
        send: (scanId) => api.startTreeScan(scanRoot, scanId),
      });
    },
    [startRun],
  );

  const refresh = useCallback(() => {
    api.treeSummary().then((s) => setSummary(s ?? null), () => {});
    setVersion((v) => v + 1);
  }, []);

  return {
    summary,
    progress: op.progress,
    stalled,
    root,
    error: op.error,
    saveError,
    version,
    scanning: root !== null,
    start,
    cancel: op.cancel,
    refresh,
  };
}
