import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { isInside } from '../foundations/paths';
import type { Settings } from '../foundations/records';
import { messageOf } from './operation';

export type { Settings } from '../foundations/records';

// The settings as last read, or only the exclusions when they were saved
// before any read succeeded.
export type HeldSettings = Settings | Pick<Settings, 'exclusions'>;

export interface SettingsHook {
  settings: HeldSettings | null;
  error: string;
  exclusions: string[];
  setExclusions: (paths: string[]) => Promise<void>;
  isExcluded: (path: string) => boolean;
  reload: () => Promise<void>;
}

const sortedUnique = (paths: string[]): string[] =>
  [...new Set(paths)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

export function useSettings(onChanged?: () => void): SettingsHook {
  const [settings, setSettings] = useState<HeldSettings | null>(null);
  const [error, setError] = useState('');
  const changed = useRef(onChanged);
  changed.current = onChanged;

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.getSettings().then(
      (s) => {
        if (alive) setSettings(s);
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
    setSettings((s) => ({ ...(s ?? {}), exclusions: sortedUnique(paths) }));
    changed.current?.();
  }, []);

  const held = settings?.exclusions;
  const exclusions = useMemo(() => held ?? [], [held]);
  const isExcluded = useCallback((path: string) => exclusions.some((e) => isInside(path, e)), [exclusions]);

  const reload = useCallback(async () => {
    setSettings(await api.getSettings());
  }, []);

  return { settings, error, exclusions, setExclusions, isExcluded, reload };
}
