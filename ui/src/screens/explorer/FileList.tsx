import { EmptyState } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { formatCount, formatCountOf } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import type { Selection } from '../../selection';
import { FileRow } from './FileRow';
import { SortHead } from '../SortHead';
import { explorerPageSize, largestSize, type Sort, type SortKey } from './rows';

interface Props {
  // Every filtered and sorted row; the first `shown` are rendered.
  rows: Entry[];
  shown: number;
  showMore: () => void;
  // A listing is present (none yet while the first one loads).
  listed: boolean;
  loading: boolean;
  sort: Sort;
  onSort: (sort: Sort) => void;
  focus: string | null;
  selection: Pick<Selection, 'has' | 'add' | 'remove' | 'toggle'>;
  onFocus: (path: string) => void;
  onOpen: (entry: Entry) => void;
  onMenu: (entry: Entry, x: number, y: number) => void;
}

// The list view: sortable headers with the "Select all" box, a page of rows
// and the button that renders the next page.
export function FileList(props: Props) {
  const { rows, shown, showMore, listed, loading, sort, onSort, focus, selection, onFocus, onOpen, onMenu } = props;
  const rendered = rows.slice(0, shown);
  const largest = largestSize(rows);
  const allRenderedIn = rendered.length > 0 && rendered.every((r) => selection.has(r.path));
  const left = rows.length - shown;
  const header = (key: SortKey | null, label: string) => {
    if (key === null) return <span className="th">{label}</span>;
    return <SortHead sortKey={key} label={label} sort={sort} onSort={onSort} />;
  };
  return (
    <div className="file-table" role="grid">
      <div className="file-row head" role="row">
        <input
          type="checkbox"
          aria-label={tr('Tout sélectionner', 'Select all')}
          checked={allRenderedIn}
          onChange={() =>
            allRenderedIn ? rendered.forEach((r) => selection.remove(r.path)) : rendered.forEach((r) => selection.add(r))
          }
        />
        {header('name', tr('Nom', 'Name'))}
        {header('size', tr('Taille', 'Size'))}
        {header(null, tr('Contenu', 'Contents'))}
        {header('date', tr('Modifié', 'Modified'))}
        {header('type', tr('Risque', 'Risk'))}
      </div>
      {loading && !listed && <Spinner text={tr('Lecture du dossier…', 'Reading the folder…')} />}
      {rendered.map((r) => (
        <FileRow
          key={r.path}
          entry={r}
          focused={r.path === focus}
          checked={selection.has(r.path)}
          largest={largest}
          onFocus={() => onFocus(r.path)}
          onOpen={() => onOpen(r)}
          onToggle={() => selection.toggle(r)}
          onMenu={(x, y) => onMenu(r, x, y)}
        />
      ))}
      {listed && rows.length === 0 && (
        <EmptyState>{tr('Aucun élément ne correspond aux filtres.', 'No item matches the filters.')}</EmptyState>
      )}
      {left > 0 && (
        <button type="button" className="text-btn more" onClick={showMore}>
          {tr(
            `Afficher ${formatCountOf(Math.min(explorerPageSize, left), 'élément', 'éléments', 'item', 'items')} de plus (${formatCount(left)} ${plural(left, 'restant', 'restants', '', '')})`,
            `Show ${formatCount(Math.min(explorerPageSize, left))} more ${plural(Math.min(explorerPageSize, left), '', '', 'item', 'items')} (${formatCount(left)} left)`,
          )}
        </button>
      )}
    </div>
  );
}
