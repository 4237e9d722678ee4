import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { isInside } from '../foundations/paths';
import { messageOf } from './operation';

export interface Settings {
  exclusions: string[];
  [key: string]: unknown;
}

export interface SettingsHook {
  settings: Settings | null;
  error: string;
  exclusions: string[];
  setExclusions: (paths: string[]) => Promise<void>;
  isExcluded: (path: string) => boolean;
  reload: () => Promise<void>;
}

const sortedUnique = (paths: string[]): string[] =>
  [...new Set(paths)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

export function useSettings(onChanged?: () => void): SettingsHook {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState('');
  const changed = useRef(onChanged);
  changed.current = onChanged;

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.getSettings().then(
      (s) => {
        if (alive) setSettings(s as Settings);
      },
      (reason) => {
        if (alive) setError(messageOf(reason));
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const setExclusions = useCallback(async (paths: string[]) => {
    try {
      await api.setExclusions(paths);
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    setSettings((s) => ({ ...(s ?? {}), exclusions: sortedUnique(paths) }) as Settings);
    changed.current?.();
  }, []);

  const exclusions = settings?.exclusions ?? [];
  const isExcluded = useCallback((path: string) => exclusions.some((e) => isInside(path, e)), [exclusions]);

  const reload = useCallback(async () => {
    setSettings((await api.getSettings()) as Settings);
  }, []);

  return { settings, error, exclusions, setExclusions, isExcluded, reload };
}
