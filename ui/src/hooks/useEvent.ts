import { useEffect, useRef, useState } from 'react';
import { insideAppWindow, listen } from '../foundations/bridge';
import type { EventName, Events } from '../foundations/events';

// Subscribes to a native event while the calling component is mounted. The
// latest handler is always the one called; only a new name resubscribes.
// Returns whether the subscription is in place.
export function useEvent<E extends EventName>(name: E, handler: (payload: Events[E]) => void): boolean {
  const latest = useRef(handler);
  latest.current = handler;
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (!insideAppWindow()) return;
    let gone = false;
    let stop: (() => Promise<void>) | null = null;
    listen(name, (ev) => latest.current(ev.payload)).then(
      (unlisten) => {
        if (gone) {
          void unlisten().catch(() => {});
          return;
        }
        stop = unlisten;
        setReady(true);
      },
      () => {},
    );
    return () => {
      gone = true;
      if (stop) void stop().catch(() => {});
    };
  }, [name]);
  return ready;
}
