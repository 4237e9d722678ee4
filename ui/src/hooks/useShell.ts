// What every screen reads from the application shell rather than through its
// props: the home folder, empty until the web view's path service answers,
// and what a view tells the shell when it changed the disk behind the scan's
// back (the trash emptied). The platform and the language are loaded before
// the shell is first drawn and stay fixed until the page reloads, so they
// are read where they live (`foundations/platform`, `foundations/language`).
import { createContext, useContext } from 'react';

export interface ShellValues {
  home: string;
  // The trash was emptied (from any trash panel): the shell reads the scan's
  // summary again, so every view of the index (the dashboard's map, the
  // explorer) no longer counts what the trash held, and the journal screens
  // reload.
  trashEmptied: () => void;
}

export const ShellContext = createContext<ShellValues>({ home: '', trashEmptied: () => {} });

export const useShell = (): ShellValues => useContext(ShellContext);
