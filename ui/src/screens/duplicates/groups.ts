// What the duplicates screen derives from the groups the native side found:
// the copy kept in each group, the extra copies that may be cleaned (in bulk
// or group by group), the figures, the row statuses and the progress label.
import { formatBytes, formatCount, formatCountOf } from '../../foundations/format';
import { untickable, type Entry } from '../../foundations/items';
import { compareNames } from '../../foundations/order';
import { plural, tr } from '../../foundations/language';
import type { DuplicateGroup, Item } from '../../foundations/records';

export const groupPageSize = 100;

export const duplicateSizes = (): Array<{ bytes: number; label: string }> => [
  { bytes: 1_048_576, label: tr('≥ 1 Mio', '≥ 1 MiB') },
  { bytes: 10_485_760, label: tr('≥ 10 Mio', '≥ 10 MiB') },
  { bytes: 104_857_600, label: tr('≥ 100 Mio', '≥ 100 MiB') },
];

// Group hash → the path the user chose to keep instead of the recommended one.
export type KeptChoices = Readonly<Record<string, string>>;

export const keptPath = (g: DuplicateGroup, choices: KeptChoices): string => choices[g.hash] ?? g.keep;

// The groups as the native side ordered them, most space wasted first; those
// that waste as much by the natural order of their kept copy's path.
export const orderedGroups = (groups: DuplicateGroup[]): DuplicateGroup[] =>
  [...groups].sort((a, b) => b.wasted - a.wasted || compareNames(a.keep, b.keep));

// A copy handed to the cleanup, with the copy of its group that must stay.
export type CopyItem = Entry & Required<Pick<Item, 'keep'>>;

// The copies of one group other than the kept one, protected ones left out,
// each carrying the kept copy with its identity. A group whose kept copy has
// no row, or no identity, offers nothing: nothing would show, or make sure,
// that a copy stays.
export function groupCopies(g: DuplicateGroup, choices: KeptChoices): CopyItem[] {
  const kept = keptPath(g, choices);
  const keptRow = g.files.find((f) => f.path === kept);
  const identity = g.identities?.[kept];
  if (!keptRow || !identity) return [];
  const keep = { path: keptRow.path, fingerprint: identity };
  return g.files.filter((f) => f.path !== kept && !untickable(f)).map((f) => ({ ...f, keep }));
}

export const extraCopies = (groups: DuplicateGroup[], choices: KeptChoices): CopyItem[] =>
  groups.flatMap((g) => groupCopies(g, choices));

// What the bulk action offers: the extra copies that are not of level "prudence".
export const bulkCopies = (groups: DuplicateGroup[], choices: KeptChoices): CopyItem[] =>
  extraCopies(groups, choices).filter((f) => f.risk.level !== 'prudence');

// The extra copies the bulk action leaves out, to be checked group by group.
export const heldBack = (groups: DuplicateGroup[], choices: KeptChoices): number =>
  extraCopies(groups, choices).filter((f) => f.risk.level === 'prudence').length;

export const bytesOf = (rows: Entry[]): number => rows.reduce((s, f) => s + (f.allocated ?? 0), 0);

// The space one group would give back: every copy but the kept one.
export const recoverable = (g: DuplicateGroup, choices: KeptChoices): number =>
  bytesOf(g.files.filter((f) => f.path !== keptPath(g, choices)));

export function fileStatus(g: DuplicateGroup, f: Entry, choices: KeptChoices): string {
  if (f.path === keptPath(g, choices))
    return f.path === g.keep ? tr('Conservée (recommandé)', 'Kept (recommended)') : tr('Conservée', 'Kept');
  if (f.risk.level === 'prudence') return tr('Copie en trop · à vérifier', 'Extra copy · check it');
  return tr('Copie en trop', 'Extra copy');
}

export interface DuplicatesProgressLike {
  phase: string;
  done: number;
  total: number;
}

// The progress bar: its value (none while the total is unknown) and the
// bold part of its label.
export function progressView(p: DuplicatesProgressLike): { value: number | null; detail: string | null } {
  if (p.total === 0) return { value: null, detail: null };
  const value = Math.round((100 * p.done) / p.total);
  if (p.phase === tr('Empreintes complètes', 'Full checksums'))
    return { value, detail: `${formatBytes(p.done)} / ${formatBytes(p.total)}` };
  return { value, detail: `${formatCount(p.total)} ${tr('fichiers', 'files')}` };
}

export const extraCopiesLabel = (n: number): string =>
  formatCountOf(n, 'copie en trop', 'copies en trop', 'extra copy', 'extra copies');

export const heldBackText = (n: number): string =>
  plural(
    n,
    `${formatCount(n)} copie marquée « Prudence » n’est pas incluse dans la suppression groupée : elle se trouve dans un projet, des données d’application ou une base de données, qui peuvent en avoir besoin à cet endroit précis. Vérifiez-la dans son groupe.`,
    `${formatCount(n)} copies marquées « Prudence » ne sont pas incluses dans la suppression groupée : elles se trouvent dans un projet, des données d’application ou une base de données, qui peuvent en avoir besoin à cet endroit précis. Vérifiez-les groupe par groupe.`,
    `${formatCount(n)} copy marked “Caution” is not included in the bulk deletion: it is in a project, app data or a database that may need it in that exact place. Check it in its group.`,
    `${formatCount(n)} copies marked “Caution” are not included in the bulk deletion: they are in a project, app data or a database that may need them in that exact place. Check them group by group.`,
  );
