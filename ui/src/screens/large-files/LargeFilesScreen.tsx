import '../screens.css';
import { useEffect, useMemo, useState } from 'react';
import { Eye, FileWarning, FolderSearch, SquareArrowOutUpRight, Trash2 } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCountOf, formatDate } from '../../foundations/format';
import { previewable, untickable, type Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { parentDir, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { Alert, EmptyState, RiskBadge, RiskNote, SizeBar } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { CheckedActions, useCleanupRequest } from '../../cleanup';
import { useShell, usePreview, type Cleanup, type TreeScan } from '../../hooks';
import type { Selection } from '../../selection';
import { latestOnly } from '../dialogs';
import { SortHead } from '../SortHead';
import type { Sort } from '../sorting';
import { MIB, customPending, customThreshold, groupRows, largeFileThresholds, largeFilesLimit, sortGroups, type Grouping } from './groups';

interface Props {
  tree: Pick<TreeScan, 'summary' | 'version'>;
  selection: Pick<Selection, 'has' | 'toggle'>;
  explore: (folder: string, focus: string) => void;
  goScan: () => void;
  cleanup: Cleanup;
}

// The native side answers the largest first: that is the first order.
const bySize: Sort = { key: 'size', ascending: false };

export function LargeFilesScreen({ tree, selection, explore, goScan, cleanup }: Props) {
  const { home } = useShell();
  const [threshold, setThreshold] = useState(100 * MIB);
  const [customText, setCustomText] = useState('');
  const [grouping, setGrouping] = useState<Grouping>('none');
  const [sort, setSort] = useState<Sort>(bySize);
  const [fileRows, setFileRows] = useState<Entry[]>([]);
  const [error, setError] = useState('');
  const requested = useCleanupRequest(cleanup);
  const preview = usePreview();
  const fresh = useMemo(latestOnly, []);
  const summary = tree.summary;

  useEffect(() => {
    if (!summary || !insideAppWindow()) return;
    const current = fresh();
    api.largeFiles(threshold, largeFilesLimit).then(
      (rows) => {
        if (!current()) return;
        setFileRows(rows);
        setError('');
      },
      (e) => current() && setError(String(e)),
    );
  }, [threshold, summary, tree.version, fresh]);

  if (!summary) {
    return (
      <>
        <ScreenHeader
          title={tr('Fichiers volumineux', 'Large files')}
          subtitle={tr('Repérez les fichiers qui occupent le plus d’espace.', 'Find the files that take up the most space.')}
        />
        <EmptyState
          icon={<FileWarning size={28} aria-hidden="true" />}
          action={
            <button type="button" className="primary" onClick={goScan}>
              {tr('Analyser un emplacement', 'Scan a location')}
            </button>
          }
        >
          {tr('Aucune analyse disponible pour le moment.', 'No scan available yet.')}
        </EmptyState>
      </>
    );
  }

  const largest = fileRows[0]?.allocated ?? 0;
  const total = fileRows.reduce((s, r) => s + (r.allocated ?? 0), 0);
  const checked = fileRows.filter((r) => selection.has(r.path));
  const groups = sortGroups(groupRows(fileRows, grouping), sort);
  const applyCustom = () => {
    const value = customThreshold(customText);
    if (value !== null) setThreshold(value);
  };
  const show = (r: Entry) => explore(parentDir(r.path), r.path);
  const files = formatCountOf(fileRows.length, 'fichier', 'fichiers', 'file', 'files');

  return (
    <div className="large-screen">
      <ScreenHeader
        title={tr('Fichiers volumineux', 'Large files')}
        subtitle={tr(
          `Dans ${shortenHome(summary.root, home)} · ${files}, ${formatBytes(total)} au total.`,
          `In ${shortenHome(summary.root, home)} · ${files}, ${formatBytes(total)} in total.`,
        )}
      />
      {error && <Alert>{error}</Alert>}
      {preview.notice && (
        <div data-testid="preview-notice">
          <Alert kind="warning">{preview.notice}</Alert>
        </div>
      )}
      <div className="toolbar">
        {largeFileThresholds().map((t) => (
          <button
            key={t.value}
            type="button"
            className={threshold === t.value ? 'secondary small-btn selected' : 'secondary small-btn'}
            aria-pressed={threshold === t.value}
            onClick={() => setThreshold(t.value)}
          >
            {`> ${t.label}`}
          </button>
        ))}
        <label className="field custom-threshold">
          {tr('Seuil personnalisé', 'Custom threshold')}
          <input
            inputMode="decimal"
            placeholder="≥ 10"
            value={customText}
            onChange={(e) => setCustomText(e.target.value)}
            onBlur={applyCustom}
            aria-describedby="custom-threshold-hint"
            onKeyDown={(e) => {
              if (e.key === 'Enter') applyCustom();
            }}
          />
          {tr('Mio', 'MiB')}
        </label>
        {/* A threshold typed but not yet in force says how it applies. */}
        <span id="custom-threshold-hint" className="muted small" role="status">
          {customPending(customText, threshold) ? tr('Entrée pour appliquer', 'Enter to apply') : ''}
        </span>
        <label className="field">
          {tr('Regrouper', 'Group')}
          <select value={grouping} onChange={(e) => setGrouping(e.target.value as Grouping)}>
            <option value="none">{tr('Sans regroupement', 'No grouping')}</option>
            <option value="extension">{tr('Par extension', 'By extension')}</option>
            <option value="category">{tr('Par catégorie', 'By category')}</option>
            <option value="folder">{tr('Par dossier', 'By folder')}</option>
          </select>
        </label>
      </div>
      {fileRows.length > 0 && (
        <section className="panel">
          <div className="panel-head">
            <h2>{tr('Les plus gros fichiers', 'The largest files')}</h2>
            <span className="muted small">{tr('Espace réellement occupé sur le disque', 'Space actually used on disk')}</span>
          </div>
          <div className="bar-list">
            {fileRows.slice(0, 12).map((r) => (
              <button key={r.path} type="button" className="bar-row" title={r.path} onClick={() => show(r)}>
                <span className="bar-name">{r.name}</span>
                <SizeBar value={r.allocated} max={largest} />
                <span className="bar-size">{formatBytes(r.allocated)}</span>
              </button>
            ))}
          </div>
        </section>
      )}
      {groups
        .filter((g) => g.rows.length > 0)
        .map((g) => (
          <section key={g.key ?? ''} className="panel" data-group={g.key ?? ''}>
            {g.key !== null && (
              <div className="panel-head">
                <h2 className="ellipsis" title={g.key}>
                  {g.key}
                </h2>
                <span className="muted small nowrap">
                  {formatCountOf(g.rows.length, 'fichier', 'fichiers', 'file', 'files')} · {formatBytes(g.total)}
                </span>
              </div>
            )}
            <table className="file-table large">
              <colgroup>
                <col className="tick" />
                <col className="name" />
                <col className="size" />
                <col className="date" />
                <col className="risk" />
                <col className="actions" />
              </colgroup>
              <thead>
                <tr className="head">
                  <th>
                    <span className="visually-hidden">{tr('Cocher', 'Select')}</span>
                  </th>
                  <th>
                    <SortHead sortKey="name" label={tr('Nom', 'Name')} sort={sort} onSort={setSort} />
                  </th>
                  <th>
                    <SortHead sortKey="size" label={tr('Taille', 'Size')} sort={sort} onSort={setSort} />
                  </th>
                  <th>
                    <SortHead sortKey="date" label={tr('Modifié', 'Modified')} sort={sort} onSort={setSort} />
                  </th>
                  <th>{tr('Risque', 'Risk')}</th>
                  <th>
                    <span className="visually-hidden">{tr('Actions', 'Actions')}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {g.rows.map((r) => (
                  <LargeFileRow
                    key={r.path}
                    row={r}
                    largest={largest}
                    checked={selection.has(r.path)}
                    onToggle={() => selection.toggle(r)}
                    onPreview={() => preview.open(r.path)}
                    onShow={() => show(r)}
                    onDelete={() => requested.ask([r], 'trash')}
                  />
                ))}
              </tbody>
            </table>
          </section>
        ))}
      {fileRows.length === 0 && !error && <EmptyState>{tr('Aucun fichier au-dessus de ce seuil.', 'No files above this threshold.')}</EmptyState>}
      {fileRows.length >= largeFilesLimit && (
        <p className="muted small">
          {tr(`Seuls les ${largeFilesLimit} plus gros fichiers sont affichés.`, `Only the ${largeFilesLimit} largest files are shown.`)}
        </p>
      )}
      <CheckedActions
        checked={checked}
        label={(n, count) => plural(count, `${n} coché`, `${n} cochés`, `${n} selected`, `${n} selected`)}
        onRequest={(action) => requested.ask(checked, action)}
      />
      {requested.dialog}
    </div>
  );
}

interface RowProps {
  row: Entry;
  largest: number;
  checked: boolean;
  onToggle: () => void;
  onPreview: () => void;
  onShow: () => void;
  onDelete: () => void;
}

function LargeFileRow({ row: r, largest, checked, onToggle, onPreview, onShow, onDelete }: RowProps) {
  const { home } = useShell();
  const locked = untickable(r);
  return (
    <tr className={checked ? 'checked' : undefined} data-path={r.path}>
      <td>
        <input
          type="checkbox"
          checked={checked}
          disabled={locked !== null}
          title={locked ?? undefined}
          aria-label={tr(`Sélectionner ${r.name}`, `Select ${r.name}`)}
          onChange={onToggle}
        />
      </td>
      <td className="file-name stacked">
        <strong className="ellipsis" title={r.path}>
          {r.name}
        </strong>
        <span className="ellipsis muted small" title={parentDir(r.path)}>
          {shortenHome(parentDir(r.path), home)}
        </span>
        <RiskNote risk={r.risk} />
      </td>
      <td>
        <span className="file-size">
          <SizeBar value={r.allocated} max={largest} />
          <span>{formatBytes(r.allocated)}</span>
        </span>
      </td>
      <td className="date">{formatDate(r.modifiedUnix)}</td>
      <td>
        <RiskBadge risk={r.risk} />
      </td>
      <td className="row-actions">
        {previewable(r) && (
          <button type="button" className="icon-btn" data-action="preview" title={tr('Aperçu rapide', 'Quick Look')} onClick={onPreview}>
            <Eye size={15} aria-hidden="true" />
          </button>
        )}
        <button type="button" className="icon-btn" title={tr('Afficher dans l’explorateur', 'Show in Explorer')} onClick={onShow}>
          <FolderSearch size={15} aria-hidden="true" />
        </button>
        <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(r.path)}>
          <SquareArrowOutUpRight size={15} aria-hidden="true" />
        </button>
        <button type="button" className="icon-btn danger" title={tr('Supprimer…', 'Delete…')} disabled={locked !== null} onClick={onDelete}>
          <Trash2 size={15} aria-hidden="true" />
        </button>
      </td>
    </tr>
  );
}
