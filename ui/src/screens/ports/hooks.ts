// Interim operation hooks for the scan, global cleanup, settings and cleanup
// state, following the page's id protocol: a start takes a fresh id, events
// of any other id are ignored, a forgetting cancel drops the id at once.
// The shell's shared hooks take their place when they are in.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, type CleanupAction, type Item } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { nextId } from '../../foundations/ids';
import { nativeUnavailableMessage } from '../../foundations/language';
import { isInside } from '../../foundations/paths';
import { useEvent } from '../../hooks/useEvent';
import type { CategoryResult, CleanupOp, GlobalConfig, GlobalScan, ItemResult, ScanProgress, ScanSummary, SettingsHandle, TreeScan } from './types';

export function useTreeScan(): TreeScan {
  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [stalled, setStalled] = useState(false);
  const [root, setRoot] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [version, setVersion] = useState(0);
  const id = useRef(0);
  const last = useRef({ files: -1, at: 0 });

  useEffect(() => {
    if (!insideAppWindow()) return;
    (api.treeSummary() as Promise<ScanSummary | null>).then((s) => s && setSummary(s), () => {});
  }, []);
  useEvent<ScanSummary>('index-restored', (s) => {
    if (id.current !== 0) return;
    setSummary(s);
    setVersion((v) => v + 1);
  });
  useEvent<{ scanId: number; kind: string; progress?: ScanProgress; summary?: ScanSummary; message?: string }>('tree-scan', (p) => {
    if (p.scanId !== id.current) return;
    if (p.kind === 'progress' && p.progress) {
      const now = Date.now();
      if (p.progress.files !== last.current.files) last.current = { files: p.progress.files, at: now };
      setStalled(now - last.current.at > 8000);
      setProgress(p.progress);
      return;
    }
    id.current = 0;
    setRoot(null);
    setProgress(null);
    setStalled(false);
    if (p.kind === 'done' && p.summary) {
      setSummary(p.summary);
      setVersion((v) => v + 1);
    } else setError(String(p.message ?? ''));
  });

  const start = useCallback((path: string) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    id.current = scanId;
    setError('');
    setRoot(path);
    setProgress({ files: 0, allocated: 0, current: path });
    setStalled(false);
    last.current = { files: -1, at: Date.now() };
    api.startTreeScan(path, scanId).catch((e) => {
      id.current = 0;
      setProgress(null);
      setRoot(null);
      setError(String(e));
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
    (api.treeSummary() as Promise<ScanSummary | null>).then(setSummary, () => {});
    setVersion((v) => v + 1);
  }, []);
  return { summary, progress, stalled, scanning: root !== null, root, error, version, start, cancel, refresh };
}

interface GlobalPayload {
  scanId: number;
  kind: string;
  categories?: string[];
  id?: string;
  candidates?: CategoryResult['candidates'];
  totalBytes?: number;
  truncated?: boolean;
}

export function useGlobalScan(): GlobalScan & { forget: (paths: string[]) => void } {
  const [results, setResults] = useState<Record<string, CategoryResult>>({});
  const [order, setOrder] = useState<string[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState('');
  const [checked, setChecked] = useState<Set<string>>(() => new Set());
  const [version, setVersion] = useState(0);
  const id = useRef(0);

  useEvent<GlobalPayload>('global-scan', (p) => {
    if (p.scanId !== id.current) return;
    if (p.kind === 'started') setOrder(p.categories ?? []);
    else if (p.kind === 'category' && p.id) {
      const candidates = p.candidates ?? [];
      setResults((r) => ({ ...r, [p.id as string]: { candidates, totalBytes: p.totalBytes ?? 0, truncated: p.truncated ?? false } }));
      setChecked((c) => {
        const next = new Set(c);
        for (const x of candidates) if (x.recommended && x.risk?.level !== 'protege') next.add(x.path);
        return next;
      });
      setVersion((v) => v + 1);
    } else {
      id.current = 0;
      setScanning(false);
    }
  });

  const start = useCallback((config: GlobalConfig) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    id.current = scanId;
    setError('');
    setResults({});
    setOrder([]);
    setChecked(new Set());
    setScanning(true);
    setVersion((v) => v + 1);
    api.startGlobalScan(config, scanId).catch((e) => {
      id.current = 0;
      setScanning(false);
      setError(String(e));
    });
  }, []);
  const cancel = useCallback(() => {
    id.current = 0;
    setScanning(false);
    api.cancelGlobalScan().catch(() => {});
  }, []);
  const setMany = useCallback((paths: string[], on: boolean) => {
    setChecked((c) => {
      const next = new Set(c);
      for (const p of paths) if (on) next.add(p);
      else next.delete(p);
      return next;
    });
    setVersion((v) => v + 1);
  }, []);
  const forget = useCallback((paths: string[]) => {
    const gone = new Set(paths);
    setResults((r) =>
      Object.fromEntries(
        Object.entries(r).map(([k, v]) => {
          const candidates = v.candidates.filter((c) => !gone.has(c.path));
          return [k, { ...v, candidates, totalBytes: candidates.reduce((s, c) => s + (c.allocated ?? 0), 0) }];
        }),
      ),
    );
    setChecked((c) => new Set([...c].filter((p) => !gone.has(p))));
    setVersion((v) => v + 1);
  }, []);
  return useMemo(
    () => ({ results, order, scanning, error, checked, version, start, cancel, setMany, forget }),
    [results, order, scanning, error, checked, version, start, cancel, setMany, forget],
  );
}

export function useSettings(onChanged: () => void): SettingsHandle & { error: string } {
  const [exclusions, setList] = useState<string[]>([]);
  const [error, setError] = useState('');
  const changed = useRef(onChanged);
  changed.current = onChanged;
  useEffect(() => {
    if (!insideAppWindow()) return;
    (api.getSettings() as Promise<{ exclusions?: string[] }>).then((s) => setList(s?.exclusions ?? []), (e) => setError(String(e)));
  }, []);
  const setExclusions = useCallback((paths: string[]) => {
    api.setExclusions(paths).then(
      () => {
        setList([...new Set(paths)].sort());
        changed.current();
      },
      (e) => setError(String(e)),
    );
  }, []);
  return { exclusions, error, setExclusions, isExcluded: (path: string) => exclusions.some((e) => isInside(path, e)) };
}

export function useCleanup(onDone: (report: { items?: Array<{ path: string; outcome: string }> }) => void): CleanupOp {
  const [running, setRunning] = useState<CleanupOp['running']>(null);
  const [report, setReport] = useState<unknown>(null);
  const [error, setError] = useState('');
  const id = useRef(0);
  const done = useRef(onDone);
  done.current = onDone;
  useEvent<{ opId: number; kind: string; result?: ItemResult; report?: { items?: Array<{ path: string; outcome: string }> } }>('cleanup', (p) => {
    if (p.opId !== id.current) return;
    if (p.kind === 'item' && p.result) {
      const result = p.result;
      setRunning((r) => (r ? { ...r, results: [...r.results, result] } : r));
      return;
    }
    id.current = 0;
    setRunning(null);
    setReport(p.report ?? null);
    done.current(p.report ?? {});
  });
  const start = useCallback((items: Item[], action: CleanupAction, confirmation: string) => {
    const opId = nextId();
    id.current = opId;
    setReport(null);
    setError('');
    setRunning({ action, total: items.length, results: [], paths: items.map((i) => i.path) });
    api.startCleanup(items, action, confirmation, opId).catch((e) => {
      id.current = 0;
      setRunning(null);
      setError(String(e));
    });
  }, []);
  return {
    running,
    report,
    error,
    start,
    cancel: () => void api.cancelCleanup().catch(() => {}),
    clear: () => {
      setReport(null);
      setError('');
    },
  };
}
