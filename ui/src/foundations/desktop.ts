// The two desktop actions a row offers: a preview of a file and showing an
// item in the file manager. Both are fired without waiting: their result and
// any failure are ignored, and outside the application window nothing is sent.
import { api } from './api';
import { insideAppWindow } from './bridge';

export function quickLook(path: string): void {
  if (insideAppWindow()) api.quickLook(path).catch(() => {});
}

export function revealInFileManager(path: string): void {
  if (insideAppWindow()) api.revealInFileManager(path).catch(() => {});
}
