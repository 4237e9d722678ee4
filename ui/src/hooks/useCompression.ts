import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export type CompressionMode = 'copy' | 'zip';

export interface CompressionProgress {
  phase: string;
  doneBytes: number;
  totalBytes: number;
  current: string;
}

export interface CompressionEstimate {
  total: { compressed: number; [key: string]: unknown };
  [key: string]: unknown;
}

export interface Compression {
  mode: CompressionMode;
  inPlaceReport: unknown;
  estimate: CompressionEstimate | null;
  report: unknown;
  error: string;
  toCloud: boolean;
  zip: boolean;
  estimating: boolean;
  estimateProgress: CompressionProgress | null;
  progress: CompressionProgress | null;
  running: boolean;
  setMode: (mode: CompressionMode) => void;
  estimateFor: (paths: string[]) => void;
  start: (paths: string[], target: string, toCloud: boolean) => void;
  startInPlace: (paths: string[]) => void;
  cancel: () => void;
  reset: () => void;
}

// One id and one native slot for the estimate and both compressions: any
// new start replaces the others.
export function useCompression(): Compression {
  const [mode, setMode] = useState<CompressionMode>('copy');
  const [inPlaceReport, setInPlaceReport] = useState<unknown>(null);
  const [estimate, setEstimate] = useState<CompressionEstimate | null>(null);
  const [raw, setRaw] = useState<CompressionProgress | null>(null);
  const [report, setReport] = useState<unknown>(null);
  const [error, setError] = useState('');
  const [toCloud, setToCloud] = useState(false);
  const id = useRef(0);
  const lastKey = useRef('');
  const estimateRef = useRef<CompressionEstimate | null>(null);
  estimateRef.current = estimate;

  useEvent<OpPayload>('compression', (p) => {
    if (!isCurrent(id.current, p, 'opId')) return;
    if (p.kind === 'progress') {
      setRaw(p.progress as CompressionProgress);
      return;
    }
    id.current = 0;
    setRaw(null);
    if (p.kind === 'estimate') setEstimate(p.estimate as CompressionEstimate);
    else if (p.kind === 'done') setReport(p.report);
    else if (p.kind === 'inPlace') setInPlaceReport(p.report);
    else setError(String(p.message ?? ''));
  });

  const launch = (phase: string, send: (opId: number) => Promise<unknown>) => {
    const opId = nextId();
    id.current = opId;
    setError('');
    setRaw({ phase, doneBytes: 0, totalBytes: 0, current: '' });
    send(opId).catch((reason) => {
      if (id.current !== opId) return;
      id.current = 0;
      setRaw(null);
      setError(messageOf(reason));
    });
  };

  const estimateFor = useCallback((paths: string[]) => {
    if (!insideAppWindow()) return;
    const key = paths.join('\n');
    if (key === lastKey.current) return;
    lastKey.current = key;
    setEstimate(null);
    setError('');
    if (paths.length === 0) {
      if (id.current !== 0) {
        id.current = 0;
        setRaw(null);
        api.cancelCompression().catch(() => {});
      }
      return;
    }
    launch('estimate', (opId) => api.startCompressionEstimate(paths, opId));
  }, []);

  const start = useCallback((paths: string[], target: string, cloud: boolean) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    setReport(null);
    setToCloud(cloud);
    const expected = estimateRef.current?.total?.compressed ?? null;
    launch('compress', (opId) => api.startCompression(paths, target, expected, opId));
  }, []);

  const startInPlace = useCallback((paths: string[]) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    setInPlaceReport(null);
    launch('inPlace', (opId) => api.startInPlaceCompression(paths, opId));
  }, []);

  const cancel = useCallback(() => {
    api.cancelCompression().catch((reason) => setError(messageOf(reason)));
  }, []);

  const reset = useCallback(() => {
    setReport(null);
    setInPlaceReport(null);
    setEstimate(null);
    setError('');
    lastKey.current = '';
  }, []);

  const estimating = raw !== null && raw.phase === 'estimate';
  return {
    mode,
    inPlaceReport,
    estimate,
    report,
    error,
    toCloud,
    zip: mode === 'zip',
    estimating,
    estimateProgress: estimating ? raw : null,
    progress: estimating ? null : raw,
    running: raw !== null && !estimating,
    setMode,
    estimateFor,
    start,
    startInPlace,
    cancel,
    reset,
  };
}
