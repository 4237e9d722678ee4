// The program's updates: the state of the last look and a look now.
import { RefreshCw } from 'lucide-react';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { Updater } from '../../hooks';
import { updateStatusText } from './settings';
import { Section, Toggle } from './SettingsParts';

export function UpdatesSection({ updater }: { updater: Updater }) {
  const v = updater.version || '—';
  const status = updateStatusText(updater.status, updater.update, updater.error);
  if (updater.status === 'managed' || updater.status === 'off') {
    return (
      <Section id="updates" icon={RefreshCw} title={tr('Mises à jour', 'Updates')}>
        <p className="muted small">{tr(`Version installée : ${v}.`, `Installed version: ${v}.`)}</p>
        <p className="muted small update-status">{status}</p>
      </Section>
    );
  }
  const busy = updater.status === 'checking' || updater.status === 'downloading';
  return (
    <Section
      id="updates"
      icon={RefreshCw}
      title={tr('Mises à jour', 'Updates')}
      text={tr(
        `Version installée : ${v}. Chaque mise à jour est vérifiée par signature avant installation.`,
        `Installed version: ${v}. Every update is signature-checked before it is installed.`,
      )}
    >
      <div className="button-row">
        <button type="button" className="secondary" disabled={busy} onClick={() => updater.checkNow(false)}>
          <RefreshCw size={15} className={updater.status === 'checking' ? 'spin' : undefined} aria-hidden="true" />
          {tr('Rechercher maintenant', 'Check now')}
        </button>
      </div>
      <Toggle label={tr('Rechercher automatiquement', 'Check automatically')} checked={updater.auto} onChange={updater.setAuto} />
      <p className="muted small">
        {tr(
          'Au démarrage, au plus une fois par jour. Seul le numéro de version est demandé au serveur ; rien n’est installé sans votre accord.',
          'At startup, at most once a day. Only the version number is requested from the server; nothing is installed without your consent.',
        )}
        {platform.os === 'windows' &&
          tr(' Sous Windows, Vontrel se ferme pendant l’installation.', ' On Windows, Vontrel closes during installation.')}
      </p>
      {status && <p className="muted small update-status">{status}</p>}
      {updater.status === 'available' && updater.update && (
        <div className="button-row">
          <button type="button" className="primary" onClick={updater.install}>
            {tr(`Installer la version ${updater.update.version}`, `Install version ${updater.update.version}`)}
          </button>
        </div>
      )}
    </Section>
  );
}
