import './cleanup.css';
import { useEffect, useState, type ReactNode } from 'react';
import { History, RotateCcw, ShieldAlert, SquareArrowOutUpRight, Trash2 } from 'lucide-react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { formatBytes } from '../foundations/format';
import { plural, tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import type { DeleteResult, RestoreList, SnapshotInfo } from '../foundations/records';
import { Alert, Modal } from '../components/Basics';
import { messageOf } from '../hooks/operation';

const freedPart = (r: DeleteResult): string =>
  r.freedBytes > 0 ? tr(` · ${formatBytes(r.freedBytes)} libérés`, ` · ${formatBytes(r.freedBytes)} freed`) : '';

// What a finished snapshot deletion says.
export function snapshotResultLine(r: DeleteResult): string {
  if (r.failed > 0)
    return tr(
      `${r.deleted} ${plural(r.deleted, 'supprimé', 'supprimés', '', '')}, ${r.failed} ${plural(r.failed, 'refusé', 'refusés', '', '')} : macOS n’a pas obtenu l’autorisation.`,
      `${r.deleted} deleted, ${r.failed} refused: macOS did not get permission.`,
    );
  const deleted = plural(r.deleted, 'instantané supprimé', 'instantanés supprimés', 'snapshot deleted', 'snapshots deleted');
  return `${r.deleted} ${deleted}${freedPart(r)}.`;
}

// What a finished restore-point deletion says.
export const restoreResultLine = (r: DeleteResult): string =>
  `${r.deleted} ${plural(r.deleted, 'supprimé', 'supprimés', 'deleted', 'deleted')}${freedPart(r)}.`;

// The count line of a listed restore-point list.
export function restoreCountLine(list: RestoreList): string {
  const n = list.points.length;
  const used = list.used ? tr(` · ${formatBytes(list.used)} occupés`, ` · ${formatBytes(list.used)} used`) : '';
  // English keeps the singular for none too: "0 copy".
  return tr(`${n} ${plural(n, 'copie', 'copies', '', '')}${used}`, `${n} ${n > 1 ? 'copies' : 'copy'}${used}`);
}

// A panel's calls to the native side, the deletion of its copies among
// them: the copies whose deletion waits for the user's confirmation, whether
// a call runs, and the line the last one ended with or its error.
function useCopiesCalls() {
  const [asked, setAsked] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const [error, setError] = useState('');
  // `call` answers the line to show once done.
  const run = async (call: () => Promise<string>) => {
    setBusy(true);
    setDone('');
    setError('');
    try {
      setDone(await call());
    } catch (reason) {
      setError(messageOf(reason));
    }
    setBusy(false);
  };
  // A deletion the user confirmed: the confirmation goes, then it runs.
  const confirmed = (call: () => Promise<string>) => {
    setAsked(null);
    return run(call);
  };
  return { asked, ask: setAsked, busy, done, error, run, confirmed };
}

interface ConfirmProps {
  title: string;
  onCancel: () => void;
  onConfirm: () => void;
  children: ReactNode;
}

// The confirmation of a permanent deletion of system copies: what the copies
// are for (`children`), then Cancel and Delete permanently.
function ConfirmCopiesDeletion({ title, onCancel, onConfirm, children }: ConfirmProps) {
  return (
    <Modal
      title={title}
      onClose={onCancel}
      actions={
        <>
          <button type="button" className="secondary" onClick={onCancel}>
            {tr('Annuler', 'Cancel')}
          </button>
          <button type="button" className="danger-btn" onClick={onConfirm}>
            <Trash2 size={15} aria-hidden="true" />
            {tr('Supprimer définitivement', 'Delete permanently')}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}

// The local snapshots of the system volume, where the system keeps them.
export function SnapshotsPanel({ manage = false, onManage }: { manage?: boolean; onManage?: () => void }) {
  const [info, setInfo] = useState<SnapshotInfo | null>(null);
  const { asked, ask, busy, done, error, confirmed } = useCopiesCalls();

  const load = () => {
    if (!insideAppWindow()) return;
    api.snapshotInfo().then(setInfo, () => {});
  };
  useEffect(load, []);
  if (!info) return null;

  const n = info.snapshots.length;
  const purgeable = info.purgeable ?? 0;
  const removeSnapshots = (ids: string[]) =>
    confirmed(async () => snapshotResultLine(await api.deleteSnapshots(ids))).then(load);

  return (
    <div className="panel copies-panel" data-testid="snapshots-panel">
      <div className="panel-head">
        <div>
          <h2>{tr('Instantanés Time Machine et espace purgeable', 'Time Machine snapshots and purgeable space')}</h2>
          <p>
            {n === 0
              ? tr('Aucun instantané local', 'No local snapshots')
              : `${n} ${plural(n, 'instantané local', 'instantanés locaux', 'local snapshot', 'local snapshots')}`}
            {' · '}
            {purgeable > 0
              ? tr(`${formatBytes(purgeable)} purgeables`, `${formatBytes(purgeable)} purgeable`)
              : tr('aucun espace purgeable', 'no purgeable space')}
          </p>
        </div>
        {manage && n > 1 ? (
          <button type="button" className="secondary" disabled={busy} onClick={() => ask(info.snapshots.map((s) => s.id))}>
            <Trash2 size={15} aria-hidden="true" />
            {tr('Tout supprimer', 'Delete all')}
          </button>
        ) : !manage && onManage ? (
          <button type="button" className="text-btn" onClick={onManage}>
            {tr('Gérer', 'Manage')}
          </button>
        ) : (
          <History size={18} aria-hidden="true" />
        )}
      </div>
      {error && <Alert>{error}</Alert>}
      {done && <p className="success-line">{done}</p>}
      {info.snapshots.map((s) => (
        <div className="copy-row" key={s.name}>
          <div>
            <strong>{s.date}</strong>
            <small className="muted">{s.name}</small>
          </div>
          {manage && (
            <button type="button" className="secondary small-btn" disabled={busy} onClick={() => ask([s.id])}>
              {tr('Supprimer', 'Delete')}
            </button>
          )}
        </div>
      ))}
      <p className="info-line muted">
        {tr(
          'macOS supprime lui-même ces instantanés quand la place manque : l’espace qu’ils occupent est compté comme libre par le Finder, ce qui explique un écart avec l’espace « disponible » mesuré ici.',
          'macOS deletes these snapshots by itself when space runs low: Finder counts the space they use as free, which explains the gap with the “available” space measured here.',
        )}
      </p>
      {asked && (
        <ConfirmCopiesDeletion
          title={
            asked.length > 1
              ? tr(`Supprimer ${asked.length} instantanés locaux ?`, `Delete ${asked.length} local snapshots?`)
              : tr('Supprimer cet instantané local ?', 'Delete this local snapshot?')
          }
          onCancel={() => ask(null)}
          onConfirm={() => void removeSnapshots(asked)}
        >
          <p>
            {tr(
              'Ces copies permettent de revenir à un état récent de vos fichiers, même sans le disque de sauvegarde. Leur suppression est ',
              'These copies let you go back to a recent state of your files, even without the backup disk. Deleting them is ',
            )}
            <strong>{tr('définitive', 'permanent')}</strong>.
          </p>
          <p className="muted">
            {tr(
              'Les sauvegardes Time Machine de votre disque externe ne sont pas touchées. macOS peut demander votre mot de passe.',
              'The Time Machine backups on your external disk are not touched. macOS may ask for your password.',
            )}
          </p>
        </ConfirmCopiesDeletion>
      )}
    </div>
  );
}

// The system restore points of a restore tool, listed on request.
export function RestorePointsPanel({ tool, openTool }: { tool: string; openTool?: () => void }) {
  const windows = platform.os === 'windows';
  const [list, setList] = useState<RestoreList | null>(null);
  const { asked, ask, busy, done, error, run, confirmed } = useCopiesCalls();
  const note = windows
    ? tr('Windows demandera l’autorisation administrateur.', 'Windows will ask for administrator permission.')
    : tr('Votre mot de passe administrateur sera demandé.', 'Your administrator password will be requested.');

  const show = () =>
    run(async () => {
      setList(await api.restorePoints());
      return '';
    });
  const removePoints = (ids: string[]) =>
    confirmed(async () => {
      const r = await api.deleteRestorePoints(ids);
      setList((l) => (l ? { ...l, points: l.points.filter((p) => !ids.includes(p.id)) } : l));
      return restoreResultLine(r);
    });

  const points = list?.points ?? [];
  return (
    <div className="panel copies-panel" data-testid="restore-points-panel">
      <div className="panel-head">
        <div>
          <h2>{windows ? tr('Points de restauration', 'Restore points') : tr(`Instantanés ${tool}`, `${tool} snapshots`)}</h2>
          <p>
            {list
              ? restoreCountLine(list)
              : windows
                ? tr(
                    'Windows garde des copies du système pour revenir en arrière après une installation ratée.',
                    'Windows keeps copies of the system to roll back after a failed installation.',
                  )
                : tr(
                    `${tool} garde des copies du système pour revenir en arrière après une mise à jour ratée.`,
                    `${tool} keeps copies of the system to roll back after a failed update.`,
                  )}
          </p>
        </div>
        {points.length >= 2 ? (
          <button type="button" className="secondary" disabled={busy} onClick={() => ask(points.slice(0, -1).map((p) => p.id))}>
            <Trash2 size={15} aria-hidden="true" />
            {tr('Garder seulement la plus récente', 'Keep only the latest')}
          </button>
        ) : (
          <RotateCcw size={18} aria-hidden="true" />
        )}
      </div>
      {error && <Alert>{error}</Alert>}
      {done && <p className="success-line">{done}</p>}
      {list ? (
        points.length === 0 ? (
          <p className="muted">{tr('Aucune copie pour le moment.', 'No copies at the moment.')}</p>
        ) : (
          points.map((p, i) => (
            <div className="copy-row" key={p.id}>
              <div>
                <strong>
                  {p.date}
                  {i === points.length - 1 && ` · ${tr('la plus récente', 'latest')}`}
                </strong>
                <small className="muted">{p.description || p.id}</small>
              </div>
              <button type="button" className="secondary small-btn" disabled={busy} onClick={() => ask([p.id])}>
                {tr('Supprimer', 'Delete')}
              </button>
            </div>
          ))
        )
      ) : (
        <div className="button-row">
          <button type="button" className="secondary" disabled={busy} onClick={() => void show()}>
            <ShieldAlert size={15} aria-hidden="true" />
            {busy ? tr('Lecture…', 'Reading…') : tr('Afficher les copies', 'Show the copies')}
          </button>
          {openTool && (
            <button type="button" className="secondary" onClick={openTool}>
              <SquareArrowOutUpRight size={15} aria-hidden="true" />
              {tr('Ouvrir Protection du système', 'Open System Protection')}
            </button>
          )}
          <span className="muted">{note}</span>
        </div>
      )}
      <p className="info-line muted">
        {windows
          ? tr('Le réglage de l’espace réservé se fait dans Protection du système.', 'The reserved space is set in System Protection.')
          : tr(`La planification et la rétention se règlent dans ${tool}.`, `Scheduling and retention are set in ${tool}.`)}
      </p>
      {asked && (
        <ConfirmCopiesDeletion
          title={asked.length > 1 ? tr(`Supprimer ${asked.length} copies ?`, `Delete ${asked.length} copies?`) : tr('Supprimer cette copie ?', 'Delete this copy?')}
          onCancel={() => ask(null)}
          onConfirm={() => void removePoints(asked)}
        >
          <p>
            {tr(
              'Il ne sera plus possible de revenir à cet état du système. La suppression est ',
              'You will no longer be able to return to this system state. Deletion is ',
            )}
            <strong>{tr('définitive', 'permanent')}</strong>
            {tr('. Vos fichiers personnels ne sont pas touchés.', '. Your personal files are not touched.')}
          </p>
          <p className="muted">{note}</p>
        </ConfirmCopiesDeletion>
      )}
    </div>
  );
}
