import { useState } from 'react';
import { BellRing, ChevronDown, ChevronRight, RefreshCw, Sparkles, Trash2 } from 'lucide-react';
import { Alert, ProgressBar } from '../../components/Basics';
import { CleanupDialog, TrashPanel } from '../../cleanup';
import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { useShell, type Cleanup, type Watch } from '../../hooks';
import { usePanelRequest } from '../../hooks/usePanelRequest';
import '../screens.css';
import './watch.css';
import {
  WATCH_CLEAN_MIN,
  WATCH_LIST_MAX,
  categoryLabel,
  cleanLabel,
  cleanedText,
  lowDiskText,
  progressValue,
  scheduleText,
  showItemsText,
  watchFigures,
  watchStatusText,
} from './watch';

interface Props {
  watch: Watch;
  cleanup: Cleanup;
  goSettings: () => void;
}

// The background watch on the dashboard: the last report, a check now, and
// the reported items moved to the trash through the same dry run and
// confirmation as every other cleanup.
export function WatchPanel({ watch, cleanup, goSettings }: Props) {
  const { home } = useShell();
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  // Set once this panel started a cleanup: from then on it shows the shared
  // cleanup's progress and report.
  const [starter, setStarter] = useState(false);
  const { settings, report, checking } = watch;

  usePanelRequest('watch', () => {
    document.getElementById('watch')?.scrollIntoView({ block: 'start' });
  }, settings?.enabled === true);

  if (!settings) return null;
  if (!settings.enabled)
    return (
      <section className="panel watch-panel off">
        <div className="watch-head">
          <BellRing size={18} aria-hidden="true" />
          <div>
            <h2>{tr('Veille en arrière-plan', 'Background watch')}</h2>
            <p className="muted">
              {tr(
                'Vontrel peut vérifier régulièrement les caches et les journaux, et vous prévenir quand de l’espace peut être libéré sans risque.',
                'Vontrel can check caches and logs regularly and let you know when space can be safely freed.',
              )}
            </p>
          </div>
        </div>
        <div className="button-row">
          <button type="button" className="secondary" onClick={goSettings}>
            {tr('Découvrir la veille…', 'Explore the watch…')}
          </button>
        </div>
      </section>
    );

  const running = starter ? cleanup.running : null;
  const finished = starter && cleanup.running === null ? cleanup.report : null;
  const total = report?.totalBytes ?? 0;
  const cleanDisabled = total < WATCH_CLEAN_MIN || asking || checking || cleanup.running !== null;
  const error = watch.error;
  const items = report?.items ?? [];

  const startClean = () => {
    cleanup.clear();
    setStarter(true);
    setAsking(true);
  };

  return (
    <section className="panel watch-panel" id="watch">
      <div className="watch-head">
        <Sparkles size={18} aria-hidden="true" />
        <div>
          <h2>{tr('Veille · espace récupérable sans risque', 'Watch · space you can safely free')}</h2>
          <p className="muted" data-testid="watch-status">
            {watchStatusText(checking, report)}
            {' · '}
            {scheduleText(settings.intervalHours)}
          </p>
        </div>
      </div>
      {error !== '' && <Alert>{error}</Alert>}
      {report?.saveError && <Alert kind="warning">{report.saveError}</Alert>}
      {report?.lowDisk && <Alert kind="warning">{lowDiskText(report)}</Alert>}
      {report && (
        <div className="watch-figures">
          {watchFigures(report, settings).map((f) => (
            <div key={f.label} className={f.warning ? 'watch-figure warning' : 'watch-figure'}>
              <span className="muted">{f.label}</span>
              <strong>{f.value}</strong>
            </div>
          ))}
        </div>
      )}
      {running && (
        <ProgressBar
          value={progressValue(running.results.length, running.total)}
          label={
            <>
              {tr('Nettoyage · ', 'Cleaning · ')}
              <strong>
                {running.results.length} / {running.total}
              </strong>
              {tr(' éléments placés dans la Corbeille', ` items moved to ${platform.theTrash}`)}
            </>
          }
          onCancel={cleanup.cancel}
          cancelLabel={tr('Arrêter après l’élément en cours', 'Stop after the current item')}
        />
      )}
      {finished && (
        <>
          <p className="watch-done" data-testid="watch-cleaned">
            <Trash2 size={15} aria-hidden="true" />
            {cleanedText(finished.done, finished.estimatedBytes, finished.skipped + finished.failed)}
          </p>
          <TrashPanel compact version={finished.done} />
        </>
      )}
      {!running && (
        <div className="button-row">
          <button type="button" className="primary" disabled={cleanDisabled} onClick={startClean}>
            <Trash2 size={15} aria-hidden="true" />
            {cleanLabel(false, total)}
          </button>
          <button type="button" className="secondary" disabled={checking} onClick={watch.check}>
            <RefreshCw size={15} className={checking ? 'spin' : undefined} aria-hidden="true" />
            {tr('Vérifier maintenant', 'Check now')}
          </button>
          <span className="muted">
            {tr(
              'Caches et journaux recréés au besoin · placés dans la Corbeille, récupérables.',
              `Caches and logs recreated when needed · moved to ${platform.theTrash}, recoverable.`,
            )}
          </span>
        </div>
      )}
      {items.length !== 0 && (
        <>
          <button type="button" className="text-btn" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
            {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            {showItemsText(items.length)}
          </button>
          {open && (
            <div className="file-table watch-list">
              {items.slice(0, WATCH_LIST_MAX).map((i) => (
                <div className="file-row" key={i.path} data-path={i.path}>
                  <div className="file-name stacked">
                    <strong className="ellipsis" title={i.path}>
                      {i.name}
                    </strong>
                    <span className="muted ellipsis">
                      {shortenHome(i.path, home)} · {categoryLabel(i.category)}
                    </span>
                  </div>
                  <span className="right">{formatBytes(i.allocated)}</span>
                </div>
              ))}
            </div>
          )}
        </>
      )}
      {asking && (
        <CleanupDialog
          items={items.map((i) => ({ path: i.path, fingerprint: i.fingerprint, name: i.name }))}
          initialAction="trash"
          cleanup={cleanup}
          onClose={() => setAsking(false)}
        />
      )}
    </section>
  );
}
