// Where the explorer stands: the crumbs of the folder shown.
import { pathSegments, type Crumb } from '../../foundations/paths';

export interface TrailCrumb extends Crumb {
  // Drawn after a chevron.
  chevron: boolean;
}

// The root crumb, when the platform names its root, then one crumb per
// segment of the path; every crumb but the very first follows a chevron.
export function crumbTrail(path: string, rootLabel: string | undefined): TrailCrumb[] {
  const crumbs: TrailCrumb[] = rootLabel ? [{ label: rootLabel, path: '/', chevron: false }] : [];
  for (const segment of pathSegments(path)) crumbs.push({ ...segment, chevron: crumbs.length > 0 });
  return crumbs;
}
