import { useCallback, useState } from 'react';
import { api } from '../foundations/api';
import type { CloudFreeReport, CloudFreeResult, CloudScan, Item } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { CloudFreeReport, CloudFreeResult, CloudScan, LocalFile } from '../foundations/records';

interface Freeing {
  total: number;
  results: CloudFreeResult[];
}

export interface Cloud {
  scan: CloudScan | null;
  progress: { files: number; current: string } | null;
  freeing: Freeing | null;
  report: CloudFreeReport | null;
  error: string;
  scanning: boolean;
  start: () => void;
  free: (items: Item[]) => void;
  cancel: () => void;
  clearReport: () => void;
}

// Two page operations over one native slot: the scan and the freeing. The
// scan is forgotten on a cancel; the freeing waits for its final report.
export function useCloud(): Cloud {
  const [scan, setScan] = useState<CloudScan | null>(null);
  const [report, setReport] = useState<CloudFreeReport | null>(null);
  const errorLine = useState('');

  const scanning = useOperation({
    event: events.cloudSpace,
    progressKinds: ['progress'],
    onProgress: (p) => ({ files: Number(p.files), current: String(p.current ?? '') }),
    onEnd: (p) => setScan(p),
    cancel: 'forget',
    cancelCommand: api.cancelCloud,
    errorLine,
  });

  const freeing = useOperation({
    event: events.cloudFree,
    progressKinds: ['item'],
    onProgress: (p, f: Freeing | null) => (f ? { ...f, results: [...f.results, p.result] } : f),
    onEnd: (p) => {
      const final: CloudFreeReport = { report: p.report, freeBefore: p.freeBefore, freeAfter: p.freeAfter };
      setReport(final);
      const gone = new Set(
        (final.report?.items ?? []).filter((i) => i.outcome === 'freed' || i.outcome === 'requested').map((i) => i.path),
      );
      setScan((s) => (s ? { ...s, files: s.files.filter((f) => !gone.has(f.path)) } : s));
    },
    cancel: 'wait',
    cancelCommand: api.cancelCloud,
    needsWindow: false,
    errorLine,
  });

  const { start: startScan } = scanning;
  const start = useCallback(() => {
    startScan({ progress: { files: 0, current: '' }, send: (scanId) => api.startCloudScan(scanId) });
  }, [startScan]);

  const { start: startFree } = freeing;
  const free = useCallback(
    (items: Item[]) => {
      startFree({
        progress: { total: items.length, results: [] },
        clear: () => setReport(null),
        send: (opId) => api.startCloudFree(items, opId),
      });
    },
    [startFree],
  );

  // One cancel command stops whichever of the two runs.
  const { cancel: cancelScan } = scanning;
  const { cancel: cancelFree, isFollowing: freeFollowed } = freeing;
  const cancel = useCallback(() => (freeFollowed() ? cancelFree() : cancelScan()), [freeFollowed, cancelFree, cancelScan]);

  const clearReport = useCallback(() => setReport(null), []);

  return {
    scan,
    progress: scanning.progress,
    freeing: freeing.progress,
    report,
    error: errorLine[0],
    scanning: scanning.progress !== null,
    start,
    free,
    cancel,
    clearReport,
  };
}
