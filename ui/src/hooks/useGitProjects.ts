import { useCallback, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { Entry } from '../foundations/items';
import { nativeUnavailableMessage } from '../foundations/language';
import { nextId } from '../foundations/ids';
import { useEvent } from './useEvent';
import { isCurrent, messageOf, type OpPayload } from './operation';

export interface GitProject extends Entry {
  lastCommitUnix: number | null;
  branch: string;
  synced: boolean;
  warnings: string[];
  rebuildable: Entry[];
  rebuildableBytes: number;
}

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
  const [progress, setProgress] = useState<GitProgress | null>(null);
  const [gitAvailable, setGitAvailable] = useState(true);
  const [error, setError] = useState('');
  const [extra, setExtra] = useState<string[]>([]);
  const id = useRef(0);
  const extraRef = useRef(extra);
  extraRef.current = extra;

  useEvent<OpPayload>('git-projects', (p) => {
    if (!isCurrent(id.current, p, 'scanId')) return;
    if (p.kind === 'progress') {
      setProgress({ done: Number(p.done), total: Number(p.total), current: String(p.current ?? '') });
      return;
    }
    id.current = 0;
    setProgress(null);
    setProjects((p.projects as GitProject[]) ?? []);
    setGitAvailable(p.gitAvailable !== false);
  });

  const start = useCallback((folders?: string[]) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    id.current = scanId;
    setError('');
    setProgress({ done: 0, total: 0, current: '' });
    api.startGitProjects(folders ?? extraRef.current, scanId).catch((reason) => {
      if (id.current !== scanId) return;
      id.current = 0;
      setProgress(null);
      setError(messageOf(reason));
    });
  }, []);

  const cancel = useCallback(() => {
    id.current = 0;
    setProgress(null);
    api.cancelGitProjects().catch(() => {});
  }, []);

  const addFolder = useCallback(
    (path: string) => {
      const list = extraRef.current.includes(path) ? extraRef.current : [...extraRef.current, path];
      extraRef.current = list;
      setExtra(list);
      start(list);
    },
    [start],
  );

  return { projects, progress, gitAvailable, error, extra, running: progress !== null, start, cancel, addFolder };
}
