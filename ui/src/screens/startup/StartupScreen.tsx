import './startup.css';
import { useCallback, useEffect, useState } from 'react';
import { ExternalLink, Power, RefreshCw, Rocket, ShieldCheck } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatDateTime } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { StartupChange, StartupEntry } from '../../foundations/records';
import { Alert, EmptyState } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { entryDetails, recentChanges, replaceEntry, startupHeading } from './entries';

function osNote(): string {
  if (platform.os === 'linux')
    return tr(
      'Lanceurs du bureau et services utilisateur. Un lanceur du système est désactivé pour vous seul, sans modifier l’original.',
      'Desktop launchers and user services. A system launcher is turned off for you only, without changing the original.',
    );
  if (platform.os === 'macos')
    return tr(
      'Les changements prennent effet à la prochaine ouverture de session. Les éléments d’ouverture des applications récentes se règlent dans Réglages système.',
      'Changes take effect at the next login. Login items of recent apps are managed in System Settings.',
    );
  return tr(
    'Comme dans le Gestionnaire des tâches : l’élément reste en place et se réactive en un clic. Les éléments « pour tous les utilisateurs » demandent les droits administrateur.',
    'As in Task Manager: the item stays in place and can be turned back on in one click. Items “for all users” require administrator rights.',
  );
}

// What starts with the session, switched off and on without deleting
// anything, and the recent switches.
export function StartupScreen() {
  const [entries, setEntries] = useState<StartupEntry[] | null>(null);
  const [changes, setChanges] = useState<StartupChange[]>([]);
  const [changing, setChanging] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState('');

  const loadChanges = useCallback(() => {
    api.startupJournal().then(setChanges, () => {});
  }, []);
  const load = useCallback(() => {
    if (!insideAppWindow()) return;
    setEntries(null);
    setError('');
    api.startupList().then(setEntries, (e) => setError(String(e)));
    loadChanges();
  }, [loadChanges]);
  useEffect(load, [load]);

  const toggle = async (entry: StartupEntry) => {
    setChanging((s) => new Set(s).add(entry.id));
    setError('');
    try {
      const changed = await api.startupSet(entry.id, !entry.enabled);
      setEntries((list) => (list ? replaceEntry(list, changed) : list));
      loadChanges();
    } catch (e) {
      setError(String(e));
    } finally {
      setChanging((s) => {
        const next = new Set(s);
        next.delete(entry.id);
        return next;
      });
    }
  };
  const openSettings = () => api.startupOpenSettings().catch((e) => setError(String(e)));

  const recent = recentChanges(changes);
  return (
    <div className="startup-screen">
      <ScreenHeader
        eyebrow={tr('DÉMARRAGE', 'STARTUP')}
        title={tr('Programmes au démarrage', 'Startup programs')}
        subtitle={tr(
          'Ce qui se lance avec votre session. Désactiver ne supprime rien : réactivez en un clic à tout moment.',
          'What starts with your session. Turning off deletes nothing: turn it back on in one click at any time.',
        )}
        actions={
          <button type="button" className="secondary" onClick={load}>
            <RefreshCw size={15} aria-hidden="true" />
            {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error && <Alert>{error}</Alert>}
      <section className="panel" data-testid="startup-entries">
        <div className="panel-head">
          <div>
            <h2 data-testid="startup-heading">{entries ? startupHeading(entries) : tr('Recherche…', 'Searching…')}</h2>
            <p>{osNote()}</p>
          </div>
          {platform.os !== 'linux' && (
            <button type="button" className="secondary small-btn" onClick={openSettings}>
              <ExternalLink size={14} aria-hidden="true" />
              {tr('Réglages du système', 'System settings')}
            </button>
          )}
        </div>
        {entries === null ? (
          <div className="empty">{tr('Lecture des programmes au démarrage…', 'Reading startup programs…')}</div>
        ) : entries.length === 0 ? (
          <EmptyState icon={<Rocket size={28} aria-hidden="true" />}>
            {tr('Aucun programme ne se lance avec votre session.', 'No program starts with your session.')}
          </EmptyState>
        ) : (
          <div className="startup-list">
            {entries.map((entry) => {
              const busy = changing.has(entry.id);
              const details = entryDetails(entry);
              return (
                <div
                  key={entry.id}
                  className={entry.enabled ? 'folder-row startup-row' : 'folder-row startup-row off'}
                  data-id={entry.id}
                  data-enabled={entry.enabled}
                >
                  <span className="startup-icon" aria-hidden="true">
                    {entry.protected !== null ? <ShieldCheck size={18} /> : <Power size={18} />}
                  </span>
                  <div className="startup-main">
                    <strong className="startup-name">{entry.name}</strong>
                    {details && (
                      <span className="startup-details" title={entry.command}>
                        {details}
                      </span>
                    )}
                    {entry.protected !== null && <span className="startup-reason">{entry.protected}</span>}
                  </div>
                  {entry.protected !== null ? (
                    <span className="risk-badge protege">{tr('Protégé', 'Protected')}</span>
                  ) : (
                    <button
                      type="button"
                      className={entry.enabled ? 'secondary small-btn' : 'primary small-btn'}
                      disabled={busy}
                      onClick={() => void toggle(entry)}
                    >
                      {busy && <RefreshCw size={13} className="spin" aria-hidden="true" />}
                      {entry.enabled ? tr('Désactiver', 'Turn off') : tr('Réactiver', 'Turn on')}
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </section>
      {recent.length > 0 && (
        <section className="panel" data-testid="startup-changes">
          <div className="panel-head">
            <h2>{tr('Changements récents', 'Recent changes')}</h2>
          </div>
          <div className="startup-list">
            {recent.map((c, i) => (
              <div key={`${c.unix}-${c.id}-${i}`} className="startup-change" data-id={c.id}>
                <strong className="startup-name">{c.name}</strong>
                <span className="muted">{c.unix === 0 ? tr('Inconnue', 'Unknown') : formatDateTime(c.unix)}</span>
                <span className={c.enabled ? 'risk-badge protege' : 'risk-badge attention'}>
                  {c.enabled ? tr('Réactivé', 'Turned on') : tr('Désactivé', 'Turned off')}
                </span>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
