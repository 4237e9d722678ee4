// The journal and restore screens' pure parts: what a record's row says,
// the outcome pills, and the restore screen's lists and messages.
import {
  ArchiveRestore,
  Box,
  Cloud,
  CloudDownload,
  FileArchive,
  FolderSearch,
  HardDrive,
  History,
  Package,
  PackageX,
  RotateCcw,
  Trash2,
  TriangleAlert,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { formatBytes, formatCount, formatCountOf, formatDateTime } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import { baseName, parentDir, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { JournalRecord, Trashed } from '../../foundations/records';

export const EmptyRestoreIcon = ArchiveRestore;

export function journalKind(kind: string): { label: string; icon: LucideIcon } {
  const trash = platform.trash;
  const kinds: Record<string, { label: string; icon: LucideIcon }> = {
    scan: { label: tr('Analyse', 'Scan'), icon: FolderSearch },
    trash: { label: trash, icon: Trash2 },
    delete: { label: tr('Suppression définitive', 'Permanent deletion'), icon: TriangleAlert },
    emptyTrash: { label: tr('Corbeille vidée', `${trash} emptied`), icon: Trash2 },
    toolClean: { label: tr('Nettoyage d’outil', 'Tool cleanup'), icon: Wrench },
    dockerImage: { label: tr('Image Docker supprimée', 'Docker image deleted'), icon: Box },
    cargoClean: { label: 'cargo clean', icon: Package },
    uninstall: { label: tr('Désinstallation', 'Uninstall'), icon: PackageX },
    archive: { label: tr('Archivage', 'Archive'), icon: Cloud },
    compress: { label: tr('Compression en ZIP', 'ZIP compression'), icon: FileArchive },
    compressInPlace: { label: tr('Compression sur place', 'In-place compression'), icon: FileArchive },
    snapshots: { label: tr('Instantanés locaux supprimés', 'Local snapshots deleted'), icon: HardDrive },
    restorePoints: { label: tr('Points de restauration supprimés', 'Restore points deleted'), icon: RotateCcw },
    restore: { label: tr('Restauration', 'Restore'), icon: RotateCcw },
    cloud: { label: tr('Espace cloud libéré', 'Cloud space freed'), icon: CloudDownload },
  };
  return kinds[kind] ?? { label: kind, icon: History };
}

const itemResultKinds = new Set(['trash', 'delete', 'uninstall', 'archive', 'compress', 'compressInPlace', 'restore', 'cloud']);
const countedOutcomes = new Set(['done', 'verified', 'freed']);

export const recordTitle = (r: JournalRecord): string =>
  r.auto ? tr('Nettoyage planifié', 'Scheduled cleanup') : journalKind(r.kind).label;

export const recordWhen = (r: JournalRecord, home: string): string =>
  r.kind === 'scan' && r.root ? `${formatDateTime(r.dateUnix)} · ${shortenHome(r.root, home)}` : formatDateTime(r.dateUnix);

type Extra = JournalRecord & { requested?: number };

export function recordSummary(r: Extra): string {
  if (r.kind === 'scan') {
    // A missing count reads "—", with the plural noun.
    const files = `${formatCount(r.files)} ${plural(r.files ?? 2, 'fichier', 'fichiers', 'file', 'files')}`;
    const dirs = `${formatCount(r.dirs)} ${plural(r.dirs ?? 2, 'dossier', 'dossiers', 'folder', 'folders')}`;
    return `${files} · ${dirs}`;
  }
  if (itemResultKinds.has(r.kind)) {
    let line = tr(`${formatCount(r.done ?? 0)} traité${(r.done ?? 0) > 1 ? 's' : ''}`, `${formatCount(r.done ?? 0)} done`);
    if (r.requested) line += tr(` · ${r.requested} demandé${r.requested > 1 ? 's' : ''}`, ` · ${r.requested} requested`);
    if (r.skipped !== undefined) line += tr(` · ${r.skipped} ignoré${r.skipped > 1 ? 's' : ''}`, ` · ${r.skipped} skipped`);
    if (r.failed !== undefined) line += tr(` · ${r.failed} échec${r.failed > 1 ? 's' : ''}`, ` · ${r.failed} failed`);
    if (r.cancelled) line += tr(' · arrêté', ' · stopped');
    return line;
  }
  if (r.detail) return r.detail;
  if (typeof r.items === 'number') return formatCountOf(r.items, 'élément', 'éléments', 'item', 'items');
  return '';
}

export function recordSize(r: JournalRecord): string {
  if (r.kind === 'scan') return formatBytes(r.allocated);
  if (r.estimatedBytes !== undefined && r.estimatedBytes !== null) return formatBytes(r.estimatedBytes);
  return formatBytes(r.freedBytes ?? null);
}

export const recordItems = (r: JournalRecord) => (Array.isArray(r.items) ? r.items : []);

export function outcomePill(outcome: string): { label: string; style: string } {
  const labels: Record<string, string> = {
    done: tr('Traité', 'Done'),
    verified: tr('Vérifié', 'Verified'),
    partial: tr('Gardé en place', 'Kept in place'),
    freed: tr('Libéré', 'Freed'),
    requested: tr('Demandé', 'Requested'),
    skipped: tr('Ignoré', 'Skipped'),
    failed: tr('Échec', 'Failed'),
  };
  return { label: labels[outcome] ?? outcome, style: countedOutcomes.has(outcome) ? 'done' : outcome };
}

// Sizes are shown for the items that were done or freed only.
export const itemSize = (outcome: string, allocated: number | undefined): string =>
  outcome === 'done' || outcome === 'freed' ? formatBytes(allocated ?? null) : '';

export function trashedStatus(status: Trashed['status']): { label: string; style: string } {
  const trash = platform.trash;
  switch (status) {
    case 'inTrash':
      return { label: tr('Dans la Corbeille', `In the ${trash}`), style: 'cache' };
    case 'restored':
      return { label: tr('À sa place', 'Back in place'), style: 'protege' };
    case 'gone':
      return { label: tr('Corbeille vidée', `${trash} emptied`), style: 'personnel' };
    default:
      return { label: tr('État inconnu', 'Unknown status'), style: 'attention' };
  }
}

export const visibleTrashed = (list: Trashed[], showAll: boolean): Trashed[] =>
  showAll ? list : list.filter((t) => t.status === 'inTrash' || t.status === 'unknown');

export const restorable = (list: Trashed[]): Trashed[] => list.filter((t) => t.status === 'inTrash');

// A row of the restore screen stands for one stored copy: a path trashed
// twice (a new file of that name) has two rows, a stored name given again
// to another path after a put-back is another row too.
export const trashedKey = (t: Trashed): string => `${t.path}\n${t.trashedTo ?? ''}`;

export const canRestore = (t: Trashed): boolean => t.status === 'inTrash' || t.status === 'unknown';

// The Restore button of a row. One restore runs at a time: the row being
// restored keeps the keyboard focus on its button (`busy`: it answers no
// press), the others are disabled. A copy put back from this screen is not
// offered again, whatever a list read before its put-back still says.
export function restoreButton(
  t: Trashed,
  restoring: string | null,
  putBack: ReadonlySet<string>,
): { busy: boolean; disabled: boolean } {
  const key = trashedKey(t);
  const busy = restoring === key;
  return { busy, disabled: !busy && (!canRestore(t) || putBack.has(key) || restoring !== null) };
}

export function restoredMessage(path: string, home: string): string {
  const name = baseName(path);
  const parent = parentDir(path);
  const folder = shortenHome(parent.endsWith('/') ? parent : `${parent}/`, home);
  return tr(`${name} est de retour dans ${folder}.`, `${name} is back in ${folder}.`);
}

export function unknownNote(): string {
  if (platform.os === 'macos')
    return tr(
      '« État inconnu » : la Corbeille n’est lisible qu’avec l’accès complet au disque. La restauration est tout de même tentée ; en cas de refus, utilisez « Remettre en place » dans la Corbeille.',
      '“Unknown status”: the Trash can only be read with Full Disk Access. Vontrel still tries to restore; if refused, use “Put Back” in the Trash.',
    );
  if (platform.os === 'windows')
    return tr(
      '« État inconnu » : la Corbeille de Windows n’a pas pu être lue. La restauration est tout de même tentée ; en cas d’échec, ouvrez la Corbeille, clic droit sur l’élément › Restaurer.',
      '“Unknown status”: the Windows Recycle Bin could not be read. Vontrel still tries to restore; if it fails, open the Recycle Bin, right-click the item › Restore.',
    );
  return tr(
    '« État inconnu » : la Corbeille n’a pas pu être lue. La restauration est tout de même tentée ; en cas d’échec, restaurez l’élément depuis la Corbeille de votre gestionnaire de fichiers.',
    '“Unknown status”: the Trash could not be read. Vontrel still tries to restore; if it fails, restore the item from the Trash in your file manager.',
  );
}
