// The explorer's rows: filters, sort order, sizes, the targets of an action
// and the keyboard moves. All of it works on every row of the folder, not only
// on the rendered page.
import { formatBytes, formatCount, formatCountOf } from '../../foundations/format';
import { untickable, type Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import type { Sort } from '../sorting';

export { nextSort, sortEntries, type Sort, type SortKey } from '../sorting';

export const MIB = 1_048_576;
export const DAY = 86_400;
export const explorerPageSize = 300;

export const defaultSort: Sort = { key: 'size', ascending: false };

export const sizeFilters = (): Array<{ label: string; value: number }> => [
  { label: tr('Toutes tailles', 'Any size'), value: 0 },
  { label: tr('≥ 1 Mio', '≥ 1 MiB'), value: MIB },
  { label: tr('≥ 100 Mio', '≥ 100 MiB'), value: 100 * MIB },
  { label: tr('≥ 1 Gio', '≥ 1 GiB'), value: 1024 * MIB },
];

export const ageFilters = (): Array<{ label: string; value: number }> => [
  { label: tr('Toutes dates', 'Any date'), value: 0 },
  { label: tr('Non modifié depuis 6 mois', 'Not modified for 6 months'), value: 182 },
  { label: tr('Depuis 1 an', 'For 1 year'), value: 365 },
  { label: tr('Depuis 3 ans', 'For 3 years'), value: 1095 },
];

export interface Filters {
  text: string;
  minSize: number;
  minAgeDays: number;
  showHidden: boolean;
}

export const noFilters: Filters = { text: '', minSize: 0, minAgeDays: 0, showHidden: true };

export function filterEntries(entries: Entry[], f: Filters, nowUnix: number): Entry[] {
  const text = f.text.trim().toLowerCase();
  const cutoff = nowUnix - f.minAgeDays * DAY;
  return entries.filter((e) => {
    if (!f.showHidden && e.hidden) return false;
    if (text !== '') {
      if (text.startsWith('.')) {
        if (`.${e.extension}` !== text) return false;
      } else if (!e.name.toLowerCase().includes(text)) return false;
    }
    if (f.minSize > 0 && (e.allocated ?? 0) < f.minSize) return false;
    if (f.minAgeDays > 0 && (e.modifiedUnix ?? nowUnix) > cutoff) return false;
    return true;
  });
}

// The largest size among the rows (the size bars' scale) and their total;
// an absent size counts 0.
export const largestSize = (rows: Entry[]): number => rows.reduce((m, r) => Math.max(m, r.allocated ?? 0), 0);
export const totalSize = (rows: Entry[]): number => rows.reduce((s, r) => s + (r.allocated ?? 0), 0);

// The "Contents" cell: a folder's file count, a file's extension. A folder
// outside the scan has neither size nor count: the size cell's dash says it
// once, rather than two dashes side by side.
export function contentsText(e: Entry): string {
  if (e.kind === 'dir') {
    if (e.files === null || e.files === undefined) return e.allocated === null || e.allocated === undefined ? '' : '—';
    return formatCountOf(e.files, 'fich.', 'fich.', 'file', 'files');
  }
  return e.extension ? `.${e.extension}` : '';
}

// The toolbar's count of the rows and what they take up. Before a scan that
// covers the folder its folders have no size: the line says what is not
// measured rather than adding only what is.
export function countLine(rows: Entry[]): string {
  const count = formatCountOf(rows.length, 'élément', 'éléments', 'item', 'items');
  const unmeasured = rows.filter((r) => r.allocated === null || r.allocated === undefined).length;
  if (rows.length > 0 && unmeasured === rows.length)
    return `${count} · ${plural(rows.length, 'taille pas encore mesurée', 'tailles pas encore mesurées', 'size not measured yet', 'sizes not measured yet')}`;
  const total = formatBytes(totalSize(rows));
  if (unmeasured === 0) return `${count} · ${total}`;
  return `${count} · ${total} (+ ${formatCount(unmeasured)} ${plural(unmeasured, 'non mesuré', 'non mesurés', 'unmeasured', 'unmeasured')})`;
}

// What a trash or delete request acts on. A focused row outside the selection
// is the only target (none when it cannot be ticked); otherwise the rows
// checked here.
export function actionTargets(row: Entry | null, checked: Entry[], has: (path: string) => boolean): Entry[] {
  if (row && !has(row.path)) return untickable(row) ? [] : [row];
  return checked;
}

export type FocusMove = 'next' | 'previous' | 'first' | 'last';

// The focus after an arrow key (clamped to the ends; either arrow takes the
// first row when none is focused), Home or End, over all filtered rows.
export function moveFocus(rows: Entry[], focus: string | null, move: FocusMove): string | null {
  if (rows.length === 0) return focus;
  if (move === 'first') return rows[0].path;
  if (move === 'last') return rows[rows.length - 1].path;
  const at = focus === null ? -1 : rows.findIndex((r) => r.path === focus);
  if (at < 0) return rows[0].path;
  const next = Math.max(0, Math.min(rows.length - 1, at + (move === 'next' ? 1 : -1)));
  return rows[next].path;
}

// The context menu's corrected corner, kept 8 px inside the window.
export function clampMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return { x: Math.min(x, winW - w - 8), y: Math.min(y, winH - h - 8) };
}
