import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import type { GitProject } from '../foundations/records';
import { useOperation } from './useOperation';
import { events } from '../foundations/events';

export type { GitProject } from '../foundations/records';

export interface GitProgress {
  done: number;
  total: number;
  current: string;
}

export interface GitProjects {
  projects: GitProject[] | null;
  progress: GitProgress | null;
  gitAvailable: boolean;
  error: string;
  extra: string[];
  running: boolean;
  start: (folders?: string[]) => void;
  cancel: () => void;
  addFolder: (path: string) => void;
}

export function useGitProjects(): GitProjects {
  const [projects, setProjects] = useState<GitProject[] | null>(null);
  const [gitAvailable, setGitAvailable] = useState(true);
  const [extra, setExtra] = useState<string[]>([]);
  const extraRef = useRef(extra);
  extraRef.current = extra;

  const op = useOperation({
    event: events.gitProjects,
    progressKinds: ['progress'],
    onProgress: (p): GitProgress => ({ done: Number(p.done), total: Number(p.total), current: String(p.current ?? '') }),
    onEnd: (p) => {
      setProjects(p.projects ?? []);
      setGitAvailable(p.gitAvailable !== false);
    },
    cancel: 'forget',
    cancelCommand: api.cancelGitProjects,
  });

  const { start: startRun } = op;
  const start = useCallback(
    (folders?: string[]) => {
      startRun({
        progress: { done: 0, total: 0, current: '' },
        send: (scanId) => api.startGitProjects(folders ?? extraRef.current, scanId),
      });
    },
    [startRun],
  );

  const addFolder = useCallback(
    (path: string) => {
      const list = extraRef.current.includes(path) ? extraRef.current : [...extraRef.current, path];
      extraRef.current = list;
      setExtra(list);
      start(list);
    },
    [start],
  );

  return {
    projects,
    progress: op.progress,
    gitAvailable,
    error: op.error,
    extra,
    running: op.progress !== null,
    start,
    cancel: op.cancel,
    addFolder,
  };
}
