// A screen or panel rendered alone, with the home folder the application
// shell would give it.
import type { ReactNode } from 'react';
import { ShellContext } from '../hooks/useShell';

export function InShell({ home, children }: { home: string; children: ReactNode }) {
  return <ShellContext.Provider value={{ home }}>{children}</ShellContext.Provider>;
}
