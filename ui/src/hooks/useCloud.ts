import { useCallback, useRef, useState } from 'react';
import { api, type Item } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface LocalFile {
  path: string;
  name: string;
  provider: number;
  allocated: number;
  lastUsedUnix: number | null;
  fingerprint: string;
}

export interface CloudScan {
  supported: boolean;
  providers: Array<{ name: string; path: string }>;
  stats: Array<{ localBytes: number; localFiles: number; onlineFiles: number }>;
  files: LocalFile[];
  truncated: boolean;
  [key: string]: unknown;
}

export interface CloudFreeResult {
  path: string;
  outcome?: string;
  message?: string | null;
  allocated?: number;
}

export interface CloudFreeReport {
  report: { freed: number; requested: number; freedBytes: number; items: CloudFreeResult[] };
  freeBefore: number | null;
  freeAfter: number | null;
}

export interface Cloud {
  scan: CloudScan | null;
  progress: { files: number; current: string } | null;
  freeing: { total: number; results: CloudFreeResult[] } | null;
  report: CloudFreeReport | null;
  error: string;
  scanning: boolean;
  start: () => void;
  free: (items: Item[]) => void;
  cancel: () => void;
  clearReport: () => void;
}

// Two page operations over one native slot: the scan and the freeing.
export function useCloud(): Cloud {
  const [scan, setScan] = useState<CloudScan | null>(null);
  const [progress, setProgress] = useState<{ files: number; current: string } | null>(null);
  const [freeing, setFreeing] = useState<{ total: number; results: CloudFreeResult[] } | null>(null);
  const [report, setReport] = useState<CloudFreeReport | null>(null);
  const [error, setError] = useState('');
  const scanId = useRef(0);
  const freeId = useRef(0);

  useEvent<OpPayload>('cloud-space', (p) => {
    if (!isCurrent(scanId.current, p, 'scanId')) return;
    if (p.kind === 'progress') {
      setProgress({ files: Number(p.files), current: String(p.current ?? '') });
      return;
    }
    scanId.current = 0;
    setProgress(null);
    setScan(p as unknown as CloudScan);
  });

  useEvent<OpPayload>('cloud-free', (p) => {
    if (!isCurrent(freeId.current, p, 'opId')) return;
    if (p.kind === 'item') {
      const result = p.result as CloudFreeResult;
      setFreeing((f) => (f ? { ...f, results: [...f.results, result] } : f));
      return;
    }
    freeId.current = 0;
    setFreeing(null);
    const final = { report: p.report, freeBefore: p.freeBefore, freeAfter: p.freeAfter } as CloudFreeReport;
    setReport(final);
    const gone = new Set(
      (final.report?.items ?? [])
        .filter((i) => i.outcome === 'freed' || i.outcome === 'requested')
        .map((i) => i.path),
    );
    setScan((s) => (s ? { ...s, files: s.files.filter((f) => !gone.has(f.path)) } : s));
  });

  const start = useCallback(() => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const id = nextId();
    scanId.current = id;
    setError('');
    setProgress({ files: 0, current: '' });
    api.startCloudScan(id).catch((reason) => {
      if (scanId.current !== id) return;
      scanId.current = 0;
      setProgress(null);
      setError(messageOf(reason));
    });
  }, []);

  const free = useCallback((items: Item[]) => {
    const id = nextId();
    freeId.current = id;
    setError('');
    setReport(null);
    setFreeing({ total: items.length, results: [] });
    api.startCloudFree(items, id).catch((reason) => {
      if (freeId.current !== id) return;
      freeId.current = 0;
      setFreeing(null);
      setError(messageOf(reason));
    });
  }, []);

  const cancel = useCallback(() => {
    if (freeId.current === 0) {
      scanId.current = 0;
      setProgress(null);
    }
    api.cancelCloud().catch(() => {});
  }, []);

  const clearReport = useCallback(() => setReport(null), []);

  return { scan, progress, freeing, report, error, scanning: progress !== null, start, free, cancel, clearReport };
}
