import { formatCountOf, formatDateTime, formatGiB } from '../../foundations/format';
import { shortenHome } from '../../foundations/paths';
import type { DiskSample, DiskSpace, Rebuildable } from '../../foundations/records';

export const DAY = 86400;
export const GIB = 1024 ** 3;

// Share of the disk in use, a whole number 0..100.
export function usedPercent(disk: DiskSpace | null | undefined): number {
  if (!disk || disk.totalBytes === 0) return 0;
  return Math.min(100, Math.round((100 * disk.usedBytes) / disk.totalBytes));
}

// The three kinds of rebuildable folders that take the most, "kind size"
// joined by " · "; equal sums keep the order the kinds first appear in.
// "{n} images Docker sans conteneur", the noun by the number.
export const unreferencedImagesText = (n: number): string =>
  formatCountOf(n, 'image Docker sans conteneur', 'images Docker sans conteneur', 'Docker image without a container', 'Docker images without a container');

export function topKinds(items: Rebuildable[]): string {
  const sums = new Map<string, number>();
  for (const r of items) sums.set(r.kind, (sums.get(r.kind) ?? 0) + r.bytes);
  return [...sums.entries()]
    .map(([kind, bytes], i) => ({ kind, bytes, i }))
    .sort((a, b) => b.bytes - a.bytes || a.i - b.i)
    .slice(0, 3)
    .map((k) => `${k.kind} ${formatGiB(k.bytes)}`)
    .join(' · ');
}

// A grid step for a range of bytes: 1, 2, 2.5, 5 or 10 times a power of ten
// GiB, at least a quarter of the range.
export function axisStep(range: number): number {
  let a = range / 4 / GIB;
  if (a === 0) a = 1;
  const c = 10 ** Math.floor(Math.log10(a));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * c).find((s) => s >= a) ?? 10 * c;
  return step * GIB;
}

const pt = (x: number, y: number) => `${x.toFixed(1)},${y.toFixed(1)}`;

// The SVG path of a curve through the points that never overshoots them
// (monotone cubic with the Fritsch–Carlson limit).
export function monotonePath(points: Array<[number, number]>): string {
  const n = points.length;
  if (n === 0) return '';
  if (n < 3) return points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${pt(x, y)}`).join(' ');
  const s: number[] = [];
  for (let i = 0; i < n - 1; i++)
    s.push((points[i + 1][1] - points[i][1]) / Math.max(0.000001, points[i + 1][0] - points[i][0]));
  const t: number[] = new Array(n).fill(0);
  t[0] = s[0];
  t[n - 1] = s[n - 2];
  for (let i = 1; i < n - 1; i++) t[i] = s[i - 1] * s[i] <= 0 ? 0 : (s[i - 1] + s[i]) / 2;
  for (let i = 0; i < n - 1; i++) {
    if (s[i] === 0) {
      t[i] = 0;
      t[i + 1] = 0;
      continue;
    }
    const alpha = t[i] / s[i];
    const beta = t[i + 1] / s[i];
    const h = alpha * alpha + beta * beta;
    if (h > 9) {
      const tau = 3 / Math.sqrt(h);
      t[i] = tau * alpha * s[i];
      t[i + 1] = tau * beta * s[i];
    }
  }
  let d = `M${pt(points[0][0], points[0][1])}`;
  for (let i = 0; i < n - 1; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[i + 1];
    const h = (x1 - x0) / 3;
    d += ` C${pt(x0 + h, y0 + t[i] * h)} ${pt(x1 - h, y1 - t[i + 1] * h)} ${pt(x1, y1)}`;
  }
  return d;
}

export interface ChartModel {
  last: DiskSample;
  shown: DiskSample[];
  reference: DiskSample;
  delta: number;
  thisWeek: boolean;
  percent: number;
  x0: number;
  x1: number;
  low: number;
  high: number;
  step: number;
}

// What the chart draws for a period ending now; null under two samples.
export function chartModel(samples: DiskSample[], periodDays: number, now: number): ChartModel | null {
  if (samples.length < 2) return null;
  const last = samples[samples.length - 1];
  const from = now - periodDays * DAY;
  const firstRecent = samples.findIndex((s) => s.dateUnix >= from);
  const shown = firstRecent < 0 ? [last] : samples.slice(Math.max(0, firstRecent - 1));
  let reference = samples[0];
  for (const s of samples) if (s.dateUnix <= now - 7 * DAY) reference = s;
  const delta = last.used - reference.used;
  const thisWeek = reference.dateUnix <= now - 6 * DAY;
  const percent = last.total === 0 ? 0 : Math.round((last.used * 100) / last.total);
  const x0 = Math.max(from, shown[0].dateUnix);
  const x1 = Math.max(x0 + 3600, last.dateUnix);
  const values = shown.map((s) => s.used);
  const min = Math.min(...values);
  const max = Math.max(...values);
  const step = axisStep(Math.max(max - min, 8 * GIB));
  const low = Math.max(0, Math.floor((min - step / 2) / step) * step);
  const high = Math.ceil((max + step / 2) / step) * step;
  return { last, shown, reference, delta, thisWeek, percent, x0, x1, low, high, step };
}

// Days between the local midnights of `now` and of `unix`.
export function daysAgo(unix: number, now: number): number {
  const midnight = (t: number) => {
    const d = new Date(t * 1000);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  return Math.round((midnight(now) - midnight(unix)) / (DAY * 1000));
}

// The vertical grid lines: local midnights every k days within the range.
export function dayLines(x0: number, x1: number, width: number): number[] {
  const days = Math.max(1, (x1 - x0) / DAY);
  const k = Math.max(1, Math.ceil(days / Math.max(1, Math.floor((width - 80) / 90))));
  const start = new Date(x0 * 1000);
  start.setHours(0, 0, 0, 0);
  const lines: number[] = [];
  const d = new Date(start);
  d.setDate(d.getDate() + 1);
  while (d.getTime() / 1000 <= x1) {
    lines.push(d.getTime() / 1000);
    d.setDate(d.getDate() + k);
  }
  return lines.length ? lines : [x0];
}

// The file to open for a tile: a folder itself, a file's folder focused on it.
export function openTarget(
  path: string,
  kind: string | undefined,
  root: string,
): { folder: string; focus?: string } {
  if (kind === 'dir') return { folder: path };
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const folder = cut > 0 ? path.slice(0, cut) : root;
  return { folder, focus: path };
}

// The last scan's place and time: its root written as every screen writes a
// path, the home as "~".
export const lastScanLine = (root: string, finishedUnix: number, home: string): string =>
  `${shortenHome(root, home)} · ${formatDateTime(finishedUnix)}`;
