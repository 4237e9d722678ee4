import { Cloud, File, Folder, Link2 } from 'lucide-react';
import { RiskBadge, SizeBar } from '../../components/Basics';
import { useMainDoubleClick } from '../../components/pointer';
import { formatBytes, formatDate } from '../../foundations/format';
import { untickable, type Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { contentsText } from './rows';

export function EntryIcon({ kind }: { kind: Entry['kind'] }) {
  const Icon = kind === 'symlink' ? Link2 : kind === 'dir' ? Folder : File;
  return <Icon size={17} aria-hidden="true" />;
}

interface Props {
  entry: Entry;
  // Its place among all the rows (the head row is 0).
  index: number;
  focused: boolean;
  // The one row the Tab key reaches.
  tabStop: boolean;
  checked: boolean;
  largest: number;
  onFocus: () => void;
  onOpen: () => void;
  onToggle: () => void;
  onMenu: (x: number, y: number) => void;
}

// One row of the list view.
export function FileRow({ entry: r, index, focused, tabStop, checked, largest, onFocus, onOpen, onToggle, onMenu }: Props) {
  const locked = untickable(r);
  const press = useMainDoubleClick();
  const cls = ['file-row', focused ? 'focused' : '', checked ? 'checked' : ''].filter(Boolean).join(' ');
  return (
    <div
      className={cls}
      role="row"
      aria-rowindex={index + 2}
      aria-selected={checked}
      tabIndex={tabStop ? 0 : -1}
      data-path={r.path}
      onClick={onFocus}
      onFocus={(e) => {
        if (e.target === e.currentTarget && !focused) onFocus();
      }}
      onMouseDown={press.down}
      onDoubleClick={(e) => {
        if (press.isMain(e)) onOpen();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <span role="gridcell" className="tick">
        <input
          type="checkbox"
          tabIndex={-1}
          checked={checked}
          disabled={locked !== null}
          title={locked ?? undefined}
          aria-label={tr(`Sélectionner ${r.name}`, `Select ${r.name}`)}
          onClick={(e) => e.stopPropagation()}
          onChange={onToggle}
        />
      </span>
      <span role="gridcell" className="cell name file-name" title={r.path}>
        <EntryIcon kind={r.kind} />
        <span className="ellipsis">{r.name}</span>
        {r.cloudOnly && <Cloud size={14} className="muted-icon" aria-label={tr('Dans le cloud uniquement', 'Only in the cloud')} />}
      </span>
      <span
        role="gridcell"
        className="cell size"
        title={
          r.allocated === null
            ? tr('Non couvert par la dernière analyse', 'Not covered by the last scan')
            : tr(`Taille logique : ${formatBytes(r.logical)}`, `Logical size: ${formatBytes(r.logical)}`)
        }
      >
        <SizeBar value={r.allocated} max={largest} />
        <span>{formatBytes(r.allocated)}</span>
      </span>
      <span role="gridcell" className="cell contents">
        {contentsText(r)}
      </span>
      <span role="gridcell" className="cell date">
        {formatDate(r.modifiedUnix)}
      </span>
      <span role="gridcell" className="cell risk">
        <RiskBadge risk={r.risk} />
      </span>
    </div>
  );
}
