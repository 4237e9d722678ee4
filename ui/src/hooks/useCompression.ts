import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { CompressionEstimate, CompressionProgress, CompressionReport } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { CompressionEstimate, CompressionProgress, CompressionReport } from '../foundations/records';

export type CompressionMode = 'copy' | 'zip';

export interface Compression {
  mode: CompressionMode;
  inPlaceReport: CompressionReport | null;
  estimate: CompressionEstimate | null;
  report: CompressionReport | null;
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

const firstProgress = (phase: string): CompressionProgress => ({ phase, doneBytes: 0, totalBytes: 0, current: '' });

// One id and one native slot for the estimate and both compressions: any
// new start replaces the others. A cancel waits for the final report.
export function useCompression(): Compression {
  const [mode, setMode] = useState<CompressionMode>('copy');
  const [inPlaceReport, setInPlaceReport] = useState<CompressionReport | null>(null);
  const [estimate, setEstimate] = useState<CompressionEstimate | null>(null);
  const [report, setReport] = useState<CompressionReport | null>(null);
  const [toCloud, setToCloud] = useState(false);
  const lastKey = useRef('');
  const estimateRef = useRef<CompressionEstimate | null>(null);
  estimateRef.current = estimate;

  const op = useOperation({
    event: events.compression,
    progressKinds: ['progress'],
    onProgress: (p) => p.progress,
    onEnd: (p) => {
      if (p.kind === 'estimate') setEstimate(p.estimate);
      else if (p.kind === 'done') setReport(p.report);
      else if (p.kind === 'inPlace') setInPlaceReport(p.report);
      else op.setError(String(p.message ?? ''));
    },
    cancel: 'wait',
    cancelCommand: api.cancelCompression,
  });

  const { start: startRun, isFollowing, forget, setError } = op;
  const estimateFor = useCallback(
    (paths: string[]) => {
      if (!insideAppWindow()) return;
      const key = paths.join('\n');
      if (key === lastKey.current) return;
      lastKey.current = key;
      setEstimate(null);
      setError('');
      if (paths.length === 0) {
        // Nothing left to estimate: whatever runs in the slot is dropped.
        if (isFollowing()) {
          forget();
          api.cancelCompression().catch(() => {});
        }
        return;
      }
      startRun({ progress: firstProgress('estimate'), send: (opId) => api.startCompressionEstimate(paths, opId) });
    },
    [startRun, isFollowing, forget, setError],
  );

  const start = useCallback(
    (paths: string[], target: string, cloud: boolean) => {
      const expected = estimateRef.current?.total?.compressed ?? null;
      startRun({
        progress: firstProgress('compress'),
        clear: () => {
          setReport(null);
          setToCloud(cloud);
        },
        send: (opId) => api.startCompression(paths, target, expected, opId),
      });
    },
    [startRun],
  );

  const startInPlace = useCallback(
    (paths: string[]) => {
      startRun({
        progress: firstProgress('inPlace'),
        clear: () => setInPlaceReport(null),
        send: (opId) => api.startInPlaceCompression(paths, opId),
      });
    },
    [startRun],
  );

  const reset = useCallback(() => {
    setReport(null);
    setInPlaceReport(null);
    setEstimate(null);
    setError('');
    lastKey.current = '';
  }, [setError]);

  const raw = op.progress;
  const estimating = raw !== null && raw.phase === 'estimate';
  return {
    mode,
    inPlaceReport,
    estimate,
    report,
    error: op.error,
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
    cancel: op.cancel,
    reset,
  };
}
