import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { Entry } from '../foundations/items';
import { nativeUnavailableMessage, tr } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface DuplicateGroup {
  hash: string;
  size: number;
  files: Entry[];
  keep: string;
  wasted: number;
}

export interface DuplicatesMeta {
  wastedBytes: number;
  filesCompared: number;
  truncated: boolean;
  root: string;
}

export interface DuplicatesProgress {
  phase: string;
  done: number;
  total: number;
}

export interface Duplicates {
  groups: DuplicateGroup[] | null;
  meta: DuplicatesMeta | null;
  progress: DuplicatesProgress | null;
  error: string;
  running: boolean;
  start: (root: string, minSize: number) => void;
  cancel: () => void;
  forget: (paths: string[]) => void;
}

export function forgetInGroups(groups: DuplicateGroup[], paths: string[]): DuplicateGroup[] {
  const gone = new Set(paths);
  return groups
    .map((g) => ({ ...g, files: g.files.filter((f) => !gone.has(f.path)) }))
    .filter((g) => g.files.length >= 2)
    .map((g) => ({
      ...g,
      wasted: g.files.filter((f) => f.path !== g.keep).reduce((s, f) => s + (f.allocated ?? 0), 0),
    }));
}

export function useDuplicates(): Duplicates {
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [meta, setMeta] = useState<DuplicatesMeta | null>(null);
  const [progress, setProgress] = useState<DuplicatesProgress | null>(null);
  const [error, setError] = useState('');
  const id = useRef(0);
  const runRoot = useRef('');

  useEvent<OpPayload>('duplicates', (p) => {
    if (!isCurrent(id.current, p, 'scanId')) return;
    if (p.kind === 'progress') {
      setProgress({ phase: String(p.phase), done: Number(p.done), total: Number(p.total) });
      return;
    }
    id.current = 0;
    setProgress(null);
    setGroups((p.groups as DuplicateGroup[]) ?? []);
    setMeta({
      wastedBytes: p.wastedBytes as number,
      filesCompared: p.filesCompared as number,
      truncated: Boolean(p.truncated),
      root: runRoot.current,
    });
  });

  const start = useCallback((root: string, minSize: number) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    id.current = scanId;
    runRoot.current = root;
    setError('');
    setGroups(null);
    setMeta(null);
    setProgress({ phase: tr('Recherche des fichiers', 'Finding files'), done: 0, total: 0 });
    api.startDuplicates(root, minSize, scanId).catch((reason) => {
      if (id.current !== scanId) return;
      id.current = 0;
      setProgress(null);
      setError(messageOf(reason));
    });
  }, []);

  const cancel = useCallback(() => {
    id.current = 0;
    setProgress(null);
    api.cancelDuplicates().catch(() => {});
  }, []);

  const forget = useCallback((paths: string[]) => {
    setGroups((g) => (g ? forgetInGroups(g, paths) : g));
  }, []);

  return { groups, meta, progress, error, running: progress !== null, start, cancel, forget };
}
