// The shell's folder chooser: one folder, or null when the user cancels.
import { invoke } from '../foundations/bridge';

export async function chooseFolder(title: string): Promise<string | null> {
  const picked = await invoke('plugin:dialog|open', {
    options: { directory: true, multiple: false, title },
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return typeof picked === 'string' && picked !== '' ? picked : null;
}

// The shell's open dialog for several files or folders: the paths chosen,
// none when the user cancels.
export async function choosePaths(title: string, directory: boolean): Promise<string[]> {
  const picked = await invoke('plugin:dialog|open', { options: { directory, multiple: true, title } });
  if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === 'string' && p !== '');
  return typeof picked === 'string' && picked !== '' ? [picked] : [];
}

// The reply of the latest request only: each call returns a guard that is
// true while no newer request was made.
export function latestOnly() {
  let last = 0;
  return () => {
    const mine = ++last;
    return () => mine === last;
  };
}
