// The watch panel's figures and texts, from the last watch report.
import { formatBytes, formatCount, formatDateTime } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { WatchItem, WatchReport, WatchSettings } from '../../foundations/records';

// Below this nothing is offered for cleaning.
export const WATCH_CLEAN_MIN = 52_428_800;
// The open list shows this many items at most.
export const WATCH_LIST_MAX = 200;

export function categoryLabel(id: string): string {
  if (id === 'user_caches') return tr('Caches d’applications', 'App caches');
  if (id === 'old_logs') return tr('Journaux anciens', 'Old logs');
  return id;
}

export interface WatchGroup {
  category: string;
  count: number;
  bytes: number;
}

// The items by category, in the order each first appears.
export function watchGroups(items: WatchItem[]): WatchGroup[] {
  const groups: WatchGroup[] = [];
  for (const item of items) {
    let g = groups.find((x) => x.category === item.category);
    if (!g) {
      g = { category: item.category, count: 0, bytes: 0 };
      groups.push(g);
    }
    g.count += 1;
    g.bytes += item.allocated;
  }
  return groups;
}

export function watchStatusText(checking: boolean, report: WatchReport | null): string {
  if (checking) return tr('Vérification en cours…', 'Checking…');
  if (report) return tr(`Vérifié le ${formatDateTime(report.checkedUnix)}`, `Checked on ${formatDateTime(report.checkedUnix)}`);
  return tr('Première vérification à venir', 'First check coming up');
}

export const scheduleText = (hours: number): string =>
  tr(`toutes les ${hours} h, quand l’ordinateur est inactif et branché`, `every ${hours} h, when the computer is idle and plugged in`);

export interface Figure {
  label: string;
  value: string;
  warning?: boolean;
}

// The grid of figures: recoverable, items, one per category, the free space
// when there are fewer than two categories, and the trash when it is known.
export function watchFigures(report: WatchReport, settings: WatchSettings): Figure[] {
  const groups = watchGroups(report.items);
  const out: Figure[] = [
    { label: tr('Récupérable', 'Recoverable'), value: formatBytes(report.totalBytes) },
    { label: tr('Éléments', 'Items'), value: formatCount(report.items.length) },
    ...groups.map((g) => ({ label: categoryLabel(g.category), value: formatBytes(g.bytes) })),
  ];
  if (groups.length < 2) out.push({ label: tr('Espace libre', 'Free space'), value: formatBytes(report.disk?.availableBytes ?? null) });
  if (report.trashBytes !== null)
    out.push({
      label: platform.trash,
      value: formatBytes(report.trashBytes),
      warning: report.trashBytes >= settings.thresholdMib * 1_048_576,
    });
  return out;
}

export function cleanLabel(preparing: boolean, totalBytes: number): string {
  if (preparing) return tr('Vérification des éléments…', 'Checking items…');
  if (totalBytes >= WATCH_CLEAN_MIN) return tr(`Nettoyer ${formatBytes(totalBytes)}`, `Clean up ${formatBytes(totalBytes)}`);
  return tr('Rien à nettoyer', 'Nothing to clean');
}

export const lowDiskText = (report: WatchReport): string => {
  const free = report.disk ? formatBytes(report.disk.availableBytes) : '—';
  return tr(`Le disque est presque plein : il reste ${free} de libre.`, `The disk is almost full: ${free} free.`);
};

export const showItemsText = (n: number): string =>
  plural(n, `Voir ${formatCount(n)} élément`, `Voir les ${formatCount(n)} éléments`, `Show ${formatCount(n)} item`, `Show the ${formatCount(n)} items`);

// The line after a cleanup started here.
export function cleanedText(done: number, estimatedBytes: number, setAside: number): string {
  const skipped = setAside > 0 ? tr(` · ${formatCount(setAside)} ${plural(setAside, 'écarté', 'écartés', '', '')}`, ` · ${formatCount(setAside)} skipped`) : '';
  return tr(
    `${formatCount(done)} ${plural(done, 'élément placé', 'éléments placés', '', '')} dans la Corbeille · ${formatBytes(estimatedBytes)}${skipped}. Videz la Corbeille pour libérer l’espace sur le disque.`,
    `${formatCount(done)} ${plural(done, '', '', 'item', 'items')} moved to ${platform.theTrash} · ${formatBytes(estimatedBytes)}${skipped}. Empty ${platform.theTrash} to free the space on disk.`,
  );
}

export const progressValue = (results: number, total: number): number => Math.round((results * 100) / Math.max(1, total));
