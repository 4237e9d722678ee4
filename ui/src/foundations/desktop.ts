// The desktop actions fired without waiting: a preview of a file, showing an
// item in the file manager, a page of the maker's site in the browser.
// Outside the application window nothing is sent.
import { api } from './api';
import { insideAppWindow } from './bridge';

// Opens the file's viewer. Resolves with the native refusal ("no preview for
// this kind of item…", "the xdg-open program was not found…"), or with an
// empty text once the viewer was started.
export function quickLook(path: string): Promise<string> {
  if (!insideAppWindow()) return Promise.resolve('');
  return api.quickLook(path).then(
    () => '',
    (reason: unknown) => String(reason),
  );
}

// The failures of the desktop actions asked from a view with no notice of
// its own: the shell's notice listens and shows them.
type Listener = (message: string) => void;
const listeners = new Set<Listener>();

export function onDesktopFailure(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function say(message: string) {
  if (message !== '') for (const l of listeners) l(message);
}

// Fired without waiting: a failure (no file manager, no opener) is said.
export function revealInFileManager(path: string): void {
  if (insideAppWindow()) api.revealInFileManager(path).catch((reason: unknown) => say(String(reason)));
}

// A preview from a view with no notice of its own: its refusal is said.
export function previewFile(path: string): void {
  void quickLook(path).then(say);
}

// A page of the maker's site opened from a control with no place of its
// own to say why it did not open (no browser to start): the notice says it.
export function openSitePage(page: string, subject?: string): void {
  if (insideAppWindow()) api.openSite(page, subject).catch((reason: unknown) => say(String(reason)));
}
