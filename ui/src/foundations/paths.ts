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

export function isInside(path: string, root: string): boolean {
  if (samePath(path, root)) return true;
  return (
    path.length > root.length &&
    samePath(path.slice(0, root.length), root) &&
    isSeparator(path[root.length])
  );
}

export function shortenHome(path: string, home: string): string {
  if (home === '') return path;
  if (samePath(path, home)) return '~';
  if (isInside(path, home)) return `~${path.slice(home.length)}`;
  return path;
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
