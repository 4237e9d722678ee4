// The one order of names on the page: natural for the page's language, so
// that "notes-2" comes before "notes-10" and case and accents do not split
// what reads alike; names that still compare equal keep a fixed order.
import { localeTag } from './language';

const collators = new Map<string, Intl.Collator>();

function collator(): Intl.Collator {
  const tag = localeTag();
  let c = collators.get(tag);
  if (!c) {
    c = new Intl.Collator(tag, { numeric: true, sensitivity: 'base' });
    collators.set(tag, c);
  }
  return c;
}

export function compareNames(a: string, b: string): number {
  return collator().compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}
