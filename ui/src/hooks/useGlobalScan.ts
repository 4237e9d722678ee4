import { useCallback, useState } from 'react';
import { api } from '../foundations/api';
import { untickable } from '../foundations/items';
import type { Candidate, GlobalConfig } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { Candidate } from '../foundations/records';

export interface CategoryResult {
  candidates: Candidate[];
  totalBytes: number;
  truncated: boolean;
}

export type GlobalMode = 'quick' | 'deep' | 'custom';

export interface GlobalScan {
  // The mode chosen on the screen: it stays with the results it found.
  mode: GlobalMode;
  setMode: (mode: GlobalMode) => void;
  results: Record<string, CategoryResult>;
  order: string[];
  scanning: boolean;
  error: string;
  checked: Set<string>;
  version: number;
  start: (config: GlobalConfig) => void;
  cancel: () => void;
  setMany: (paths: string[], on: boolean) => void;
  forget: (paths: string[]) => void;
}

export function forgetCandidates(results: Record<string, CategoryResult>, paths: string[]): Record<string, CategoryResult> {
  const gone = new Set(paths);
  const next: Record<string, CategoryResult> = {};
  for (const [key, cat] of Object.entries(results)) {
    const candidates = cat.candidates.filter((c) => !gone.has(c.path));
    next[key] = { ...cat, candidates, totalBytes: candidates.reduce((s, c) => s + (c.allocated ?? 0), 0) };
  }
  return next;
}

// The scan's categories arrive one by one; the run shows no progress record
// of its own, only that it goes on.
export function useGlobalScan(): GlobalScan {
  const [mode, setMode] = useState<GlobalMode>('quick');
  const [results, setResults] = useState<Record<string, CategoryResult>>({});
  const [order, setOrder] = useState<string[]>([]);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [version, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);

  const op = useOperation({
    event: events.globalScan,
    progressKinds: ['started', 'category'],
    onProgress: (p, going: true | null) => {
      if (p.kind === 'started') {
        setOrder(p.categories);
        return going;
      }
      const candidates = p.candidates ?? [];
      setResults((r) => ({ ...r, [p.id]: { candidates, totalBytes: p.totalBytes, truncated: Boolean(p.truncated) } }));
      setChecked((c) => {
        const next = new Set(c);
        for (const cand of candidates) if (cand.recommended && !untickable(cand)) next.add(cand.path);
        return next;
      });
      bump();
      return going;
    },
    // The results gathered so far stay.
    onEnd: () => {},
    cancel: 'forget',
    cancelCommand: api.cancelGlobalScan,
  });

  const { start: startRun } = op;
  const start = useCallback(
    (config: GlobalConfig) => {
      startRun({
        progress: true,
        clear: () => {
          setResults({});
          setOrder([]);
          setChecked(new Set());
          bump();
        },
        send: (scanId) => api.startGlobalScan(config, scanId),
      });
    },
    [startRun],
  );

  const setMany = useCallback((paths: string[], on: boolean) => {
    setChecked((c) => {
      const next = new Set(c);
      for (const p of paths) {
        if (on) next.add(p);
        else next.delete(p);
      }
      return next;
    });
    bump();
  }, []);

  const forget = useCallback((paths: string[]) => {
    setResults((r) => forgetCandidates(r, paths));
    setChecked((c) => {
      const next = new Set(c);
      for (const p of paths) next.delete(p);
      return next;
    });
    bump();
  }, []);

  return {
    mode,
    setMode,
    results,
    order,
    scanning: op.progress !== null,
    error: op.error,
    checked,
    version,
    start,
    cancel: op.cancel,
    setMany,
    forget,
  };
}
