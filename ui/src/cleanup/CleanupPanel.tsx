import { useEffect, useRef, useState } from 'react';
import './cleanup.css';
import { CircleCheck, CircleX, FlaskConical, Trash2, TriangleAlert, X } from 'lucide-react';
import { Alert, Modal, PathText, ProgressBar } from '../components/Basics';
import { api } from '../foundations/api';
import { formatBytes, formatCount } from '../foundations/format';
import { confirmWord, plural, tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import type { CleanupAction, Item } from '../foundations/records';
import { messageOf } from '../hooks/operation';
import { anotherCleanupRunning, type Cleanup, type CleanupReport } from '../hooks/useCleanup';
import { Figure, ResultList, ResultRow, cleanupOutcomes } from './rows';
import { allowedItems, cloudCount, personalCount, type Simulation } from './simulation';
import { TrashPanel } from './TrashPanel';

interface Props {
  items: Item[];
  version: number;
  cleanup: Cleanup;
  hint?: string;
}

const items$ = (n: number) => plural(n, `${n} élément`, `${n} éléments`, `${n} item`, `${n} items`);

export function progressPercent(done: number, total: number): number {
  return Math.round((100 * done) / Math.max(1, total));
}

// The inline road of a cleanup under a list of checked items: the native dry
// run, the choice between the trash and a permanent delete, the confirmation,
// the progress and the report.
export function CleanupPanel({ items, version, cleanup, hint }: Props) {
  const [sim, setSim] = useState<Simulation | null>(null);
  const [simulating, setSimulating] = useState(false);
  const [error, setError] = useState('');
  const [confirm, setConfirm] = useState<CleanupAction | null>(null);
  const [typed, setTyped] = useState('');
  const handed = useRef(new Set<string>());
  const alive = useRef(true);
  const panel = useRef<HTMLElement>(null);
  // Where the keyboard focus goes once the view it asked for is shown: the
  // dry run's heading, the progress's stop button, then the report's
  // heading. The control that had the focus is gone by then.
  const handOff = useRef<'dryRun' | 'progress' | 'report' | null>(null);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const firstVersion = useRef(true);
  useEffect(() => {
    if (firstVersion.current) {
      firstVersion.current = false;
      return;
    }
    setSim(null);
    setConfirm(null);
    setTyped('');
  }, [version]);

  const current = new Set(items.map((i) => i.path));
  const ours = (paths: string[]) => paths.some((p) => handed.current.has(p) || current.has(p));
  const { running, report } = cleanup;
  const showsRunning = running !== null && ours(running.paths);
  const showsReport = report !== null && ours(report.items.map((i) => i.path));
  // No second cleanup while any runs, from whichever view it was started.
  const anyRunning = running !== null;

  const dryRun = async () => {
    if (simulating) return;
    setSimulating(true);
    setError('');
    cleanup.clear();
    try {
      const result = await api.simulateCleanup(items, 'trash');
      if (alive.current) {
        handOff.current = 'dryRun';
        setSim(result);
      }
    } catch (reason) {
      if (alive.current) setError(messageOf(reason));
    }
    if (alive.current) setSimulating(false);
  };

  const begin = () => {
    if (!sim || !confirm || anyRunning) return;
    const chosen = allowedItems(sim, items);
    for (const i of chosen) handed.current.add(i.path);
    cleanup.start(chosen, confirm, confirm === 'delete' ? typed : '');
    handOff.current = 'progress';
    setConfirm(null);
    setTyped('');
    setSim(null);
  };

  const closeConfirm = () => {
    setConfirm(null);
    setTyped('');
  };

  useEffect(() => {
    const el = panel.current;
    const want = handOff.current;
    if (!el || want === null) return;
    // Only while the keyboard focus is nowhere else.
    const free = document.activeElement === document.body || document.activeElement === null || el.contains(document.activeElement);
    const take = (sel: string) => {
      const target = el.querySelector<HTMLElement>(sel);
      if (target && free) target.focus();
      return target !== null;
    };
    if (want === 'dryRun' && sim !== null && take('.dry-run h2')) handOff.current = null;
    else if (want === 'progress' && showsRunning && take('.progress button')) handOff.current = 'report';
    else if ((want === 'progress' || want === 'report') && showsReport && !showsRunning && take('.cleanup-report h2'))
      handOff.current = null;
  });

  const shownError = error !== '' ? error : cleanup.error;
  const word = confirmWord();

  return (
    <section ref={panel} className="panel cleanup-panel" data-testid="cleanup-panel">
      {shownError !== '' && <Alert>{shownError}</Alert>}
      {anyRunning && !showsRunning && sim !== null && <Alert kind="warning">{anotherCleanupRunning()}</Alert>}
      {showsRunning && running && (
        <ProgressBar
          value={progressPercent(running.results.length, running.total)}
          label={
            <>
              {running.action === 'trash'
                ? tr('Déplacement vers la Corbeille', `Moving to the ${platform.trash}`)
                : tr('Suppression définitive', 'Permanent deletion')}
              {' · '}
              <strong data-testid="cleanup-count">
                {running.results.length} / {running.total}
              </strong>
            </>
          }
          onCancel={cleanup.cancel}
          cancelLabel={tr('Arrêter après l’élément en cours', 'Stop after the current item')}
        />
      )}
      {showsReport && report && <ReportBlock report={report} onClose={cleanup.clear} />}
      {items.length !== 0 && !showsRunning && (
        <div className="button-row">
          {/* Unavailable while it runs, yet keeping the focus for the dry run's
              heading to take. */}
          <button type="button" className="primary" aria-disabled={simulating} onClick={() => void dryRun()}>
            <FlaskConical size={15} aria-hidden="true" />
            {simulating
              ? tr('Simulation…', 'Dry run…')
              : tr(`Simuler le nettoyage (${formatCount(items.length)})`, `Dry run the cleanup (${formatCount(items.length)})`)}
          </button>
          <span className="muted">
            {hint ??
              tr(
                'La simulation vérifie chaque élément sans rien modifier sur le disque.',
                'The dry run checks every item without changing anything on disk.',
              )}
          </span>
        </div>
      )}
      {sim !== null && (
        <div className="dry-run" data-testid="dry-run">
          <div className="panel-head">
            <div>
              <h2 data-landing tabIndex={-1}>{tr('Simulation', 'Dry run')}</h2>
              <p>{tr('Aucune modification n’a été faite.', 'Nothing was changed.')}</p>
            </div>
            <button
              type="button"
              className="icon-btn"
              aria-label={tr('Fermer la simulation', 'Close the dry run')}
              onClick={() => setSim(null)}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
          <div className="stat-grid summary">
            <Figure label={tr('Autorisés', 'Allowed')} value={sim.allowed} />
            <Figure label={tr('Refusés', 'Refused')} value={sim.refused} warn={sim.refused > 0} />
            <Figure label={tr('Espace récupérable estimé', 'Estimated recoverable space')} value={formatBytes(sim.allowedBytes)} />
            <Figure label={tr('Fichiers concernés', 'Files involved')} value={sim.allowedFiles === 0 ? '—' : formatCount(sim.allowedFiles)} />
          </div>
          <ResultList label={tr('Éléments de la simulation', 'Dry-run items')}>
            {sim.items.map((i) => (
              <ResultRow
                key={i.path}
                icon={i.allowed ? CircleCheck : CircleX}
                tone={i.allowed ? 'green' : 'red'}
                path={i.path}
                dimmed={!i.allowed}
                notes={
                  i.refusal ??
                  i.warnings.map((w) => (
                    <div className="warning-line" key={w}>
                      <TriangleAlert size={13} aria-hidden="true" />
                      <span>
                        <PathText path={w} />
                      </span>
                    </div>
                  ))
                }
                size={i.allowed ? formatBytes(i.allocated) : ''}
              />
            ))}
          </ResultList>
          <div className="button-row">
            <button
              type="button"
              className="primary"
              disabled={sim.allowed === 0 || anyRunning}
              onClick={() => setConfirm('trash')}
            >
              <Trash2 size={15} aria-hidden="true" />
              {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
            </button>
            <button
              type="button"
              className="danger-btn"
              disabled={sim.allowed === 0 || anyRunning}
              onClick={() => setConfirm('delete')}
            >
              <TriangleAlert size={15} aria-hidden="true" />
              {tr('Supprimer définitivement…', 'Delete permanently…')}
            </button>
          </div>
        </div>
      )}
      {sim !== null && confirm !== null && (
        <Modal
          title={
            confirm === 'trash'
              ? tr('Placer dans la Corbeille ?', `Move to ${platform.theTrash}?`)
              : tr('Supprimer définitivement ?', 'Delete permanently?')
          }
          onClose={closeConfirm}
          actions={
            <>
              <button type="button" className="secondary" onClick={closeConfirm}>
                {tr('Annuler', 'Cancel')}
              </button>
              {confirm === 'trash' ? (
                <button type="button" className="primary" disabled={anyRunning} onClick={begin}>
                  {tr(
                    `Placer ${items$(sim.allowed)} dans la Corbeille`,
                    `Move ${items$(sim.allowed)} to ${platform.theTrash}`,
                  )}
                </button>
              ) : (
                <button type="button" className="danger-btn" disabled={typed !== word || anyRunning} onClick={begin}>
                  {tr('Supprimer définitivement', 'Delete permanently')}
                </button>
              )}
            </>
          }
        >
          <ConfirmBody sim={sim} action={confirm} typed={typed} onType={setTyped} />
        </Modal>
      )}
    </section>
  );
}

function ConfirmBody({
  sim,
  action,
  typed,
  onType,
}: {
  sim: Simulation;
  action: CleanupAction;
  typed: string;
  onType: (text: string) => void;
}) {
  const k = cloudCount(sim);
  const p = personalCount(sim);
  const r = sim.refused;
  return (
    <>
      <p>
        <strong>{items$(sim.allowed)}</strong> · <strong>{formatBytes(sim.allowedBytes)}</strong>
        {r !== 0 &&
          plural(
            r,
            ` · ${r} élément refusé sera ignoré`,
            ` · ${r} éléments refusés seront ignorés`,
            ` · ${r} refused item will be skipped`,
            ` · ${r} refused items will be skipped`,
          )}
        .
      </p>
      <p>
        {tr(
          'Chaque élément sera revérifié juste avant d’être traité : s’il a changé depuis l’analyse, il sera ignoré.',
          'Each item is checked again just before it is processed: if it changed since the scan, it is skipped.',
        )}
      </p>
      {k !== 0 && (
        <Alert kind="warning">
          {plural(
            k,
            `${k} élément synchronisé avec un service cloud : la suppression s’appliquera aussi au cloud et à vos autres appareils.`,
            `${k} éléments synchronisés avec un service cloud : la suppression s’appliquera aussi au cloud et à vos autres appareils.`,
            `${k} item synced with a cloud service: deleting also removes them from the cloud and your other devices.`,
            `${k} items synced with a cloud service: deleting also removes them from the cloud and your other devices.`,
          )}
        </Alert>
      )}
      {action === 'delete' ? (
        <>
          <Alert>
            {tr(
              'Cette action est irréversible : les éléments ne passeront pas par la Corbeille.',
              `This cannot be undone: the items will not go to ${platform.theTrash}.`,
            )}
            {p !== 0 &&
              plural(
                p,
                ` Elle concerne ${p} donnée personnelle.`,
                ` Elle concerne ${p} données personnelles.`,
                ` It includes ${p} personal item.`,
                ` It includes ${p} personal items.`,
              )}
          </Alert>
          <ConfirmField typed={typed} onType={onType} />
        </>
      ) : (
        <p className="muted">
          {tr('Vous pourrez les remettre en place depuis la Corbeille.', `You can put them back from ${platform.theTrash}.`)}
        </p>
      )}
    </>
  );
}

// The typed word that a permanent delete needs.
// It takes the focus when it is shown, unless told otherwise.
export function ConfirmField({ typed, onType, autoFocus = true }: { typed: string; onType: (text: string) => void; autoFocus?: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  const focusFirst = useRef(autoFocus);
  useEffect(() => {
    if (focusFirst.current) input.current?.focus();
  }, []);
  return (
    <label className="confirm-field">
      {tr('Pour confirmer, saisissez', 'To confirm, type')} <strong>{confirmWord()}</strong>
      <input
        ref={input}
        className="confirm-input"
        data-testid="confirm-input"
        value={typed}
        autoComplete="off"
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        onChange={(e) => onType(e.target.value)}
      />
    </label>
  );
}

// A run whose journal could not be written: what it did is not in the
// journal, and what it did not move is listed with the reason.
export function JournalError({ message }: { message: string }) {
  return (
    <Alert kind="warning">
      <strong>{tr('Journal non enregistré.', 'Journal not saved.')}</strong> {message}
    </Alert>
  );
}

function ReportBlock({ report, onClose }: { report: CleanupReport; onClose: () => void }) {
  const trash = report.action === 'trash';
  return (
    <div className="cleanup-report" data-testid="cleanup-report">
      <div className="panel-head">
        <div>
          <h2 data-landing tabIndex={-1}>
            {tr('Rapport', 'Report')} · {trash ? platform.trash : tr('Suppression définitive', 'Permanent deletion')}
          </h2>
          <p data-testid="report-subtitle">
            {report.cancelled ? tr('Opération arrêtée à votre demande. ', 'Stopped at your request. ') : ''}
            {tr(
              `${report.done} ${plural(report.done, 'traité', 'traités', '', '')}, ${report.skipped} ${plural(report.skipped, 'ignoré', 'ignorés', '', '')}, ${report.failed} ${plural(report.failed, 'échec', 'échecs', '', '')}`,
              `${report.done} done, ${report.skipped} skipped, ${report.failed} failed`,
            )}
          </p>
        </div>
        <button type="button" className="icon-btn" aria-label={tr('Fermer le rapport', 'Close the report')} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      {report.journalError && <JournalError message={report.journalError} />}
      <div className="stat-grid">
        <Figure label={tr('Espace estimé', 'Estimated space')} value={formatBytes(report.estimatedBytes)} />
        <Figure
          label={tr('Réellement libéré', 'Actually freed')}
          value={trash ? tr('Au vidage', 'When emptied') : formatBytes(report.freedBytes)}
        />
        <Figure label={tr('Espace libre avant', 'Free space before')} value={formatBytes(report.freeBefore)} />
        <Figure label={tr('Espace libre après', 'Free space after')} value={formatBytes(report.freeAfter)} />
      </div>
      {trash && report.done !== 0 && (
        <>
          <p className="muted">
            {tr(
              `Dans la Corbeille, les éléments occupent toujours ${formatBytes(report.estimatedBytes)} : l’espace sera rendu au disque quand vous la viderez. D’ici là, ils restent restaurables depuis l’écran Restauration.`,
              `In the ${platform.trash}, the items still take up ${formatBytes(report.estimatedBytes)}: the space returns to the disk when you empty it. Until then, you can restore them from the Restore screen.`,
            )}
          </p>
          <p className="info-line">
            <Trash2 size={14} aria-hidden="true" />
            {tr(
              'Les éléments sont dans la Corbeille : vous pouvez les remettre en place depuis la Corbeille. L’espace sera libéré quand vous viderez la Corbeille.',
              `The items are in the ${platform.trash}: you can put them back from there. The space is freed when you empty the ${platform.trash}.`,
            )}
          </p>
          <TrashPanel compact version={report.done} />
        </>
      )}
      <ResultList label={tr('Éléments du rapport', 'Report items')}>
        {report.items.map((i) => {
          const o = cleanupOutcomes[i.outcome] ?? cleanupOutcomes.failed;
          return (
            <ResultRow
              key={i.path}
              icon={o.icon}
              tone={o.tone}
              path={i.path}
              notes={i.message ?? i.reason ?? <span className={`outcome ${i.outcome}`}>{o.label()}</span>}
              size={i.outcome === 'done' ? formatBytes(i.allocated) : ''}
            />
          );
        })}
      </ResultList>
    </div>
  );
}
