// A screen or panel rendered alone, with the home folder the application
// shell would give it.
import type { ReactNode } from 'react';
import { ShellContext } from '../hooks/useShell';

export function InShell({ home, trashEmptied = () => {}, children }: { home: string; trashEmptied?: () => void; children: ReactNode }) {
  return <ShellContext.Provider value={{ home, trashEmptied }}>{children}</ShellContext.Provider>;
}
