import '../screens.css';
import { useEffect, useMemo, useState } from 'react';
import { Eye, FileWarning, FolderSearch, SquareArrowOutUpRight, Trash2 } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { quickLook, revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount, formatDate } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { parentDir, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { Alert, EmptyState, RiskBadge, RiskNote, SizeBar } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { CheckedActions, useCleanupRequest } from '../../cleanup';
import type { Cleanup, TreeScan } from '../../hooks';
import type { Selection } from '../../selection';
import { latestOnly } from '../dialogs';
import { MIB, customThreshold, groupRows, largeFileThresholds, largeFilesLimit, type Grouping } from './groups';

interface Props {
  tree: Pick<TreeScan, 'summary' | 'version'>;
  home: string;
  selection: Pick<Selection, 'has' | 'toggle'>;
  explore: (folder: string, focus: string) => void;
  goScan: () => void;
  cleanup: Cleanup;
}

export function LargeFilesScreen({ tree, home, selection, explore, goScan, cleanup }: Props) {
  const [threshold, setThreshold] = useState(100 * MIB);
  const [customText, setCustomText] = useState('');
  const [grouping, setGrouping] = useState<Grouping>('none');
  const [fileRows, setFileRows] = useState<Entry[]>([]);
  const [error, setError] = useState('');
  const requested = useCleanupRequest(cleanup, home);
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
  const groups = groupRows(fileRows, grouping);
  const applyCustom = () => {
    const value = customThreshold(customText);
    if (value !== null) setThreshold(value);
  };
  const show = (r: Entry) => explore(parentDir(r.path), r.path);

  return (
    <div className="large-screen">
      <ScreenHeader
        title={tr('Fichiers volumineux', 'Large files')}
        subtitle={tr(
          `Dans ${shortenHome(summary.root, home)} · ${formatCount(fileRows.length)} fichier(s), ${formatBytes(total)} au total.`,
          `In ${shortenHome(summary.root, home)} · ${formatCount(fileRows.length)} file(s), ${formatBytes(total)} in total.`,
        )}
      />
      {error && <Alert>{error}</Alert>}
      <CheckedActions
        checked={checked}
        label={(n) => tr(`${n} coché(s)`, `${n} selected`)}
        onRequest={(action) => requested.ask(checked, action)}
      />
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
        <label>
          {tr('Seuil personnalisé', 'Custom threshold')}
          <input
            inputMode="decimal"
            placeholder="≥ 10"
            value={customText}
            onChange={(e) => setCustomText(e.target.value)}
            onBlur={applyCustom}
            onKeyDown={(e) => {
              if (e.key === 'Enter') applyCustom();
            }}
          />
          {tr('Mio', 'MiB')}
        </label>
        <label>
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
          {fileRows.slice(0, 12).map((r) => (
            <button key={r.path} type="button" className="bar-row" title={r.path} onClick={() => show(r)}>
              <span className="bar-name">{r.name}</span>
              <SizeBar value={r.allocated} max={largest} />
              <span className="bar-size">{formatBytes(r.allocated)}</span>
            </button>
          ))}
        </section>
      )}
      {groups
        .filter((g) => g.rows.length > 0)
        .map((g) => (
          <section key={g.key ?? ''} className="panel" data-group={g.key ?? ''}>
            {g.key !== null && (
              <div className="panel-head">
                <h2>{g.key}</h2>
                <span className="muted small">
                  {tr(`${formatCount(g.rows.length)} fichier(s)`, `${formatCount(g.rows.length)} file(s)`)} · {formatBytes(g.total)}
                </span>
              </div>
            )}
            <table className="file-table">
              <thead>
                <tr>
                  <th />
                  <th>{tr('Nom', 'Name')}</th>
                  <th>{tr('Taille', 'Size')}</th>
                  <th>{tr('Modifié', 'Modified')}</th>
                  <th>{tr('Risque', 'Risk')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {g.rows.map((r) => {
                  const locked = r.risk?.level === 'protege';
                  return (
                    <tr key={r.path} className={selection.has(r.path) ? 'checked' : undefined} data-path={r.path}>
                      <td>
                        <input
                          type="checkbox"
                          checked={selection.has(r.path)}
                          disabled={locked}
                          aria-label={tr(`Sélectionner ${r.name}`, `Select ${r.name}`)}
                          onChange={() => selection.toggle(r)}
                        />
                      </td>
                      <td>
                        <strong title={r.path}>{r.name}</strong>
                        <div className="muted small">{shortenHome(parentDir(r.path), home)}</div>
                        <RiskNote risk={r.risk} />
                      </td>
                      <td>
                        <SizeBar value={r.allocated} max={largest} />
                        {formatBytes(r.allocated)}
                      </td>
                      <td>{formatDate(r.modifiedUnix)}</td>
                      <td>
                        <RiskBadge risk={r.risk} />
                      </td>
                      <td className="row-actions">
                        <button type="button" className="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} onClick={() => quickLook(r.path)}>
                          <Eye size={15} aria-hidden="true" />
                        </button>
                        <button type="button" className="icon-btn" title={tr('Afficher dans l’explorateur', 'Show in Explorer')} onClick={() => show(r)}>
                          <FolderSearch size={15} aria-hidden="true" />
                        </button>
                        <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(r.path)}>
                          <SquareArrowOutUpRight size={15} aria-hidden="true" />
                        </button>
                        <button
                          type="button"
                          className="icon-btn danger"
                          title={tr('Supprimer…', 'Delete…')}
                          disabled={locked}
                          onClick={() => requested.ask([r], 'trash')}
                        >
                          <Trash2 size={15} aria-hidden="true" />
                        </button>
                      </td>
                    </tr>
                  );
                })}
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
      {requested.dialog}
    </div>
  );
}
