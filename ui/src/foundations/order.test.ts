import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from './language';
import { compareNames } from './order';

afterEach(() => setUiLanguage('fr'));

const sorted = (names: string[]) => [...names].sort(compareNames);

describe('the order of names', () => {
  it.each([
    ['fr', ['notes-10', 'notes-2', 'notes-1'], ['notes-1', 'notes-2', 'notes-10']],
    ['en', ['v1.10.txt', 'v1.9.txt', 'v1.2.txt'], ['v1.2.txt', 'v1.9.txt', 'v1.10.txt']],
    ['fr', ['Zoé', 'élan', 'Eau', 'abc'], ['abc', 'Eau', 'élan', 'Zoé']],
    ['en', ['file', 'File', 'FILE'], ['FILE', 'File', 'file']],
    ['fr', ['img 007', 'img 7', 'img 10'], ['img 007', 'img 7', 'img 10']],
    ['fr', ['été-2', 'Été-10', 'ete-1'], ['ete-1', 'été-2', 'Été-10']],
    // A name that is the start of another comes first, whatever the case.
    ['en', ['File copy', 'file', 'Ab', 'a'], ['a', 'Ab', 'file', 'File copy']],
    ['fr', ['x010b', 'x10', 'x10a'], ['x10', 'x10a', 'x010b']],
  ])('in %s sorts %j as %j', (language, names, want) => {
    setUiLanguage(language as 'fr' | 'en');
    expect(sorted(names)).toEqual(want);
  });

  it.each(['fr', 'en'] as const)('answers as the %s collator does, ASCII or not', (language) => {
    setUiLanguage(language);
    const collator = new Intl.Collator(language === 'fr' ? 'fr-FR' : 'en-US', { numeric: true, sensitivity: 'base' });
    // Names drawn from digits (leading zeros too), letters of both cases,
    // every printable symbol and a few others (accents, a combining accent,
    // digits of other scripts), by a fixed sequence.
    const alphabet = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$00012789aAbBzZeEéÉ\u0301²٣\t';
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const name = () => Array.from({ length: 1 + (next() % 6) }, () => alphabet[next() % alphabet.length]).join('');
    for (let n = 0; n < 6000; n += 1) {
      const [a, b] = [name(), name()];
      const want = Math.sign(collator.compare(a, b)) || Math.sign(a < b ? -1 : a > b ? 1 : 0);
      expect([a, b, Math.sign(compareNames(a, b))]).toEqual([a, b, want]);
    }
  });

  it('tells two different names apart even when they read alike', () => {
    expect(compareNames('File', 'file')).not.toBe(0);
    expect(compareNames('a', 'a')).toBe(0);
  });
});
