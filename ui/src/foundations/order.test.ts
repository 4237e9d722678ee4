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
  ])('in %s sorts %j as %j', (language, names, want) => {
    setUiLanguage(language as 'fr' | 'en');
    expect(sorted(names)).toEqual(want);
  });

  it('tells two different names apart even when they read alike', () => {
    expect(compareNames('File', 'file')).not.toBe(0);
    expect(compareNames('a', 'a')).toBe(0);
  });
});
