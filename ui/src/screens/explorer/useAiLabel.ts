import { useEffect, useState } from 'react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';

// The name of the AI provider in use, read once when the screen is shown;
// null until it is known, and when it cannot be read.
export function useAiLabel(): string | null {
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    if (!insideAppWindow()) return;
    let shown = true;
    api.aiStatus().then(
      (status) => shown && setLabel(status?.label || null),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);
  return label;
}
