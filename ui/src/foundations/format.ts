// Number, size, date and cost texts in the page's locale.
import { localeTag, plural, tr, uiLanguage } from './language';

// Building an Intl formatter costs far more than using one, and a listing
// formats thousands of values: one formatter per locale and kind, kept.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();
function formatter<T extends Intl.NumberFormat | Intl.DateTimeFormat>(kind: string, make: (locale: string) => T): T {
  const key = `${localeTag()}|${kind}`;
  let f = formatters.get(key);
  if (!f) {
    f = make(localeTag());
    formatters.set(key, f);
  }
  return f as T;
}

const number = (value: number, maxDecimals: number): string =>
  formatter(`n${maxDecimals}`, (l) => new Intl.NumberFormat(l, { maximumFractionDigits: maxDecimals })).format(value);

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '—';
  const units =
    uiLanguage === 'en'
      ? ['bytes', 'KiB', 'MiB', 'GiB', 'TiB']
      : ['octets', 'Kio', 'Mio', 'Gio', 'Tio'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // A count of bytes takes its noun by the language's plural rule.
  const name = unit === 0 ? plural(bytes, 'octet', 'octets', 'byte', 'bytes') : units[unit];
  return `${number(value, unit === 0 ? 0 : 1)} ${name}`;
}

// In GiB with at most one decimal; a size too small to show there is written
// in its own unit, so that a size that is not zero never reads 0.
export function formatGiB(bytes: number): string {
  const gib = bytes / 1073741824;
  if (bytes > 0 && gib < 0.05) return formatBytes(bytes);
  return `${number(gib, 1)} ${tr('Gio', 'GiB')}`;
}

export const formatCount = (n: number | null | undefined): string =>
  n === null || n === undefined ? '—' : number(n, 20);

// A count and its noun, which follows the language's plural rule: French
// takes the singular for 0 and 1, English for 1 alone.
export const formatCountOf = (n: number, fr1: string, frN: string, en1: string, enN: string): string =>
  `${formatCount(n)} ${plural(n, fr1, frN, en1, enN)}`;

// Every date of the page is written one way: day, month and the full year in
// the locale's order; a time, when there is one, follows it.
const DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' };

export function formatDate(unixSeconds: number | null | undefined): string {
  if (!unixSeconds) return tr('Inconnue', 'Unknown');
  return formatter('date', (l) => new Intl.DateTimeFormat(l, DATE)).format(new Date(unixSeconds * 1000));
}

export function formatDateTime(unixSeconds: number | null | undefined): string {
  if (!unixSeconds) return tr('Inconnue', 'Unknown');
  const hour = uiLanguage === 'en' ? 'numeric' : '2-digit';
  return formatter('datetime', (l) => new Intl.DateTimeFormat(l, { ...DATE, hour, minute: '2-digit' })).format(
    new Date(unixSeconds * 1000),
  );
}

export function formatCost(dollars: number): string {
  if (dollars < 0.01) return tr('< 0,01 $', '< $0.01');
  const amount = number(dollars, 3);
  return tr(`≈ ${amount} $`, `≈ $${amount}`);
}
