// The cloud screen's pure rules: the age filter, the files shown and chosen,
// the totals and the texts that count them.
import type { CloudFreeReport, CloudScan, LocalFile } from '../../foundations/records';
import { formatBytes, formatCount } from '../../foundations/format';
import { tr } from '../../foundations/language';

export const DAY = 86400;

export const ageOptions = (): Array<{ days: number; label: string }> => [
  { days: 0, label: tr('Tous', 'All') },
  { days: 30, label: tr('30 j et +', '30+ days') },
  { days: 90, label: tr('90 j et +', '90+ days') },
  { days: 180, label: tr('180 j et +', '180+ days') },
];

// Whole days since the last use; an unknown last use counts as the epoch,
// so that such a file passes every age filter.
export const daysUnused = (file: Pick<LocalFile, 'lastUsedUnix'>, nowSeconds: number): number =>
  Math.floor((nowSeconds - (file.lastUsedUnix ?? 0)) / DAY);

// The files of the provider filter (-1: all) unused for at least `age` days
// (0: every file), in the scan's order.
export function shownFiles(scan: CloudScan | null, provider: number, age: number, nowSeconds: number): LocalFile[] {
  return (scan?.files ?? []).filter(
    (f) => (provider === -1 || f.provider === provider) && (age === 0 || daysUnused(f, nowSeconds) >= age),
  );
}

// The shown files that are checked: checked paths the filters hide are
// neither counted nor sent.
export const chosenFiles = (shown: LocalFile[], checked: Set<string>): LocalFile[] => shown.filter((f) => checked.has(f.path));

export const localTotal = (scan: CloudScan | null): number => (scan?.stats ?? []).reduce((s, p) => s + p.localBytes, 0);

export function freeLabel(files: LocalFile[]): string {
  const n = files.length;
  const size = formatBytes(files.reduce((s, f) => s + f.allocated, 0));
  return tr(`Libérer ${size} (${formatCount(n)} fichier${n > 1 ? 's' : ''})`, `Free ${size} (${formatCount(n)} file${n !== 1 ? 's' : ''})`);
}

// Items neither freed nor requested.
export const skippedCount = (r: CloudFreeReport): number =>
  r.report.items.length - r.report.freed - r.report.requested;

// Select all: checked when every shown file is, indeterminate when some are.
export function allState(shown: LocalFile[], checked: Set<string>): 'all' | 'some' | 'none' {
  const n = shown.filter((f) => checked.has(f.path)).length;
  if (n === 0) return 'none';
  return n === shown.length ? 'all' : 'some';
}
