// The properties panel's definition list, in its order.
import { formatBytes, formatCount, formatDateTime } from '../../foundations/format';
import { tr } from '../../foundations/language';
import type { Entry } from '../../foundations/items';
import type { Properties } from '../../foundations/records';

// What the panel knows of an item: its properties, or only its row of the
// listing when the item cannot be read by its name (a name that is not
// text): then what only the item itself tells is left out.
export type Described = Entry & Partial<Omit<Properties, keyof Entry>>;

export interface PropertyRow {
  label: string;
  value: string;
  // Shown in italics after the value.
  aside?: string;
  // A date, kept on one line.
  date?: boolean;
  tip?: string;
}

export function typeLabel(p: Pick<Properties, 'kind' | 'extension'>): string {
  if (p.kind === 'dir') return tr('Dossier', 'Folder');
  if (p.kind === 'symlink') return tr('Lien symbolique', 'Symbolic link');
  return p.extension ? tr(`Fichier .${p.extension}`, `.${p.extension} file`) : tr('Fichier', 'File');
}

export function propertyRows(p: Described): PropertyRow[] {
  const dir = p.kind === 'dir';
  const rows: PropertyRow[] = [{ label: 'Type', value: typeLabel(p) }];
  if (p.symlinkTarget) rows.push({ label: tr('Cible', 'Target'), value: p.symlinkTarget });
  rows.push({
    label: tr('Espace occupé', 'Space used'),
    value: p.allocated === null ? tr('Non mesuré', 'Not measured') : formatBytes(p.allocated),
  });
  rows.push({
    label: tr('Taille logique', 'Logical size'),
    value: p.logical === null || p.logical === undefined ? tr('Non mesurée', 'Not measured') : formatBytes(p.logical),
  });
  if (dir) {
    rows.push({ label: tr('Fichiers', 'Files'), value: formatCount(p.files) });
    rows.push({ label: tr('Sous-dossiers', 'Subfolders'), value: formatCount(p.dirs) });
  }
  if (p.denied) rows.push({ label: tr('Inaccessibles', 'Inaccessible'), value: formatCount(p.denied) });
  rows.push({ label: tr('Création', 'Created'), value: formatDateTime(p.createdUnix), date: true });
  rows.push({ label: tr('Modification', 'Modified'), value: formatDateTime(p.modifiedUnix), date: true });
  // Read from the item itself.
  if (p.mode !== undefined) {
    rows.push({
      label: tr('Dernier accès', 'Last opened'),
      value: formatDateTime(p.accessedUnix),
      date: true,
      aside: tr('(indicatif)', '(approximate)'),
      tip: tr('Le système ne met pas toujours à jour cette date', 'The system does not always update this date'),
    });
    rows.push({
      label: 'Permissions',
      value: `${p.mode ? `${p.mode} · ` : ''}${p.readable ? tr('lisible', 'readable') : tr('accès refusé', 'access denied')}`,
    });
    if (!dir && (p.hardLinks ?? 1) > 1) rows.push({ label: tr('Liens physiques', 'Hard links'), value: String(p.hardLinks) });
  }
  if (p.cloudOnly) rows.push({ label: 'Cloud', value: tr('Présent uniquement dans le cloud', 'Only in the cloud') });
  return rows;
}
