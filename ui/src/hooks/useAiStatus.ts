import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import type { AiStatus } from '../foundations/records';

// The AI advisor's status for a view that offers it: asked of the native side
// once, when the view is first drawn; null until it answers, outside the
// window and when the question fails (the view then offers nothing). An
// answer that arrives after the view went is dropped. The view changes it
// itself when the user gives or takes back consent.
export function useAiStatus(): [AiStatus | null, Dispatch<SetStateAction<AiStatus | null>>] {
  const [status, setStatus] = useState<AiStatus | null>(null);
  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.aiStatus().then(
      (s) => alive && setStatus(s),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return [status, setStatus];
}
