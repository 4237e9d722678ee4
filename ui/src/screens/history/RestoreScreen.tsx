import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw, RotateCcw } from 'lucide-react';
import { Alert, EmptyState } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCount, formatDateTime } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { Trashed } from '../../foundations/records';
import { messageOf } from '../../hooks/operation';
import { useShell } from '../../hooks';
import { EmptyRestoreIcon, restorable, restoreButton, restoredMessage, trashedKey, trashedStatus, unknownNote, visibleTrashed } from './journal';

interface Props {
  version: number;
  onRestored: () => void;
}

// What our cleanups moved to the trash, and putting one item back.
export function RestoreScreen({ version, onRestored }: Props) {
  const { home } = useShell();
  const [list, setList] = useState<Trashed[] | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  // The stored copies put back from this screen.
  const [putBack, setPutBack] = useState<ReadonlySet<string>>(new Set());
  const request = useRef(0);

  const load = useCallback(() => {
    if (!insideAppWindow()) return;
    const mine = ++request.current;
    api.trashedItems().then(
      (items) => {
        if (mine === request.current) setList(items);
      },
      (reason) => {
        if (mine === request.current) setError(messageOf(reason));
      },
    );
  }, []);

  useEffect(load, [load, version]);

  const restore = async (t: Trashed) => {
    const key = trashedKey(t);
    setRestoring(key);
    setError('');
    setSuccess('');
    try {
      await api.restoreItem(t.path, t.trashedTo);
      setPutBack((done) => new Set(done).add(key));
      setSuccess(restoredMessage(t.path, home));
      onRestored();
      load();
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setRestoring(null);
    }
  };

  const trash = platform.trash;
  const all = list ?? [];
  const visible = visibleTrashed(all, showAll);
  const ready = restorable(all);
  return (
    <>
      <ScreenHeader
        eyebrow={tr('SÉCURITÉ', 'SAFETY')}
        title={tr('Restauration', 'Restore')}
        subtitle={tr(
          'Les éléments que Vontrel a placés dans la Corbeille. Remettez-les à leur place d’un clic, tant que la Corbeille n’a pas été vidée.',
          `Items Vontrel moved to the ${trash}. Put them back in one click, as long as the ${trash} has not been emptied.`,
        )}
        actions={
          <button type="button" className="secondary" onClick={load}>
            <RefreshCw size={16} aria-hidden="true" />
            {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error && <Alert>{error}</Alert>}
      {success && (
        <p className="success-line" role="status" data-landing tabIndex={-1}>
          <RotateCcw size={16} aria-hidden="true" /> {success}
        </p>
      )}
      <div className="figures restore-figures">
        <div className="figure">
          <span>{tr('Restaurables', 'Restorable')}</span>
          <strong>{formatCount(ready.length)}</strong>
        </div>
        <div className="figure">
          <span>{tr('Espace dans la Corbeille', `Space in the ${trash}`)}</span>
          <strong>{formatBytes(ready.reduce((sum, t) => sum + (t.allocated ?? 0), 0))}</strong>
        </div>
        <div className="figure">
          <span>{tr('Mis à la Corbeille par Vontrel', `Moved to the ${trash} by Vontrel`)}</span>
          <strong>{formatCount(all.length)}</strong>
        </div>
        <div className="figure">
          <span>{tr('Affichage', 'Show')}</span>
          <label className="toggle">
            <input type="checkbox" checked={showAll} onChange={(e) => setShowAll(e.target.checked)} />
            <span>{tr('Tout l’historique', 'Full history')}</span>
          </label>
        </div>
      </div>
      {list !== null && visible.length === 0 ? (
        <EmptyState icon={<EmptyRestoreIcon size={28} aria-hidden="true" />}>
          {all.length > 0
            ? tr(
                'Rien à restaurer : la Corbeille a été vidée ou les éléments ont été remis en place.',
                `Nothing to restore: the ${trash} was emptied or the items were put back.`,
              )
            : tr('Vontrel n’a encore rien placé dans la Corbeille.', `Vontrel has not moved anything to the ${trash} yet.`)}
        </EmptyState>
      ) : (
        visible.length > 0 && (
          <div className="panel">
            {/* The row put back leaves the list, or its button goes off: the
                focus stays on the list rather than on another row's button,
                which a second Enter would restore unasked. */}
            <table
              className="file-table restore-list"
              aria-label={tr('Éléments mis à la Corbeille', `Items moved to the ${trash}`)}
              tabIndex={-1}
              data-focus-own
            >
              <colgroup>
                <col />
                <col />
                <col />
                <col />
              </colgroup>
              <tbody>
                {visible.map((t) => {
                  const pill = trashedStatus(t.status);
                  const key = trashedKey(t);
                  const { busy, disabled } = restoreButton(t, restoring, putBack);
                  return (
                    <tr key={key} data-path={t.path}>
                      <td>
                        <strong title={t.path}>{baseName(t.path)}</strong>
                        <small className="muted">
                          {shortenHome(t.path, home)} · {formatDateTime(t.dateUnix)}
                        </small>
                      </td>
                      <td className="num">{formatBytes(t.allocated)}</td>
                      <td>
                        <span className={`risk-badge ${pill.style}`}>{pill.label}</span>
                      </td>
                      <td>
                        {/* The row being restored keeps the focus on its button. */}
                        <button
                          type="button"
                          className="secondary"
                          disabled={disabled}
                          aria-disabled={busy || undefined}
                          onClick={() => {
                            if (restoring === null) void restore(t);
                          }}
                        >
                          <RotateCcw size={15} aria-hidden="true" />
                          {busy ? tr('Restauration…', 'Restoring…') : tr('Restaurer', 'Restore')}
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            {visible.some((t) => t.status === 'unknown') && <p className="muted small">{unknownNote()}</p>}
          </div>
        )
      )}
    </>
  );
}
