// The update cycle of the page: the silent daily check at start-up, the
// requested checks, the download with its progress, and the restart. One
// instance, created by the application shell for the banner, the version box
// and the settings section.
import { useCallback, useEffect, useRef, useState } from 'react';
import { insideAppWindow, invoke, openChannel } from '../foundations/bridge';
import type { DownloadMessage, UpdateRecord } from '../foundations/commands';
import { platformInfo } from '../foundations/platform';
import { messageOf } from './operation';

export type UpdateStatus = 'managed' | 'off' | 'idle' | 'checking' | 'available' | 'none' | 'error' | 'downloading' | 'ready';

export interface UpdateProgress {
  done: number;
  total: number | null;
}

export interface Updater {
  status: UpdateStatus;
  update: UpdateRecord | null;
  progress: UpdateProgress;
  error: string;
  version: string;
  auto: boolean;
  setAuto: (on: boolean) => void;
  checkNow: (silent: boolean) => void;
  install: () => void;
  restart: () => void;
  dismissed: boolean;
  dismiss: () => void;
}

export const AUTO_UPDATE_KEY = 'vontrel-auto-update';
export const LAST_CHECK_KEY = 'vontrel-last-update-check';
export const CHECK_PERIOD_MS = 86_400_000;

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Not remembered.
  }
}

// Whether the silent check is due at start-up.
export function checkDue(now: number, stored: string | null): boolean {
  const last = stored !== null && /^\d+$/.test(stored) ? Number(stored) : 0;
  return now - last > CHECK_PERIOD_MS;
}

// The percent of a download, or null when the total is unknown.
export function downloadPercent(progress: UpdateProgress): number | null {
  return progress.total ? Math.round((100 * progress.done) / progress.total) : null;
}

// The progress after one channel message.
export function nextProgress(progress: UpdateProgress, message: DownloadMessage): UpdateProgress {
  if (message.event === 'Started') return { done: 0, total: message.data?.contentLength ?? null };
  if (message.event === 'Progress') return { ...progress, done: progress.done + (message.data?.chunkLength ?? 0) };
  return progress;
}

export function useUpdater(): Updater {
  const managed = platformInfo.managed;
  // A build without an update feed never checks, and says so.
  const off = !managed && !platformInfo.updates;
  const [status, setStatus] = useState<UpdateStatus>(managed ? 'managed' : off ? 'off' : 'idle');
  const [update, setUpdate] = useState<UpdateRecord | null>(null);
  const [progress, setProgress] = useState<UpdateProgress>({ done: 0, total: null });
  const [error, setError] = useState('');
  const [version, setVersion] = useState('');
  const [auto, setAutoState] = useState(() => readKey(AUTO_UPDATE_KEY) !== 'off');
  const [dismissed, setDismissed] = useState(false);
  const updateRef = useRef<UpdateRecord | null>(null);

  const checkNow = useCallback(
    (silent: boolean) => {
      if (!insideAppWindow()) return;
      if (managed || off) {
        setStatus(managed ? 'managed' : 'off');
        return;
      }
      setStatus('checking');
      setError('');
      invoke('plugin:updater|check').then(
        (found) => {
          writeKey(LAST_CHECK_KEY, String(Date.now()));
          updateRef.current = found ?? null;
          setUpdate(found ?? null);
          setStatus(found ? 'available' : 'none');
          setDismissed(false);
        },
        (reason) => {
          if (silent) {
            setStatus('idle');
            return;
          }
          setError(messageOf(reason));
          setStatus('error');
        },
      );
    },
    [managed, off],
  );

  const started = useRef(false);
  useEffect(() => {
    if (started.current || !insideAppWindow()) return;
    started.current = true;
    invoke('plugin:app|version').then(
      (v) => setVersion(typeof v === 'string' ? v : ''),
      () => {},
    );
    if (auto && !managed && !off && checkDue(Date.now(), readKey(LAST_CHECK_KEY))) checkNow(true);
  }, [auto, managed, off, checkNow]);

  const install = useCallback(() => {
    const found = updateRef.current;
    if (!found) return;
    setStatus('downloading');
    setProgress({ done: 0, total: null });
    setError('');
    let current: UpdateProgress = { done: 0, total: null };
    const channel = openChannel<DownloadMessage>((message) => {
      current = nextProgress(current, message);
      setProgress(current);
    });
    invoke('plugin:updater|download_and_install', { onEvent: channel.id, rid: found.rid }).then(
      () => {
        channel.close();
        setStatus('ready');
      },
      (reason) => {
        channel.close();
        setError(messageOf(reason));
        setStatus('error');
      },
    );
  }, []);

  const restart = useCallback(() => {
    invoke('plugin:process|restart').catch((reason) => {
      setError(messageOf(reason));
    });
  }, []);

  const setAuto = useCallback((on: boolean) => {
    writeKey(AUTO_UPDATE_KEY, on ? 'on' : 'off');
    setAutoState(on);
  }, []);

  const dismiss = useCallback(() => setDismissed(true), []);

  return { status, update, progress, error, version, auto, setAuto, checkNow, install, restart, dismissed, dismiss };
}
