import { describe, expect, it } from 'vitest';
import type { Entry } from '../foundations/items';
import { sortEntries, type Sort } from './sorting';

const e = (name: string, allocated: number | null): Entry =>
  ({ name, path: `/h/${name}`, kind: 'file', allocated, extension: '', modifiedUnix: 0 }) as Entry;

describe('file rows', () => {
  it.each<[Sort, string[]]>([
    [{ key: 'name', ascending: true }, ['a-big', 'notes-1', 'notes-2', 'notes-10']],
    [{ key: 'name', ascending: false }, ['notes-10', 'notes-2', 'notes-1', 'a-big']],
    [{ key: 'size', ascending: false }, ['a-big', 'notes-1', 'notes-2', 'notes-10']],
    [{ key: 'size', ascending: true }, ['notes-1', 'notes-2', 'notes-10', 'a-big']],
  ])('by %o, with equal keys in natural name order', (sort, want) => {
    const rows = [e('notes-10', 5), e('a-big', 9), e('notes-2', 5), e('notes-1', 5)];
    expect(sortEntries(rows, sort).map((r) => r.name)).toEqual(want);
  });
});
