import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { Entry } from '../foundations/items';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface Candidate extends Entry {
  category: string;
  note: string | null;
  recommended: boolean;
}

export interface CategoryResult {
  candidates: Candidate[];
  totalBytes: number;
  truncated: boolean;
}

export interface GlobalScan {
  results: Record<string, CategoryResult>;
  order: string[];
  scanning: boolean;
  error: string;
  checked: Set<string>;
  version: number;
  start: (config: unknown) => void;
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

export function useGlobalScan(): GlobalScan {
  const [results, setResults] = useState<Record<string, CategoryResult>>({});
  const [order, setOrder] = useState<string[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState('');
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [version, setVersion] = useState(0);
  const id = useRef(0);
  const bump = () => setVersion((v) => v + 1);

  useEvent<OpPayload>('global-scan', (p) => {
    if (!isCurrent(id.current, p, 'scanId')) return;
    if (p.kind === 'started') {
      setOrder(p.categories as string[]);
      return;
    }
    if (p.kind === 'category') {
      const candidates = (p.candidates as Candidate[]) ?? [];
      setResults((r) => ({
        ...r,
        [p.id as string]: { candidates, totalBytes: p.totalBytes as number, truncated: Boolean(p.truncated) },
      }));
      setChecked((c) => {
        const next = new Set(c);
        for (const cand of candidates) if (cand.recommended && cand.risk?.level !== 'protege') next.add(cand.path);
        return next;
      });
      bump();
      return;
    }
    id.current = 0;
    setScanning(false);
  });

  const start = useCallback((config: unknown) => {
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
    bump();
    api.startGlobalScan(config, scanId).catch((reason) => {
      if (id.current !== scanId) return;
      id.current = 0;
      setScanning(false);
      setError(messageOf(reason));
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

  return { results, order, scanning, error, checked, version, start, cancel, setMany, forget };
}
