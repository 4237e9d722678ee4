import { useCallback, useEffect, useState } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { nativeUnavailableMessage } from '../foundations/language';
import { useEvent } from './useEvent';
import type { WatchReport, WatchSettings } from '../foundations/records';
import { messageOf } from './operation';
import { events } from '../foundations/events';

export type { WatchItem, WatchReport, WatchSettings } from '../foundations/records';

export interface Watch {
  settings: WatchSettings | null;
  report: WatchReport | null;
  checking: boolean;
  error: string;
  check: () => void;
  save: (settings: WatchSettings) => Promise<void>;
}

// The watch's events carry no id: every one of them is taken.
export function useWatch(): Watch {
  const [settings, setSettings] = useState<WatchSettings | null>(null);
  const [report, setReport] = useState<WatchReport | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.watchStatus().then(
      (status) => {
        if (!alive) return;
        setSettings(status?.settings ?? null);
        setReport(status?.report ?? null);
        setChecking(Boolean(status?.checking));
      },
      (reason) => {
        if (alive) setError(messageOf(reason));
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  useEvent(events.watch, (p) => {
    if (p?.kind === 'started') {
      setChecking(true);
      return;
    }
    setChecking(false);
    if (p?.kind === 'report') setReport(p.report ?? null);
  });

  const check = useCallback(() => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    setError('');
    setChecking(true);
    api.watchCheck().catch((reason) => {
      setChecking(false);
      setError(messageOf(reason));
    });
  }, []);

  const save = useCallback(async (next: WatchSettings) => {
    setError('');
    try {
      await api.setWatch(next);
      setSettings(next);
    } catch (reason) {
      setError(messageOf(reason));
    }
  }, []);

  return { settings, report, checking, error, check, save };
}
