// Large files: the thresholds, the custom threshold field, the categories of
// extensions and the grouping of rows.
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { parentDir } from '../../foundations/paths';
import { sortEntries, type Sort } from '../sorting';

export const MIB = 1_048_576;
export const minCustomThresholdMib = 10;
export const largeFilesLimit = 500;

export const largeFileThresholds = (): Array<{ label: string; value: number }> => [
  { label: tr('100 Mio', '100 MiB'), value: 100 * MIB },
  { label: tr('500 Mio', '500 MiB'), value: 500 * MIB },
  { label: tr('1 Gio', '1 GiB'), value: 1024 * MIB },
  { label: tr('5 Gio', '5 GiB'), value: 5120 * MIB },
];

const categories: Array<[() => string, string]> = [
  [() => tr('Vidéos', 'Videos'), 'mov mp4 m4v mkv avi webm'],
  [() => tr('Images', 'Images'), 'jpg jpeg png heic tif tiff raw cr2 nef psd gif'],
  [() => 'Audio', 'mp3 m4a wav aiff flac aac'],
  [() => 'Archives', 'zip tar gz tgz 7z rar xz bz2'],
  [() => tr('Installateurs', 'Installers'), 'dmg pkg iso ipa apk xip'],
  [() => tr('Disques virtuels', 'Virtual disks'), 'raw img vmdk qcow2 vdi sparseimage sparsebundle'],
  [() => tr('Bases de données', 'Databases'), 'sqlite sqlite3 db vscdb realm'],
  [() => 'Documents', 'pdf key pages numbers docx pptx xlsx'],
  [() => tr('Compilation', 'Build output'), 'rlib rmeta o a dylib so node wasm jar pdb dsym'],
];

export const largeFileCategories = () =>
  categories.map(([label, list]) => ({ label: label(), extensions: list.split(' ') }));

export function categoryOfExtension(extension: string): string {
  const hit = categories.find(([, list]) => list.split(' ').includes(extension));
  return hit ? hit[0]() : tr('Autres', 'Other');
}

// The custom threshold in bytes, or null when the text is to be ignored.
export function customThreshold(text: string): number | null {
  const cleaned = text.replace(',', '.').trim();
  if (cleaned === '') return null;
  const mib = Number(cleaned);
  if (!Number.isFinite(mib) || mib < minCustomThresholdMib) return null;
  return Math.round(mib * MIB);
}

// Whether the custom field holds a threshold that Enter (or leaving the
// field) would apply: a readable one other than the one in force.
export function customPending(text: string, threshold: number): boolean {
  const value = customThreshold(text);
  return value !== null && value !== threshold;
}

export type Grouping = 'none' | 'extension' | 'category' | 'folder';

export interface Group {
  key: string | null;
  rows: Entry[];
  total: number;
}

const keyOf = (grouping: Grouping, row: Entry): string => {
  if (grouping === 'extension') return row.extension ? `.${row.extension}` : tr('Sans extension', 'No extension');
  if (grouping === 'category') return categoryOfExtension(row.extension);
  return parentDir(row.path);
};

// Rows keep their order inside a group; groups go by total, largest first,
// equal totals in the order their first row came.
export function groupRows(rows: Entry[], grouping: Grouping): Group[] {
  const total = (list: Entry[]) => list.reduce((sum, r) => sum + (r.allocated ?? 0), 0);
  if (grouping === 'none') return [{ key: null, rows, total: total(rows) }];
  const map = new Map<string, Entry[]>();
  for (const row of rows) {
    const key = keyOf(grouping, row);
    const list = map.get(key);
    if (list) list.push(row);
    else map.set(key, [row]);
  }
  return [...map.entries()]
    .map(([key, list], i) => ({ key, rows: list, total: total(list), i }))
    .sort((a, b) => b.total - a.total || a.i - b.i)
    .map(({ key, rows: list, total: t }) => ({ key, rows: list, total: t }));
}

// Each group's rows in the order of the column heads; the groups keep theirs.
export const sortGroups = (groups: Group[], sort: Sort): Group[] =>
  groups.map((g) => ({ ...g, rows: sortEntries(g.rows, sort) }));
