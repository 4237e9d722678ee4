// What every screen reads from the application shell rather than through its
// props: the home folder, empty until the web view's path service answers.
// The platform and the language are loaded before the shell is first drawn
// and stay fixed until the page reloads, so they are read where they live
// (`foundations/platform`, `foundations/language`).
import { createContext, useContext } from 'react';

export interface ShellValues {
  home: string;
}

export const ShellContext = createContext<ShellValues>({ home: '' });

export const useShell = (): ShellValues => useContext(ShellContext);
