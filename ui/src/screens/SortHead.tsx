import type { Sort, SortKey } from './sorting';
import { nextSort } from './sorting';

// A sortable column head: marked and followed by an arrow when its key is the
// sort; a click turns the sort round or sorts by it.
export function SortHead({ sortKey, label, sort, onSort }: { sortKey: SortKey; label: string; sort: Sort; onSort: (sort: Sort) => void }) {
  const on = sort.key === sortKey;
  return (
    <button
      type="button"
      className={on ? 'th sorted' : 'th'}
      onClick={() => onSort(nextSort(sort, sortKey))}
    >
      {label}
      {on ? (sort.ascending ? ' ↑' : ' ↓') : ''}
    </button>
  );
}
