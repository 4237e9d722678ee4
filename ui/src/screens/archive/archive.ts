// The archive screen's pure rules: what the list weighs, which destinations
// are shown and chosen, whether one is too small, the progress shown, and
// the originals that a report offers for cleanup.
import type { ArchiveReport, Destination, Item } from '../../foundations/records';
import { tr } from '../../foundations/language';

// A destination as the screen holds it: a native one, or a folder the user
// picked ("folder").
export type DestinationKind = Destination['kind'] | 'folder';
export interface Place {
  kind: DestinationKind;
  name: string;
  path: string;
  availableBytes: number | null;
  note: string | null;
}

export const destinationKindLabels = (): Record<DestinationKind, string> => ({
  googleDrive: 'Google Drive',
  pCloud: 'pCloud',
  cloud: tr('Service synchronisé', 'Synced service'),
  volume: tr('Disque externe', 'External drive'),
  folder: tr('Dossier choisi', 'Chosen folder'),
});

export const isCloudKind = (kind: DestinationKind): boolean => kind !== 'volume' && kind !== 'folder';

// The sum of the items' sizes; an item without one counts 0.
export const totalOf = (items: Array<{ allocated?: number | null }>): number =>
  items.reduce((sum, i) => sum + (i.allocated ?? 0), 0);

// Too big: the destination's free space is known and smaller than needed.
export const tooBig = (place: Place | null, needed: number): boolean =>
  place !== null && place.availableBytes !== null && needed > place.availableBytes;

export const samePlace = (a: Place | null, b: Place | null): boolean =>
  a !== null && b !== null && a.path === b.path && a.kind === b.kind;

// The cards: the native destinations, then the chosen one when the user
// picked it as a folder.
export function shownPlaces(native: Place[] | null, chosen: Place | null): Place[] {
  const list = native ?? [];
  return chosen?.kind === 'folder' ? [...list, chosen] : list;
}

// After a new list: the fresh record of the chosen path, else a chosen
// folder is kept, else nothing is chosen.
export function reResolve(chosen: Place | null, list: Place[]): Place | null {
  if (!chosen) return null;
  const fresh = list.find((p) => p.path === chosen.path);
  if (fresh) return fresh;
  return chosen.kind === 'folder' ? chosen : null;
}

// A folder picked with "Other folder…".
export function folderPlace(path: string): Place {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const name = trimmed.split('/').filter(Boolean).pop() ?? trimmed;
  return { kind: 'folder', name, path: trimmed, availableBytes: null, note: null };
}

export const progressValue = (done: number, total: number): number | null =>
  total > 0 ? Math.round((100 * done) / total) : null;

// The originals whose copy was verified, with the fingerprint the report
// took, for the cleanup panel.
export function verifiedOriginals(copy: ArchiveReport | null): Array<Item & { bytes: number }> {
  const out: Array<Item & { bytes: number }> = [];
  const seen = new Set<string>();
  for (const i of copy?.items ?? []) {
    if (i.outcome !== 'verified' || seen.has(i.path)) continue;
    seen.add(i.path);
    out.push({ path: i.path, fingerprint: i.fingerprint, bytes: i.bytes });
  }
  return out;
}
