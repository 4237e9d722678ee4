// The two desktop actions a row offers: a preview of a file and showing an
// item in the file manager. Outside the application window nothing is sent.
import { api } from './api';
import { insideAppWindow } from './bridge';

// Opens the file's viewer. Resolves with the native refusal ("no preview for
// this kind of item…"), or with an empty text once the viewer was started.
export function quickLook(path: string): Promise<string> {
  if (!insideAppWindow()) return Promise.resolve('');
  return api.quickLook(path).then(
    () => '',
    (reason: unknown) => String(reason),
  );
}

// Fired without waiting: its result and any failure are ignored.
export function revealInFileManager(path: string): void {
  if (insideAppWindow()) api.revealInFileManager(path).catch(() => {});
}
