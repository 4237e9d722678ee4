// The lifecycle that every long operation of the page shares. A start makes
// a new id, keeps it as the current one, shows an initial progress at once and
// sends the start command with it; the operation's event is followed for as
// long as the hook lives, and a payload whose id is not the current one (a
// cancelled, replaced or foreign run) is dropped. A progress kind updates the
// progress; any other kind ends the run. A refused start ends it too, with the
// native message as the error. A cancel either forgets the run at once, or
// only asks the native side to stop and waits for its final report.
//
// An operation hook holds its own results and builds on this:
//
//   const op = useOperation({
//     event: events.duplicates,            // an event of events.ts
//     progressKinds: ['progress'],
//     onProgress: (p) => ({ phase: p.phase, done: p.done, total: p.total }),
//     onEnd: (p) => setGroups(p.groups),   // the terminal payload, typed
//     cancel: 'forget',
//     cancelCommand: api.cancelDuplicates,
//   });
//   const start = (root) =>
//     op.start({ progress: first, clear: () => setGroups(null), send: (id) => api.startDuplicates(root, 0, id) });
import { useCallback, useRef, useState } from 'react';
import { insideAppWindow } from '../foundations/bridge';
import { operationIdKeys, type Events, type OperationEvent } from '../foundations/events';
import { nextId } from '../foundations/ids';
import { nativeUnavailableMessage } from '../foundations/language';
import { messageOf } from './operation';
import { useEvent } from './useEvent';

type Payload<E extends OperationEvent> = Events[E];
type Kind<E extends OperationEvent> = Payload<E>['kind'];
export type ProgressPayload<E extends OperationEvent, K> = Extract<Payload<E>, { kind: K }>;
export type EndPayload<E extends OperationEvent, K> = Exclude<Payload<E>, { kind: K }>;

export interface OperationConfig<E extends OperationEvent, K extends Kind<E>, P> {
  // The native event the operation reports by.
  event: E;
  // The kinds that report progress; any other kind ends the run.
  progressKinds: readonly K[];
  // The progress shown after a progress payload; `previous` to keep it.
  onProgress: (payload: ProgressPayload<E, K>, previous: P | null) => P | null;
  // The end of the run, once the id and the progress are cleared.
  onEnd: (payload: EndPayload<E, K>) => void;
  // "forget": stop following at once, then send the cancel command (its
  // failure is not shown). "wait": only send it; the run is followed until
  // its final report, and a refused cancel becomes the error.
  cancel: 'forget' | 'wait';
  cancelCommand: () => Promise<unknown>;
  // False for an operation that is tried outside the application window too:
  // the bridge's failure then becomes the error.
  needsWindow?: boolean;
  // Whenever the followed run is dropped: at its end, at a refused start and
  // when it is forgotten.
  onStop?: () => void;
  // The error line, when two operations of one hook share theirs (a
  // `useState('')` pair); by default each operation has its own.
  errorLine?: readonly [string, (message: string) => void];
}

export interface OperationRun<P> {
  // The progress shown at once.
  progress: P;
  // Clears the results that the run will replace; only when it starts.
  clear?: () => void;
  // Sends the start command with the run's id.
  send: (id: number) => Promise<unknown>;
}

export interface Operation<P> {
  progress: P | null;
  error: string;
  setError: (message: string) => void;
  // Whether a run is followed now.
  isFollowing: () => boolean;
  // Starts a run; false when the page is outside the application window.
  start: (run: OperationRun<P>) => boolean;
  cancel: () => void;
  // Stops following the run at once, without telling the native side.
  forget: () => void;
}

const isCurrent = (current: number, payload: unknown, key: 'scanId' | 'opId'): boolean =>
  current !== 0 &&
  typeof payload === 'object' &&
  payload !== null &&
  (payload as Partial<Record<'scanId' | 'opId', unknown>>)[key] === current;

export function useOperation<E extends OperationEvent, const K extends Kind<E>, P>(
  config: OperationConfig<E, K, P>,
): Operation<P> {
  const [progress, setProgressState] = useState<P | null>(null);
  const ownError = useState('');
  const [error, setError] = config.errorLine ?? ownError;
  const latest = useRef(config);
  latest.current = config;
  const current = useRef(0);
  // Read by the event handlers, which may run several times between renders.
  const shown = useRef<P | null>(null);
  const show = useCallback((next: P | null) => {
    shown.current = next;
    setProgressState(next);
  }, []);

  const forget = useCallback(() => {
    current.current = 0;
    show(null);
    latest.current.onStop?.();
  }, [show]);

  useEvent(config.event, (payload) => {
    const c = latest.current;
    if (!isCurrent(current.current, payload, operationIdKeys[c.event])) return;
    if ((c.progressKinds as readonly string[]).includes(payload.kind)) {
      show(c.onProgress(payload as ProgressPayload<E, K>, shown.current));
      return;
    }
    forget();
    c.onEnd(payload as EndPayload<E, K>);
  });

  const start = useCallback(
    (run: OperationRun<P>) => {
      if (latest.current.needsWindow !== false && !insideAppWindow()) {
        setError(nativeUnavailableMessage());
        return false;
      }
      const id = nextId();
      current.current = id;
      setError('');
      run.clear?.();
      show(run.progress);
      run.send(id).catch((reason) => {
        if (current.current !== id) return;
        forget();
        setError(messageOf(reason));
      });
      return true;
    },
    [show, forget, setError],
  );

  const cancel = useCallback(() => {
    const c = latest.current;
    if (c.cancel === 'forget') {
      forget();
      c.cancelCommand().catch(() => {});
    } else {
      c.cancelCommand().catch((reason) => setError(messageOf(reason)));
    }
  }, [forget, setError]);

  const isFollowing = useCallback(() => current.current !== 0, []);

  return { progress, error, setError, isFollowing, start, cancel, forget };
}
