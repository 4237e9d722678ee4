import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { tr } from '../foundations/language';
import { isInside } from '../foundations/paths';
import type { DuplicateGroup } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { DuplicateGroup } from '../foundations/records';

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

// The groups without the paths a cleanup removed (a removed folder takes the
// copies inside it). A group left with fewer than two copies goes; one whose
// kept copy went keeps its first remaining copy instead, so that a group
// always has a copy to keep. Its waste is counted again.
export function forgetInGroups(groups: DuplicateGroup[], paths: string[]): DuplicateGroup[] {
  const gone = (path: string) => paths.some((p) => isInside(path, p));
  return groups
    .map((g) => ({ ...g, files: g.files.filter((f) => !gone(f.path)) }))
    .filter((g) => g.files.length >= 2)
    .map((g) => {
      const keep = g.files.some((f) => f.path === g.keep) ? g.keep : g.files[0].path;
      return {
        ...g,
        keep,
        wasted: g.files.filter((f) => f.path !== keep).reduce((s, f) => s + (f.allocated ?? 0), 0),
      };
    });
}

export function useDuplicates(): Duplicates {
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [meta, setMeta] = useState<DuplicatesMeta | null>(null);
  const runRoot = useRef('');

  const op = useOperation({
    event: events.duplicates,
    progressKinds: ['progress'],
    onProgress: (p): DuplicatesProgress => ({ phase: String(p.phase), done: Number(p.done), total: Number(p.total) }),
    onEnd: (p) => {
      if (p.kind === 'error') {
        op.setError(p.message);
        return;
      }
      setGroups(p.groups ?? []);
      setMeta({ wastedBytes: p.wastedBytes, filesCompared: p.filesCompared, truncated: Boolean(p.truncated), root: runRoot.current });
    },
    cancel: 'forget',
    cancelCommand: api.cancelDuplicates,
  });

  const { start: startRun } = op;
  const start = useCallback(
    (root: string, minSize: number) => {
      startRun({
        progress: { phase: tr('Recherche des fichiers', 'Finding files'), done: 0, total: 0 },
        clear: () => {
          runRoot.current = root;
          setGroups(null);
          setMeta(null);
        },
        send: (scanId) => api.startDuplicates(root, minSize, scanId),
      });
    },
    [startRun],
  );

  const forget = useCallback((paths: string[]) => {
    setGroups((g) => (g ? forgetInGroups(g, paths) : g));
  }, []);

  return { groups, meta, progress: op.progress, error: op.error, running: op.progress !== null, start, cancel: op.cancel, forget };
}
