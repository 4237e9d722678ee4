// The search screen's filters and what it does with a result: the default and
// shortcut searches, the offered choices, the field readers and the hits a
// cleanup removed.
import { formatCount } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import { compareNames } from '../../foundations/order';
import { isInside } from '../../foundations/paths';
import { isDevProfile } from '../../foundations/profile';
import type { CleanupReport, SearchHit, SearchResult, SearchSpec } from '../../foundations/records';

export const defaultSearchSpec: SearchSpec = {
  location: 'home',
  kind: 'any',
  minSizeMib: 0,
  maxSizeMib: 0,
  olderThanDays: 0,
  newerThanDays: 0,
  extensions: [],
  nameContains: [],
  sort: 'size',
  explanation: '',
};

export const largestFilesSpec = (): SearchSpec => ({
  ...defaultSearchSpec,
  kind: 'file',
  minSizeMib: 100,
  sort: 'size',
  explanation: tr(
    'Les plus gros fichiers de votre dossier personnel (plus de 100 Mo), les plus gros d’abord.',
    'The largest files in your home folder (over 100 MB), largest first.',
  ),
});

export interface Choice<K extends string = string> {
  key: K;
  label: string;
}

// The locations offered; "projects" only to the developer profile. A search
// that names a location not offered still shows it.
export function searchLocations(current?: string): Choice[] {
  const all: Array<Choice & { shown?: boolean }> = [
    { key: 'analyse', label: tr('Dernier dossier analysé', 'Last scanned folder') },
    { key: 'home', label: tr('Dossier personnel', 'Home folder') },
    { key: 'downloads', label: tr('Téléchargements', 'Downloads') },
    { key: 'documents', label: 'Documents' },
    { key: 'desktop', label: tr('Bureau', 'Desktop') },
    { key: 'pictures', label: tr('Images', 'Pictures') },
    { key: 'movies', label: tr('Vidéos', 'Movies') },
    { key: 'music', label: tr('Musique', 'Music') },
    { key: 'projects', label: tr('Projets', 'Projects'), shown: isDevProfile() },
    { key: 'library', label: tr('Bibliothèque', 'Library') },
    { key: 'icloud', label: 'iCloud Drive' },
  ];
  return all.filter((c) => c.shown !== false || c.key === current).map(({ key, label }) => ({ key, label }));
}

export const searchKinds = (): Array<Choice<SearchSpec['kind']>> => [
  { key: 'any', label: tr('Tout', 'Everything') },
  { key: 'file', label: tr('Fichiers', 'Files') },
  { key: 'dir', label: tr('Dossiers', 'Folders') },
  { key: 'project', label: tr('Projets', 'Projects') },
];

export const searchSorts = (): Array<Choice<SearchSpec['sort']>> => [
  { key: 'size', label: tr('Plus gros d’abord', 'Largest first') },
  { key: 'oldest', label: tr('Plus anciens d’abord', 'Oldest first') },
  { key: 'newest', label: tr('Plus récents d’abord', 'Newest first') },
];

// The chips under the sentence field of the AI advisor.
export function searchExamples(): string[] {
  const first = isDevProfile()
    ? tr('Mes projets abandonnés depuis un an', 'My projects abandoned for a year')
    : tr('Les photos de plus de 10 Mo prises il y a plus de deux ans', 'Photos over 10 MB taken more than two years ago');
  return [
    first,
    tr('Les vidéos de plus de 1 Go dans mes téléchargements', 'Videos over 1 GB in my downloads'),
    tr('Les archives zip de plus de 6 mois', 'Zip archives older than 6 months'),
    tr('Les fichiers PDF modifiés cette semaine', 'PDF files modified this week'),
  ];
}

// A comma-separated field: its text cut at every comma, each part trimmed,
// the empty parts dropped.
export const listOf = (text: string): string[] =>
  text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');

export const listText = (list: string[]): string => list.join(', ');

// The hits in the order the native side sorted them, those it put level
// with each other in natural name order.
export function orderedHits(hits: SearchHit[], sort: SearchSpec['sort']): SearchHit[] {
  const key = (h: SearchHit) => (sort === 'size' ? -(h.allocated ?? 0) : sort === 'oldest' ? h.activityUnix : -h.activityUnix);
  return [...hits].sort((a, b) => key(a) - key(b) || compareNames(a.name, b.name));
}

// A number field: the whole number typed, 0 for an empty, negative or
// non-numeric entry (the native side takes whole numbers only).
export function numberOf(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n) || n < 0) return 0;
  return Math.floor(n);
}

export type NumberField = 'minSizeMib' | 'maxSizeMib' | 'olderThanDays' | 'newerThanDays';

export const numberFields = (): Array<{ key: NumberField; label: string }> => [
  { key: 'minSizeMib', label: tr('Taille min. (Mio)', 'Min. size (MiB)') },
  { key: 'maxSizeMib', label: tr('Taille max. (Mio)', 'Max. size (MiB)') },
  { key: 'olderThanDays', label: tr('Inactif depuis (jours)', 'Inactive for (days)') },
  { key: 'newerThanDays', label: tr('Modifié depuis moins de (jours)', 'Modified within (days)') },
];

// One field of the search changed, its explanation kept.
export const withField = <K extends keyof SearchSpec>(spec: SearchSpec | null, key: K, value: SearchSpec[K]): SearchSpec => ({
  ...(spec ?? defaultSearchSpec),
  [key]: value,
});

// The paths a cleanup removed, from its final report.
export const removedPaths = (report: Pick<CleanupReport, 'items'> | null): string[] =>
  (report?.items ?? []).filter((i) => i.outcome === 'done').map((i) => i.path);

// The result without the hits a cleanup removed, and those inside a removed
// folder.
export function withoutRemoved(result: SearchResult, removed: string[]): SearchResult {
  if (removed.length === 0) return result;
  const hits = result.hits.filter((h) => !removed.some((p) => isInside(h.path, p)));
  return hits.length === result.hits.length ? result : { ...result, hits };
}

export const tickedHits = (result: SearchResult | null, ticked: ReadonlySet<string>): SearchHit[] =>
  result ? result.hits.filter((h) => ticked.has(h.path)) : [];

export const resultHeading = (result: SearchResult): string =>
  `${formatCount(result.hits.length)}${result.truncated ? '+' : ''} ${plural(
    // "1+" stands for more than one.
    result.truncated ? Math.max(2, result.hits.length) : result.hits.length,
    'résultat',
    'résultats',
    'result',
    'results',
  )}`;
