import { useEffect, useRef, useState } from 'react';
import { CircleCheck, CircleSlash, CircleX, RefreshCw, Trash2, TriangleAlert } from 'lucide-react';
import { Alert, Modal, PathText } from '../components/Basics';
import { api } from '../foundations/api';
import { formatBytes, formatCount } from '../foundations/format';
import { confirmWord, plural, tr, uiLanguage } from '../foundations/language';
import { platform } from '../foundations/platform';
import type { CleanupAction, Item } from '../foundations/records';
import { messageOf } from '../hooks/operation';
import { anotherCleanupRunning, type Cleanup } from '../hooks/useCleanup';
import { ConfirmField, JournalError } from './CleanupPanel';
import { ResultList, ResultRow } from './rows';
import { allowedItems, cloudCount, mergedWarnings, requestItem, type Simulation } from './simulation';

interface Props {
  items: Array<Item & { name: string }>;
  initialAction: CleanupAction;
  cleanup: Cleanup;
  onClose: () => void;
  // Where the focus goes at closing when the control that opened the dialog
  // is gone.
  returnFocus?: () => HTMLElement | null;
}

const listKey = (items: Item[]) =>
  items.map((i) => `${i.path}\n${i.fingerprint}\n${i.keep?.path ?? ''}\n${i.keep?.fingerprint ?? ''}`).join('\n');

// The modal road of a cleanup for items picked in a view: the dry run at
// opening, the choice of action, the typed word for a permanent delete, then
// the progress of the shared cleanup, which goes on when the dialog closes.
export function CleanupDialog({ items, initialAction, cleanup, onClose, returnFocus }: Props) {
  const [action, setAction] = useState<CleanupAction>(initialAction);
  const [sim, setSim] = useState<Simulation | null>(null);
  const [error, setError] = useState('');
  const [typed, setTyped] = useState('');
  const [started, setStarted] = useState(false);
  // The action was last chosen from the keys: the focus stays in the
  // choice, so that the arrows can come back (the typed word's field takes
  // it only when chosen by the pointer, or shown from the start).
  const [choseByKeys, setChoseByKeys] = useState(false);
  const key = listKey(items);
  const actionRef = useRef(action);
  actionRef.current = action;
  const itemsRef = useRef(items);
  itemsRef.current = items;
  // The progress view's one button takes the focus from the start button,
  // which it replaces.
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (started) closeRef.current?.focus();
  }, [started]);

  useEffect(() => {
    let current = true;
    setSim(null);
    setError('');
    const list = itemsRef.current.map(requestItem);
    api.simulateCleanup(list, actionRef.current).then(
      (r) => {
        if (current) setSim(r);
      },
      (reason) => {
        if (current) setError(messageOf(reason));
      },
    );
    return () => {
      current = false;
    };
    // The list's content decides, not its identity.
  }, [key]);

  const running = cleanup.running;
  const word = confirmWord();
  const target =
    items.length === 1
      ? uiLanguage === 'en'
        ? `“${items[0].name}”`
        : `« ${items[0].name} »`
      : tr(`${formatCount(items.length)} éléments`, `${formatCount(items.length)} items`);

  if (started) {
    const report = running === null ? cleanup.report : null;
    const rest = report?.items.filter((i) => i.outcome !== 'done') ?? [];
    // Items done that the report says more of: moved, then emptied from the
    // Trash by another program, or in the Trash before its information file.
    const noted = report?.items.filter((i) => i.outcome === 'done' && i.message) ?? [];
    return (
      <Modal
        title={report ? tr('Terminé', 'Done') : tr('Suppression en cours…', 'Deleting…')}
        onClose={onClose}
        returnFocus={returnFocus}
        actions={
          <button ref={closeRef} type="button" className="primary" onClick={onClose}>
            {report ? tr('Fermer', 'Close') : tr('Continuer en arrière-plan', 'Continue in the background')}
          </button>
        }
      >
        {cleanup.error !== '' && <Alert>{cleanup.error}</Alert>}
        {running && (
          <p className="checking">
            <RefreshCw size={15} className="spin" aria-hidden="true" />
            {running.results.length} / {running.total}{' '}
            {plural(running.total, 'élément traité…', 'éléments traités…', 'item processed…', 'items processed…')}
          </p>
        )}
        {report && (
          <>
            {report.journalError && <JournalError message={report.journalError} />}
            <p data-testid="dialog-summary">
              <strong>{report.done}</strong>
              {tr(
                ` ${plural(report.done, 'traité', 'traités', '', '')} · ${report.skipped} ${plural(report.skipped, 'ignoré', 'ignorés', '', '')} · ${report.failed} ${plural(report.failed, 'échec', 'échecs', '', '')} · ${formatBytes(report.estimatedBytes)}`,
                ` done · ${report.skipped} skipped · ${report.failed} failed · ${formatBytes(report.estimatedBytes)}`,
              )}
            </p>
            {report.action === 'trash' && report.done !== 0 && (
              <p className="muted">
                {tr(
                  'Récupérable depuis la Corbeille. L’espace sera libéré quand vous la viderez.',
                  `Recoverable from ${platform.theTrash}. The space is freed when you empty it.`,
                )}
              </p>
            )}
            {report.action === 'delete' && report.freedBytes !== null && (
              <p className="muted">
                {tr(
                  `Espace libre gagné sur le volume : ${formatBytes(report.freedBytes)}.`,
                  `Free space gained on the volume: ${formatBytes(report.freedBytes)}.`,
                )}
              </p>
            )}
            {noted.length > 0 && (
              <ResultList className="nested" label={tr('Éléments traités, avec une remarque', 'Items done, with a note')}>
                {noted.map((i) => (
                  <ResultRow key={i.path} compact icon={CircleCheck} tone="green" path={i.path} notes={i.message} />
                ))}
              </ResultList>
            )}
            <ResultList className="nested" label={tr('Éléments non traités', 'Items not done')}>
              {rest.map((i) => (
                <ResultRow
                  key={i.path}
                  compact
                  icon={i.outcome === 'skipped' ? CircleSlash : CircleX}
                  tone={i.outcome === 'skipped' ? 'amber' : 'red'}
                  path={i.path}
                  notes={i.message}
                />
              ))}
            </ResultList>
          </>
        )}
      </Modal>
    );
  }

  const allowed = sim?.allowed ?? 0;
  const refused = sim?.items.filter((i) => !i.allowed) ?? [];
  const warnings = sim ? mergedWarnings(sim) : [];
  // A copy of a duplicate shows the copy that stays beside it.
  const kept = new Map(items.flatMap((i) => (i.keep ? [[i.path, i.keep.path] as const] : [])));
  const enabled = allowed > 0 && running === null && (action === 'trash' || typed === word);

  const begin = () => {
    if (!sim || !enabled) return;
    cleanup.start(allowedItems(sim, items), action, action === 'delete' ? typed : '');
    setStarted(true);
  };

  return (
    <Modal
      title={tr(`Supprimer ${target} ?`, `Delete ${target}?`)}
      onClose={onClose}
      returnFocus={returnFocus}
      actions={
        <>
          <button type="button" className="secondary" onClick={onClose}>
            {tr('Annuler', 'Cancel')}
          </button>
          {action === 'trash' ? (
            <button type="button" className="primary" disabled={!enabled} onClick={begin}>
              <Trash2 size={15} aria-hidden="true" />
              {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
            </button>
          ) : (
            <button type="button" className="danger-btn" disabled={!enabled} onClick={begin}>
              <TriangleAlert size={15} aria-hidden="true" />
              {tr('Supprimer définitivement', 'Delete permanently')}
            </button>
          )}
        </>
      }
    >
      {error !== '' && <Alert>{error}</Alert>}
      {running !== null && <Alert kind="warning">{anotherCleanupRunning()}</Alert>}
      {sim === null && error === '' && (
        <p className="checking">
          <RefreshCw size={15} className="spin" aria-hidden="true" />
          {tr('Vérification des éléments…', 'Checking items…')}
        </p>
      )}
      {sim !== null && (
        <>
          <p data-testid="dialog-allowed">
            {allowed > 0 ? (
              <>
                <strong>
                  {plural(allowed, `${allowed} élément autorisé`, `${allowed} éléments autorisés`, `${allowed} item allowed`, `${allowed} items allowed`)}
                </strong>
                {' · '}
                <strong>{formatBytes(sim.allowedBytes)}</strong>
                {sim.allowedFiles > 1 && tr(` · ${formatCount(sim.allowedFiles)} fichiers`, ` · ${formatCount(sim.allowedFiles)} files`)}
              </>
            ) : (
              tr('Aucun élément ne peut être supprimé.', 'No item can be deleted.')
            )}
          </p>
          {allowed > 0 && (
            <ResultList className="compact" testId="dialog-items" label={tr('Éléments autorisés', 'Allowed items')}>
              {sim.items
                .filter((i) => i.allowed)
                .map((i) => {
                  const keep = kept.get(i.path);
                  return (
                    <ResultRow
                      key={i.path}
                      compact
                      fullPath
                      icon={CircleCheck}
                      tone="green"
                      path={i.path}
                      notes={
                        keep ? (
                          <>
                            {tr('Copie gardée : ', 'Kept copy: ')}
                            <PathText path={keep} />
                          </>
                        ) : null
                      }
                    />
                  );
                })}
            </ResultList>
          )}
          {refused.length !== 0 && (
            <ResultList className="compact" label={tr('Éléments refusés', 'Refused items')}>
              {refused.map((i) => (
                <ResultRow key={i.path} compact icon={CircleX} tone="red" path={i.path} notes={i.refusal} dimmed />
              ))}
            </ResultList>
          )}
          {warnings.map((w) => (
            <div className="warning-line" key={w}>
              <TriangleAlert size={13} aria-hidden="true" />
              {w}
            </div>
          ))}
          {cloudCount(sim) !== 0 && (
            <Alert kind="warning">
              {tr(
                'Synchronisé avec un service cloud : la suppression s’appliquera aussi au cloud et à vos autres appareils.',
                'Synced with a cloud service: deleting also removes it from the cloud and your other devices.',
              )}
            </Alert>
          )}
          {allowed > 0 && (
            <div
              role="radiogroup"
              aria-label={tr('Type de suppression', 'Deletion type')}
              className="action-choice"
              onKeyDown={() => setChoseByKeys(true)}
              onPointerDown={() => setChoseByKeys(false)}
            >
              <label className={action === 'trash' ? 'choice selected' : 'choice'}>
                <input type="radio" name="cleanup-action" checked={action === 'trash'} onChange={() => setAction('trash')} />
                <CircleCheck size={15} className="green" aria-hidden="true" />
                <span>
                  <strong>{tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}</strong>
                  <small>{tr('Recommandé : récupérable depuis la Corbeille.', `Recommended: recoverable from ${platform.theTrash}.`)}</small>
                </span>
              </label>
              <label className={action === 'delete' ? 'choice selected danger' : 'choice'}>
                <input type="radio" name="cleanup-action" checked={action === 'delete'} onChange={() => setAction('delete')} />
                <TriangleAlert size={15} aria-hidden="true" />
                <span>
                  <strong>{tr('Supprimer définitivement', 'Delete permanently')}</strong>
                  <small>{tr('Irréversible : libère l’espace immédiatement.', 'Cannot be undone: frees the space right away.')}</small>
                </span>
              </label>
            </div>
          )}
          {action === 'delete' && allowed > 0 && <ConfirmField typed={typed} onType={setTyped} autoFocus={!choseByKeys} />}
        </>
      )}
    </Modal>
  );
}
