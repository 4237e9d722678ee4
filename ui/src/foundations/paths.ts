// Path helpers. Both "/" and "\" count as separators whatever the system, so
// paths from either kind of machine are handled alike.
import { platformInfo } from './platform';

const isSeparator = (c: string | undefined): boolean => c === '/' || c === '\\';

export const isWindowsPlatform = (): boolean => platformInfo.os === 'windows';

export function samePath(a: string, b: string): boolean {
  if (a === b) return true;
  return isWindowsPlatform() && a.toLowerCase() === b.toLowerCase();
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function parentDir(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return path;
  const head = path.slice(0, cut);
  if (head === '') return '/';
  if (/^[A-Za-z]:$/.test(head)) return `${head}\\`;
  return head;
}

// The components of a path: "/" for a leading separator, then each name;
// empty names (doubled or trailing separators) and "." after the first are
// dropped.
function components(path: string): string[] {
  const names = path.split(/[\\/]/);
  const out: string[] = isSeparator(path[0]) ? ['/'] : [];
  for (const name of names) {
    if (name === '' || (name === '.' && out.length > 0)) continue;
    out.push(name);
  }
  return out;
}

// `path` lies at or below `root`, component by component: "/boot" does not
// hold "/bootstrap", "/" holds every absolute path, an empty root nothing.
export function isInside(path: string, root: string): boolean {
  const r = components(root);
  if (r.length === 0) return false;
  const p = components(path);
  return r.length <= p.length && r.every((name, i) => samePath(p[i], name));
}

export function shortenHome(path: string, home: string): string {
  if (home === '') return path;
  if (samePath(path, home) || (isInside(path, home) && isInside(home, path))) return '~';
  const trimmed = home.length > 1 ? home.replace(/[\\/]+$/, '') : home;
  if (isInside(path, home) && isSeparator(path[trimmed.length])) return `~${path.slice(trimmed.length)}`;
  return path;
}

// A path (or a text that holds paths) cut into the pieces a line may end
// between: its names, each with the separator that follows it, and the runs
// of spaces of a text. A line ends between two names rather than inside one
// ("node_modules", "my-project" stay whole where they fit). The pieces
// joined are the text.
export interface PathPiece {
  text: string;
  space: boolean;
}

export function pathPieces(text: string): PathPiece[] {
  return text
    .split(/(\s+)/)
    .filter((run) => run !== '')
    .flatMap((run): PathPiece[] =>
      /^\s/.test(run) ? [{ text: run, space: true }] : run.split(/(?<=[\\/])/).map((name) => ({ text: name, space: false })),
    );
}

export interface Crumb {
  label: string;
  path: string;
}

export function pathSegments(path: string): Crumb[] {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  const joiner = isWindowsPlatform() ? '\\' : '/';
  const drive = parts.length > 0 && /^[A-Za-z]:$/.test(parts[0]);
  return parts.map((label, i) => {
    const joined = parts.slice(0, i + 1).join(joiner);
    if (drive) return { label, path: i === 0 ? `${parts[0]}${joiner}` : joined };
    return { label, path: `/${joined}` };
  });
}
