import { useLayoutEffect, useMemo, useRef } from 'react';
import { EmptyState } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { wholeListTick, type Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import type { Selection } from '../../selection';
import { FileRow } from './FileRow';
import { SortHead } from '../SortHead';
import { largestSize, type Sort, type SortKey } from './rows';
import { rowHeight, scrollToRow, useRowWindow, viewOf } from './windowRows';

interface Props {
  // Every filtered and sorted row; those in view are rendered.
  rows: Entry[];
  // A listing is present (none yet while the first one loads).
  listed: boolean;
  // The folder listed: another one starts at the top of the list.
  folder?: string;
  loading: boolean;
  // Only the first rows of the folder are here yet.
  partial: boolean;
  sort: Sort;
  onSort: (sort: Sort) => void;
  focus: string | null;
  // Raised when the keyboard moved the focus: the focused row then takes the
  // keyboard focus, brought into view first.
  focusMoves: number;
  selection: Pick<Selection, 'has' | 'addMany' | 'removeMany' | 'toggle'>;
  onFocus: (path: string) => void;
  onOpen: (entry: Entry) => void;
  onMenu: (entry: Entry, x: number, y: number) => void;
}

const ariaSort = (sort: Sort, key: SortKey) => (sort.key !== key ? undefined : sort.ascending ? 'ascending' : 'descending');

// The list view, a grid: the column heads (the sorted one marked) with the
// "Select all" box, and the rows in view between two spacers. One row at a
// time is in the Tab order: the focused one, else the first.
export function FileList(props: Props) {
  const { rows, listed, folder, loading, partial, sort, onSort, focus, focusMoves, selection, onFocus, onOpen, onMenu } = props;
  const body = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const { window: win, update } = useRowWindow(body, scroller, rows.length);
  const largest = useMemo(() => largestSize(rows), [rows]);
  const tick = wholeListTick(rows, selection.has);
  const focusAt = focus === null ? -1 : rows.findIndex((r) => r.path === focus);
  const stop = focusAt >= 0 ? focusAt : 0;

  const shownFolder = useRef(folder);
  useLayoutEffect(() => {
    if (shownFolder.current === folder || !scroller.current) return;
    shownFolder.current = folder;
    scroller.current.scrollTop = 0;
    update();
  }, [folder, update]);

  // A keyboard move: bring the row into view, then give it the focus once
  // it is rendered.
  const pending = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (focusMoves === 0 || focusAt < 0 || !body.current || !scroller.current) return;
    const view = viewOf(scroller.current);
    const by = scrollToRow(focusAt, body.current.getBoundingClientRect().top - view.top, view.height);
    if (by !== 0) scroller.current.scrollTop += by;
    pending.current = rows[focusAt].path;
    update();
    // Only a new move asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusMoves]);
  // The list held the keyboard focus and its row went (cleaned, or the
  // folder changed): the focus stays in the list, on its Tab stop. So it
  // does when the grid itself is given the focus (the focus keeper gives it
  // there when the row that had it went, which the list may not have seen:
  // a focus given back while the page changes, by a dialog that closes,
  // reaches no handler), and the keys go on from there; the view stays
  // where it is. A press of the pointer on the grid's own ground leaves the
  // focus there.
  const held = useRef(false);
  const pressed = useRef(false);
  const toStop = () => body.current?.querySelector<HTMLElement>('.file-row[tabindex="0"]')?.focus({ preventScroll: true });
  useLayoutEffect(() => {
    if (!held.current || !body.current || (document.activeElement !== document.body && document.activeElement !== null)) return;
    toStop();
  });
  useLayoutEffect(() => {
    if (pending.current === null || !body.current) return;
    const want = pending.current;
    const el = [...body.current.querySelectorAll<HTMLElement>('[data-path]')].find((r) => r.dataset.path === want);
    if (!el) return;
    pending.current = null;
    el.focus({ preventScroll: true });
  });

  const head = (key: SortKey | null, label: string) =>
    key === null ? (
      <span className="th" role="columnheader">
        {label}
      </span>
    ) : (
      <span role="columnheader" aria-sort={ariaSort(sort, key)}>
        <SortHead sortKey={key} label={label} sort={sort} onSort={onSort} />
      </span>
    );
  const shown = rows.slice(win.start, win.end);
  return (
    <div
      className="file-table"
      // Its rows come and go as it scrolls: the grid keeps the focus itself
      // (see foundations/focus).
      data-focus-own
      tabIndex={-1}
      role="grid"
      aria-label={tr('Contenu du dossier', 'Folder contents')}
      aria-rowcount={rows.length + 1}
      aria-busy={partial || undefined}
      onFocus={(e) => {
        held.current = true;
        if (e.target === e.currentTarget && !pressed.current) toStop();
      }}
      onPointerDown={() => {
        // The focus a press gives comes within the same event.
        pressed.current = true;
        setTimeout(() => (pressed.current = false), 0);
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) held.current = false;
      }}
    >
      <div className="file-row head" role="row" aria-rowindex={1}>
        <span role="columnheader">
          <input
            type="checkbox"
            aria-label={tr('Tout sélectionner', 'Select all')}
            checked={tick.all}
            disabled={partial || tick.disabled}
            ref={(el) => {
              if (el) el.indeterminate = tick.mixed;
            }}
            onChange={() => (tick.all ? selection.removeMany(tick.rows.map((r) => r.path)) : selection.addMany(tick.rows))}
          />
        </span>
        {head('name', tr('Nom', 'Name'))}
        {head('size', tr('Taille', 'Size'))}
        {head(null, tr('Contenu', 'Contents'))}
        {head('date', tr('Modifié', 'Modified'))}
        {head('type', tr('Risque', 'Risk'))}
      </div>
      {loading && !listed && <Spinner text={tr('Lecture du dossier…', 'Reading the folder…')} />}
      <div ref={scroller} className="file-scroll">
        <div ref={body} role="rowgroup" className="file-rows" style={{ height: rows.length * rowHeight }}>
          <div style={{ height: win.start * rowHeight }} aria-hidden="true" />
          {shown.map((r, i) => (
            <FileRow
              key={r.path}
              entry={r}
              index={win.start + i}
              focused={r.path === focus}
              tabStop={win.start + i === stop}
              checked={selection.has(r.path)}
              largest={largest}
              onFocus={() => onFocus(r.path)}
              onOpen={() => onOpen(r)}
              onToggle={() => selection.toggle(r)}
              onMenu={(x, y) => onMenu(r, x, y)}
            />
          ))}
        </div>
      </div>
      {listed && rows.length === 0 && (
        <EmptyState>{tr('Aucun élément ne correspond aux filtres.', 'No item matches the filters.')}</EmptyState>
      )}
    </div>
  );
}
