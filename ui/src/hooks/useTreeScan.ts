import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface DirStats {
  allocated: number;
  logical: number;
  files: number;
  dirs: number;
  denied: number;
  cloudOnly: number;
}

export interface ScanSummary {
  root: string;
  stats: DirStats;
  extensions: Array<{ extension: string; files: number; allocated: number }>;
  largeFiles: number;
  finishedUnix: number;
  durationMs: number;
}

export interface TreeProgress {
  files: number;
  allocated: number;
  current: string;
}

export interface TreeScan {
  summary: ScanSummary | null;
  progress: TreeProgress | null;
  stalled: boolean;
  root: string | null;
  error: string;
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
  const [progress, setProgress] = useState<TreeProgress | null>(null);
  const [stalled, setStalled] = useState(false);
  const [root, setRoot] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [version, setVersion] = useState(0);
  const id = useRef(0);
  const lastCount = useRef({ files: -1, at: 0 });

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.treeSummary().then(
      (s) => {
        if (alive && s !== null && s !== undefined) setSummary(s as ScanSummary);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  useEvent<ScanSummary>('index-restored', (restored) => {
    if (id.current !== 0) return;
    setSummary(restored);
    setVersion((v) => v + 1);
  });

  useEvent<OpPayload>('tree-scan', (p) => {
    if (!isCurrent(id.current, p, 'scanId')) return;
    if (p.kind === 'progress') {
      const next = p.progress as TreeProgress;
      setProgress(next);
      const now = Date.now();
      if (next.files !== lastCount.current.files) lastCount.current = { files: next.files, at: now };
      setStalled(now - lastCount.current.at > STALL_MS);
      return;
    }
    id.current = 0;
    setRoot(null);
    setProgress(null);
    setStalled(false);
    if (p.kind === 'done') {
      setSummary(p.summary as ScanSummary);
      setVersion((v) => v + 1);
    } else {
      setError(String(p.message ?? ''));
    }
  });

  const start = useCallback((scanRoot: string) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    id.current = scanId;
    setError('');
    setRoot(scanRoot);
    setProgress({ files: 0, allocated: 0, current: scanRoot });
    setStalled(false);
    lastCount.current = { files: -1, at: Date.now() };
    api.startTreeScan(scanRoot, scanId).catch((reason) => {
      if (id.current !== scanId) return;
      id.current = 0;
      setProgress(null);
      setRoot(null);
      setError(messageOf(reason));
    });
  }, []);

  const cancel = useCallback(() => {
    id.current = 0;
    setProgress(null);
    setRoot(null);
    setStalled(false);
    api.cancelTreeScan().catch(() => {});
  }, []);

  const refresh = useCallback(() => {
    api.treeSummary().then((s) => setSummary((s ?? null) as ScanSummary | null), () => {});
    setVersion((v) => v + 1);
  }, []);

  return { summary, progress, stalled, root, error, version, scanning: root !== null, start, cancel, refresh };
}
