import { useEffect, useState } from 'react';
import { CheckCircle, Download, RefreshCw, RotateCw, TriangleAlert, X } from 'lucide-react';
import { tr } from '../foundations/language';
import type { Updater } from '../hooks/useUpdater';
import { downloadPercent } from '../hooks/useUpdater';
import { bannerDetail, bannerShown, versionBox, type BoxIcon } from './updates';

const restartBlocked = () =>
  tr('Un nettoyage est en cours : redémarrez une fois qu’il sera terminé.', 'A cleanup is running: restart once it has finished.');

// Above every screen while an update is known and not dismissed.
export function UpdateBanner({ updater, cleanupRunning }: { updater: Updater; cleanupRunning: boolean }) {
  const { status, update, progress, error, version, dismissed } = updater;
  if (!bannerShown(status, update, dismissed)) return null;
  return (
    <div className="update-banner" role="status">
      <Download size={18} aria-hidden="true" />
      <div className="update-text">
        <strong>{tr(`Vontrel ${update?.version} est disponible`, `Vontrel ${update?.version} is available`)}</strong>
        <small>{bannerDetail(status, update, progress, error, version || '0.9.0')}</small>
      </div>
      {status === 'available' && (
        <button type="button" className="primary" onClick={updater.install}>
          {tr('Installer', 'Install')}
        </button>
      )}
      {status === 'error' && (
        <button type="button" className="primary" onClick={updater.install}>
          {tr('Réessayer', 'Try again')}
        </button>
      )}
      {status === 'downloading' && <RefreshCw size={16} className="spin" aria-hidden="true" />}
      {status === 'ready' && (
        <button
          type="button"
          className="primary"
          disabled={cleanupRunning}
          title={cleanupRunning ? restartBlocked() : undefined}
          onClick={updater.restart}
        >
          {tr('Redémarrer maintenant', 'Restart now')}
        </button>
      )}
      {status !== 'downloading' && (
        <button type="button" className="icon-btn" title={tr('Plus tard', 'Later')} aria-label={tr('Plus tard', 'Later')} onClick={updater.dismiss}>
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function BoxGlyph({ icon }: { icon: BoxIcon }) {
  switch (icon) {
    case 'spin':
      return <RefreshCw size={16} className="spin" aria-hidden="true" />;
    case 'check':
      return <CheckCircle size={16} aria-hidden="true" />;
    case 'download':
      return (
        <>
          <Download size={16} aria-hidden="true" />
          <span className="update-dot" />
        </>
      );
    case 'rotate':
      return <RotateCw size={16} aria-hidden="true" />;
    case 'warning':
      return <TriangleAlert size={16} aria-hidden="true" />;
    default:
      return <RefreshCw size={16} aria-hidden="true" />;
  }
}

// The bottom of the sidebar: the version and the next step of the cycle.
export function VersionBox({ updater, cleanupRunning }: { updater: Updater; cleanupRunning: boolean }) {
  const { status, update, progress, error, version } = updater;
  const [upToDate, setUpToDate] = useState(false);
  useEffect(() => {
    if (status !== 'none') return;
    setUpToDate(true);
    const timer = window.setTimeout(() => setUpToDate(false), 4000);
    return () => window.clearTimeout(timer);
  }, [status, update]);
  const view = versionBox(status, update, progress, error, version, upToDate);
  const blocked = view.action === 'restart' && cleanupRunning;
  const onClick =
    view.action === 'install' ? updater.install : view.action === 'restart' ? updater.restart : view.action === 'check' ? () => updater.checkNow(false) : undefined;
  const percent = downloadPercent(progress);
  return (
    <button
      type="button"
      className={view.look === 'plain' ? 'update-button' : `update-button ${view.look}`}
      disabled={!onClick || blocked}
      title={blocked ? restartBlocked() : view.title}
      data-testid="version-box"
      onClick={onClick}
    >
      <span className="update-icon">
        <BoxGlyph icon={view.icon} />
      </span>
      <span className="update-label">
        <strong>{view.main}</strong>
        <small>{view.small}</small>
      </span>
      {status === 'downloading' && (
        <span className="update-progress">
          <span style={{ width: `${percent ?? 5}%` }} />
        </span>
      )}
    </button>
  );
}
