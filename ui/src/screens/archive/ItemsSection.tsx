import { useState } from 'react';
import { FilePlus2, FolderPlus, ListPlus, X } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCount } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { EmptyState } from '../../components/Basics';
import { messageOf } from '../../hooks/operation';
import { useShell, type Archive } from '../../hooks';
import { choosePaths } from '../dialogs';
import { totalOf } from './archive';

// The items to archive: taken from the selection or picked, each measured.
export function ItemsSection({ archive, selection, busy, onError }: {
  archive: Archive<Entry>;
  selection: { items: Entry[] };
  busy: boolean;
  onError: (message: string) => void;
}) {
  const { home } = useShell();
  const [measuring, setMeasuring] = useState(false);
  const items = archive.items;
  const total = totalOf(items);

  const addPicked = async (picked: string[]) => {
    if (picked.length === 0) return;
    setMeasuring(true);
    onError('');
    try {
      const rows = await Promise.all(picked.map((p) => api.appEntry(p)));
      archive.add(rows);
    } catch (e) {
      onError(messageOf(e));
    }
    setMeasuring(false);
  };
  const pick = async (directory: boolean) => {
    if (!insideAppWindow()) return;
    const title = directory ? tr('Dossiers à archiver', 'Folders to archive') : tr('Fichiers à archiver', 'Files to archive');
    try {
      await addPicked(await choosePaths(title, directory));
    } catch (e) {
      onError(messageOf(e));
    }
  };

  return (
    <section className="panel" data-panel="items">
      <div className="panel-head">
        <div>
          <h2>{tr('1. Éléments à archiver', '1. Items to archive')}</h2>
          <span className="muted">
            {items.length > 0
              ? `${formatCount(items.length)} ${plural(items.length, 'élément', 'éléments', 'item', 'items')} · ${formatBytes(total)}`
              : tr('Ajoutez des fichiers ou des dossiers.', 'Add files or folders.')}
          </span>
        </div>
        <div className="button-row tight">
          {selection.items.length > 0 && (
            <button type="button" className="secondary small-btn" disabled={busy} onClick={() => archive.add(selection.items)}>
              <ListPlus size={14} aria-hidden="true" />
              {tr(`Reprendre la sélection (${selection.items.length})`, `Use the selection (${selection.items.length})`)}
            </button>
          )}
          <button type="button" className="secondary small-btn" disabled={busy || measuring} onClick={() => void pick(false)}>
            <FilePlus2 size={14} aria-hidden="true" />
            {tr('Fichiers…', 'Files…')}
          </button>
          <button type="button" className="secondary small-btn" disabled={busy || measuring} onClick={() => void pick(true)}>
            <FolderPlus size={14} aria-hidden="true" />
            {tr('Dossiers…', 'Folders…')}
          </button>
        </div>
      </div>
      <div className="file-table compact-list">
      {items.map((item) => (
        <div key={item.path} className="file-row archive-item" data-path={item.path}>
          <div className="file-name stacked">
            <strong className="ellipsis" title={item.path}>
              {item.name}
            </strong>
            <span className="muted">{shortenHome(item.path, home)}</span>
          </div>
          <span className="right">{formatBytes(item.allocated)}</span>
          <button type="button" className="icon-btn" title={tr('Retirer', 'Remove')} disabled={busy} onClick={() => archive.remove(item.path)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      </div>
      {items.length === 0 && (
        <EmptyState>
          {tr(
            'Astuce : depuis Analyse › Fichiers volumineux, ajoutez des éléments à la sélection, puis reprenez-les ici.',
            'Tip: from Analysis › Large files, add items to the selection, then use them here.',
          )}
        </EmptyState>
      )}
      {measuring && <p className="muted">{tr('Mesure des éléments…', 'Measuring items…')}</p>}
    </section>
  );
}
