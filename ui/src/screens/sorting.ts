// The order of file rows, shared by the screens that list files: the sort
// keys, their comparators and what a click on a column head does.
import type { Entry } from '../foundations/items';
import { compareNames } from '../foundations/order';

export type SortKey = 'size' | 'name' | 'date' | 'type';
export interface Sort {
  key: SortKey;
  ascending: boolean;
}

type Compare = (a: Entry, b: Entry) => number;

const byName: Compare = (a, b) => compareNames(a.name, b.name);

function comparator(key: SortKey): Compare {
  switch (key) {
    case 'size':
      return (a, b) => (a.allocated ?? -1) - (b.allocated ?? -1);
    case 'name':
      return byName;
    case 'date':
      return (a, b) => (a.modifiedUnix ?? 0) - (b.modifiedUnix ?? 0);
    case 'type':
      return (a, b) => {
        if (a.kind === b.kind) return a.extension < b.extension ? -1 : a.extension > b.extension ? 1 : 0;
        if (a.kind === 'dir') return -1;
        if (b.kind === 'dir') return 1;
        return 0;
      };
  }
}

export function sortEntries(entries: Entry[], sort: Sort): Entry[] {
  const compare = comparator(sort.key);
  const sign = sort.ascending ? 1 : -1;
  return [...entries].sort((a, b) => sign * compare(a, b) || byName(a, b));
}

// A click on a header: the sorted one turns round, another one starts
// ascending for names and descending for the rest.
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, ascending: !current.ascending };
  return { key, ascending: key === 'name' };
}

