import { useCallback, useEffect, useRef, useState } from 'react';
import './cleanup.css';
import { Check, Trash2 } from 'lucide-react';
import { Alert, Modal } from '../components/Basics';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { formatBytes, formatCount } from '../foundations/format';
import { plural, tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import type { TrashInfo } from '../foundations/records';
import { messageOf } from '../hooks/operation';
import { usePanelRequest } from '../hooks/usePanelRequest';
import { useShell } from '../hooks/useShell';
import { SweeperFigure } from './SweeperFigure';

export type { EmptyResult, TrashInfo } from '../foundations/records';

// The sweeper stays at least this long, so a quick emptying is still seen;
// the short result label then stays this long.
export const SWEEP_MIN_MS = 1400;
export const LABEL_MS = 2600;

export function trashSummary(info: TrashInfo | null): string {
  const parts: string[] = [];
  if (info && info.items !== null && info.items !== undefined)
    parts.push(plural(info.items, `${formatCount(info.items)} élément`, `${formatCount(info.items)} éléments`, `${formatCount(info.items)} item`, `${formatCount(info.items)} items`));
  if (info && info.bytes !== null && info.bytes !== undefined) parts.push(formatBytes(info.bytes));
  return parts.length === 0 ? tr('Contenu inconnu', 'Contents unknown') : parts.join(' · ');
}

interface Props {
  version?: number;
  compact?: boolean;
  onEmptied?: () => void;
}

// How much the trash holds, and its emptying after a confirmation. The full
// form also answers the tray's request to empty the trash.
export function TrashPanel({ version = 0, compact = false, onEmptied }: Props) {
  const { trashEmptied } = useShell();
  const [info, setInfo] = useState<TrashInfo | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [emptying, setEmptying] = useState(false);
  const [resultLine, setResultLine] = useState('');
  const [label, setLabel] = useState('');
  const [error, setError] = useState('');
  const alive = useRef(true);
  const root = useRef<HTMLElement>(null);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const read = useCallback(() => {
    if (!insideAppWindow()) return;
    api.trashInfo().then(
      (r) => {
        if (alive.current) setInfo(r);
      },
      () => {
        if (alive.current) setInfo(null);
      },
    );
  }, []);

  useEffect(read, [read, version]);

  useEffect(() => {
    if (label === '') return;
    const t = window.setTimeout(() => setLabel(''), LABEL_MS);
    return () => window.clearTimeout(t);
  }, [label]);

  usePanelRequest(
    'trash',
    () => {
      read();
      setConfirming(true);
      root.current?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    },
    !compact,
  );

  const empty = async () => {
    setConfirming(false);
    setEmptying(true);
    setError('');
    setResultLine('');
    setLabel('');
    const began = Date.now();
    try {
      const result = await api.emptyTrash();
      // The index no longer counts what the trash held: every view of it
      // follows now, while the sweeper still plays, and whether or not this
      // panel is still shown.
      trashEmptied();
      const left = SWEEP_MIN_MS - (Date.now() - began);
      if (left > 0) await new Promise((ok) => window.setTimeout(ok, left));
      if (!alive.current) return;
      const freed = formatBytes(result.freedBytes);
      if (result.items === 0) {
        setLabel(tr('Déjà vide', 'Already empty'));
        setResultLine(tr('La Corbeille était déjà vide.', `The ${platform.trash} was already empty.`));
      } else {
        setLabel(tr(`${freed} libérés`, `${freed} freed`));
        setResultLine(tr(`Corbeille vidée : ${freed} libérés sur le disque.`, `${platform.trash} emptied: ${freed} freed on disk.`));
      }
      onEmptied?.();
    } catch (reason) {
      if (!alive.current) return;
      setError(messageOf(reason));
    }
    setEmptying(false);
    read();
  };

  const summary = trashSummary(info);
  const macNote =
    platform.mac && info !== null && info.bytes === null && info.items !== null
      ? tr(' · taille lisible avec l’accès complet au disque', ' · size readable with Full Disk Access')
      : '';
  const buttonHidden = emptying || label !== '';

  const body = (
    <>
      <div className="trash-head">
        <div>
          <h3>{platform.trash}</h3>
          <p className="muted" data-testid="trash-summary">
            {summary}
            {macNote}
          </p>
        </div>
        <div className="trash-inline">
          <button
            type="button"
            className={buttonHidden ? 'danger-btn trash-action masked' : 'danger-btn trash-action'}
            disabled={emptying || info?.items === 0}
            tabIndex={buttonHidden ? -1 : undefined}
            aria-hidden={buttonHidden ? true : undefined}
            onClick={() => setConfirming(true)}
          >
            <Trash2 size={15} aria-hidden="true" />
            {tr('Vider la Corbeille…', `Empty ${platform.theTrash}…`)}
          </button>
          {emptying ? (
            <span className="trash-sweep" role="status">
              <SweeperFigure />
              {tr('Vidage…', 'Emptying…')}
            </span>
          ) : (
            label !== '' && (
              <span className="trash-sweep done" role="status">
                <Check size={15} aria-hidden="true" />
                {label}
              </span>
            )
          )}
        </div>
      </div>
      {error !== '' && <Alert>{error}</Alert>}
      {resultLine !== '' && <p className="muted trash-result">{resultLine}</p>}
      {confirming && (
        <Modal
          title={tr('Vider la Corbeille ?', `Empty ${platform.theTrash}?`)}
          onClose={() => setConfirming(false)}
          actions={
            <>
              <button type="button" className="secondary" onClick={() => setConfirming(false)}>
                {tr('Annuler', 'Cancel')}
              </button>
              <button type="button" className="danger-btn" onClick={() => void empty()}>
                <Trash2 size={15} aria-hidden="true" />
                {tr('Vider définitivement', 'Empty permanently')}
              </button>
            </>
          }
        >
          <p>
            {summary}
            {tr('. Les éléments seront ', '. The items will be ')}
            <strong>{tr('supprimés définitivement', 'permanently deleted')}</strong>
            {tr(
              ' : il ne sera plus possible de les remettre en place.',
              ': you will no longer be able to put them back.',
            )}
          </p>
          {platform.mac && (
            <p className="muted">
              {tr(
                'Le Finder effectue le vidage. Au premier usage, macOS demande d’autoriser Vontrel à contrôler le Finder.',
                'Finder empties the Trash. The first time, macOS asks you to allow Vontrel to control Finder.',
              )}
            </p>
          )}
        </Modal>
      )}
    </>
  );

  return compact ? (
    <section className="trash-panel compact">{body}</section>
  ) : (
    <section className="panel trash-panel" id="trash" ref={root}>
      {body}
    </section>
  );
}
