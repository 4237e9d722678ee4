// The one order of names on the page: natural for the page's language, so
// that "notes-2" comes before "notes-10" and case and accents do not split
// what reads alike; names that still compare equal keep a fixed order.
//
// The language's collator decides. A folder of 20,000 files sorts its rows
// with some 300,000 comparisons, far too many for the collator alone: names
// written in printable ASCII (most file names) are compared here in the
// collator's own order, which for these characters is the same in French
// and English; any other name goes to the collator.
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

// The collator's order of the printable ASCII characters that are neither
// digits nor letters: all of them before the digits, the digits (compared as
// numbers) before the letters, a letter equal to its capital.
const SYMBOLS = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$';
const DIGITS = SYMBOLS.length;
const weight = new Int16Array(128).fill(-1);
for (let i = 0; i < SYMBOLS.length; i += 1) weight[SYMBOLS.charCodeAt(i)] = i;
for (let c = 97; c <= 122; c += 1) {
  weight[c] = DIGITS + 1 + (c - 97);
  weight[c - 32] = weight[c];
}

const isDigit = (c: number) => c >= 48 && c <= 57;
// Outside printable ASCII (a name's end counts as inside).
const foreign = (c: number) => c < 32 || c > 126;
const ASK = 2;

// -1, 0 or 1 as the collator would answer, read up to the first difference;
// ASK when a character before it is not printable ASCII.
function compareAscii(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (foreign(ca) || foreign(cb)) return ASK;
    if (isDigit(ca) && isDigit(cb)) {
      // Two numbers: without their leading zeros, the longer is larger, then
      // digit by digit. A number that runs on into other characters is the
      // collator's to read.
      while (i < a.length && a.charCodeAt(i) === 48) i += 1;
      while (j < b.length && b.charCodeAt(j) === 48) j += 1;
      let ea = i;
      let eb = j;
      while (ea < a.length && isDigit(a.charCodeAt(ea))) ea += 1;
      while (eb < b.length && isDigit(b.charCodeAt(eb))) eb += 1;
      if ((ea < a.length && foreign(a.charCodeAt(ea))) || (eb < b.length && foreign(b.charCodeAt(eb)))) return ASK;
      if (ea - i !== eb - j) return ea - i < eb - j ? -1 : 1;
      for (; i < ea; i += 1, j += 1) {
        const d = a.charCodeAt(i) - b.charCodeAt(j);
        if (d !== 0) return d < 0 ? -1 : 1;
      }
      continue;
    }
    const wa = isDigit(ca) ? DIGITS : weight[ca];
    const wb = isDigit(cb) ? DIGITS : weight[cb];
    if (wa !== wb) return wa < wb ? -1 : 1;
    i += 1;
    j += 1;
  }
  // One name is a start of the other: what follows must be read as well.
  for (let k = i; k < a.length; k += 1) if (foreign(a.charCodeAt(k))) return ASK;
  for (let k = j; k < b.length; k += 1) if (foreign(b.charCodeAt(k))) return ASK;
  if (i < a.length) return 1;
  if (j < b.length) return -1;
  return 0;
}

export function compareNames(a: string, b: string): number {
  let natural = compareAscii(a, b);
  if (natural === ASK) natural = collator().compare(a, b);
  return natural || (a < b ? -1 : a > b ? 1 : 0);
}
