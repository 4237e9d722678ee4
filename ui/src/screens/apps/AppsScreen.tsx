import '../screens.css';
import './apps.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AppWindow, RefreshCw, SquareArrowOutUpRight, Trash2 } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCountOf } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { AppRecord, Leftover } from '../../foundations/records';
import { Alert, EmptyState, PathText, RiskBadge } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { useCleanupRequest } from '../../cleanup';
import { useShell, type Cleanup } from '../../hooks';
import { latestOnly } from '../dialogs';
import { appSubline, checkedAfter, ticked, toggled } from './leftovers';

interface Props {
  cleanup: Cleanup;
}

// The installed applications, and the removed ones whose data stayed, with
// what each keeps in the home folder. Only leftovers go, to the trash,
// through the dry run and the confirmation; the applications themselves are
// the software manager's to remove. A launcher does not tell the size of its
// installation: it is written "—".
export function AppsScreen({ cleanup }: Props) {
  const { home } = useShell();
  const [apps, setApps] = useState<AppRecord[] | null>(null);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState<AppRecord | null>(null);
  const [leftovers, setLeftovers] = useState<Leftover[] | null>(null);
  const [checked, setChecked] = useState<ReadonlySet<string>>(new Set());
  const requested = useCleanupRequest(cleanup);
  const freshList = useMemo(latestOnly, []);
  const freshRows = useMemo(latestOnly, []);

  const loadApps = useCallback(() => {
    if (!insideAppWindow()) return;
    const current = freshList();
    setApps(null);
    api.listApps().then(
      (rows) => current() && setApps(rows),
      (e) => current() && setError(String(e)),
    );
  }, [freshList]);
  // At first display, and after every cleanup.
  useEffect(loadApps, [loadApps, cleanup.report]);

  const select = (app: AppRecord) => {
    setSelected(app);
    setLeftovers(null);
    setChecked(new Set());
    setError('');
    const current = freshRows();
    api.appLeftovers(app).then(
      (rows) => {
        if (!current()) return;
        setLeftovers(rows);
        setChecked(checkedAfter(rows, null, new Set()));
      },
      (e) => {
        if (!current()) return;
        setLeftovers([]);
        setError(String(e));
      },
    );
  };

  // Closing the cleanup dialog forgets the chosen application.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !requested.open) {
      setSelected(null);
      setLeftovers(null);
      setChecked(new Set());
    }
    wasOpen.current = requested.open;
  }, [requested.open]);

  const chosen = leftovers ? ticked(leftovers, checked) : { items: [], bytes: 0 };
  const count = formatCountOf(chosen.items.length, 'élément', 'éléments', 'item', 'items');

  return (
    <div className="apps-screen">
      <ScreenHeader
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title="Applications"
        subtitle={tr(
          'Voyez ce que chaque application garde dans votre dossier personnel, et mettez à la Corbeille ce qu’une application retirée a laissé, sans toucher aux données protégées.',
          'See what each app keeps in your home folder, and move what a removed app left behind to the Trash, without touching protected data.',
        )}
        actions={
          <button type="button" className="secondary" onClick={loadApps}>
            <RefreshCw size={15} aria-hidden="true" />
            {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error && <Alert>{error}</Alert>}
      <div className="explorer">
        <section className="panel explorer-main" data-testid="apps-list">
          {apps === null ? (
            <div className="empty">
              {tr('Recherche des applications et mesure de leur taille…', 'Finding apps and measuring their size…')}
            </div>
          ) : apps.length === 0 ? (
            <EmptyState>{tr('Aucune application trouvée.', 'No apps found.')}</EmptyState>
          ) : (
            <div className="app-list">
              {apps.map((app) => (
                <button
                  key={app.key}
                  type="button"
                  className={selected?.key === app.key ? 'folder-row app-row focused' : 'folder-row app-row'}
                  data-key={app.key}
                  onClick={() => select(app)}
                >
                  <span className="app-icon" aria-hidden="true">
                    <AppWindow size={18} />
                  </span>
                  <span className="app-main">
                    <strong className="app-name">{app.name}</strong>
                    <span className="app-sub">{appSubline(app)}</span>
                  </span>
                  {app.running ? (
                    <span className="risk-badge attention">{tr('Ouverte', 'Open')}</span>
                  ) : !app.installed ? (
                    <span className="risk-badge cache">{tr('Retirée', 'Removed')}</span>
                  ) : (
                    <span />
                  )}
                  <span className="app-size">
                    {app.source === 'desktop' && app.allocated === 0 ? '—' : formatBytes(app.allocated)}
                  </span>
                </button>
              ))}
            </div>
          )}
        </section>
        <aside className="panel explorer-side" data-testid="app-details" aria-label={tr('Détails de l’application', 'App details')}>
          {!selected ? (
            <EmptyState>
              {tr(
                'Choisissez une application pour voir les données qu’elle garde dans votre dossier personnel.',
                'Choose an app to see the data it keeps in your home folder.',
              )}
            </EmptyState>
          ) : (
            <div className="props">
              <h2>{selected.name}</h2>
              {selected.path && (
                <div className="props-path">
                  <PathText path={selected.path} />
                </div>
              )}
              {selected.running && (
                <Alert kind="warning">
                  {tr('Application ouverte : quittez-la avant de la désinstaller.', 'The app is open: quit it before uninstalling.')}
                </Alert>
              )}
              <p className="props-reason" data-testid="app-explanation">
                {selected.installed
                  ? tr(
                      'Application installée : ses données sont montrées, pas proposées. Désinstallez-la avec votre gestionnaire de logiciels ; ce qu’elle laisse sera proposé ensuite.',
                      'Installed app: its data is shown, not proposed. Uninstall it with your software manager; what it leaves will be offered afterwards.',
                    )
                  : tr(
                      `${selected.name} n’est plus installée. Voici ce qu’elle a laissé : rien ne part sans votre confirmation.`,
                      `${selected.name} is no longer installed. Here is what it left behind: nothing goes without your confirmation.`,
                    )}
              </p>
              <div className="leftovers" data-testid="leftovers" data-loading={leftovers === null}>
                {leftovers === null ? (
                  <div className="empty">{tr('Recherche des données associées…', 'Looking for related data…')}</div>
                ) : leftovers.length === 0 ? (
                  <div className="empty">
                    {tr('Aucune donnée trouvée dans votre dossier personnel.', 'No data found in your home folder.')}
                  </div>
                ) : (
                  leftovers.map((row) => (
                    <label key={row.path} className="leftover" data-path={row.path}>
                      <input
                        type="checkbox"
                        checked={checked.has(row.path)}
                        disabled={row.risk.level === 'protege'}
                        onChange={() => setChecked((c) => toggled(c, row))}
                      />
                      <span className="leftover-main">
                        <span className="leftover-path" title={row.path}>
                          {shortenHome(row.path, home)}
                        </span>
                        <span className="leftover-note">{`${row.note} · ${formatBytes(row.allocated)}`}</span>
                      </span>
                      <RiskBadge risk={row.risk} />
                    </label>
                  ))
                )}
              </div>
              <div className="props-actions">
                {selected.path && (
                  <button type="button" className="secondary" onClick={() => revealInFileManager(selected.path)}>
                    <SquareArrowOutUpRight size={15} aria-hidden="true" />
                    {platform.reveal}
                  </button>
                )}
                {leftovers !== null && leftovers.length > 0 && (
                  <button
                    type="button"
                    className="danger-btn"
                    data-testid="leftovers-trash"
                    disabled={chosen.items.length === 0}
                    onClick={() => requested.ask(chosen.items, 'trash')}
                  >
                    <Trash2 size={15} aria-hidden="true" />
                    {tr(
                      `Mettre à la Corbeille… (${count}, ${formatBytes(chosen.bytes)})`,
                      `Move to ${platform.trash}… (${count}, ${formatBytes(chosen.bytes)})`,
                    )}
                  </button>
                )}
              </div>
            </div>
          )}
        </aside>
      </div>
      {requested.dialog}
    </div>
  );
}
