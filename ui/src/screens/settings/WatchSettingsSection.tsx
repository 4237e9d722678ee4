// The watch: whether it runs, its threshold and how often it looks.
import { BellRing } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { Watch, WatchSettings } from '../../hooks';
import { INTERVALS_HOURS, THRESHOLDS_MIB } from './settings';
import { Section, Segmented, Toggle } from './SettingsParts';

export function WatchSettingsSection({ watch }: { watch: Watch }) {
  const s = watch.settings;
  if (!s) return null;
  const save = (change: Partial<WatchSettings>) => void watch.save({ ...s, ...change });
  const area = platform.os === 'macos' ? tr('la barre des menus', 'the menu bar') : tr('la zone de notification', 'the notification area');
  const trash = platform.trash;
  return (
    <Section
      id="watch-settings"
      icon={BellRing}
      title={tr('Veille en arrière-plan', 'Background watch')}
      text={tr('Une vérification légère et régulière de l’espace récupérable sans risque.', 'A light, regular check of space you can safely free.')}
    >
      <Toggle label={tr('Me prévenir quand de l’espace peut être libéré', 'Tell me when space can be freed')} checked={s.enabled} onChange={(on) => save({ enabled: on })} />
      <p className="muted small">
        {tr(
          `Vontrel démarre avec la session et reste dans ${area}, fenêtre fermée. Il ne vérifie que les caches d’applications, les anciens journaux et la ${trash}, quand l’ordinateur est inactif et sur secteur, prévient au plus une fois par jour, ne supprime rien sans votre accord et n’envoie aucune donnée hors de l’ordinateur.`,
          `Vontrel starts with your session and stays in ${area} with its window closed. It only checks application caches, old logs and the ${trash}, when the computer is idle and plugged in, notifies at most once a day, deletes nothing without your consent and sends no data off the computer.`,
        )}
      </p>
      {s.enabled && (
        <>
          <div className="watch-options">
            <span>{tr('Prévenir à partir de', 'Notify from')}</span>
            <Segmented
              label={tr('Seuil de notification', 'Notification threshold')}
              choices={THRESHOLDS_MIB.map((m) => ({ value: m, label: formatBytes(m * 1024 * 1024) }))}
              selected={THRESHOLDS_MIB.includes(s.thresholdMib) ? s.thresholdMib : null}
              onPick={(m) => save({ thresholdMib: m })}
            />
          </div>
          <div className="watch-options">
            <span>{tr('Vérifier toutes les', 'Check every')}</span>
            <Segmented
              label={tr('Fréquence des vérifications', 'Check frequency')}
              choices={INTERVALS_HOURS.map((h) => ({ value: h, label: `${h} h` }))}
              selected={INTERVALS_HOURS.includes(s.intervalHours) ? s.intervalHours : null}
              onPick={(h) => save({ intervalHours: h })}
            />
          </div>
          <Toggle label={tr('Nettoyer automatiquement les caches', 'Clean caches automatically')} checked={s.autoClean} onChange={(on) => save({ autoClean: on })} />
          <p className="muted small">
            {tr(
              `Au-delà du seuil, lors des vérifications automatiques, les caches d’applications recommandés et les anciens journaux vont à la ${trash} avec les mêmes contrôles qu’un nettoyage manuel. Rien n’est supprimé définitivement : tout reste récupérable depuis la ${trash} ou l’écran Restaurer, et chaque nettoyage figure dans l’Historique.`,
              `Above the threshold, during automatic checks, the recommended application caches and old logs go to the ${trash} with the same checks as a manual cleanup. Nothing is permanently deleted: everything stays recoverable from the ${trash} or the Restore screen, and each cleanup is listed in the History.`,
            )}
          </p>
        </>
      )}
      {watch.error && <Alert>{watch.error}</Alert>}
    </Section>
  );
}
