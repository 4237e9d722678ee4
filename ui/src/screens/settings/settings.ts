// The settings screen's pure parts: its sections, the choices of the display
// and watch sections, and the lines it writes.
import { formatCountOf } from '../../foundations/format';
import { tr } from '../../foundations/language';
import type { UpdateRecord } from '../../foundations/commands';
import type { UpdateStatus } from '../../hooks/useUpdater';

export type SectionId = 'updates' | 'watch-settings' | 'exclusions' | 'ai' | 'display' | 'data' | 'support';

export const sectionOrder: SectionId[] = ['updates', 'watch-settings', 'exclusions', 'ai', 'display', 'data', 'support'];

export const sectionLabel = (id: SectionId): string =>
  ({
    updates: tr('Mises à jour', 'Updates'),
    'watch-settings': tr('Veille', 'Watch'),
    exclusions: 'Exclusions',
    ai: tr('Assistant IA', 'AI assistant'),
    display: tr('Affichage et langue', 'Display and language'),
    data: tr('Données', 'Data'),
    support: tr('Assistance', 'Support'),
  })[id];

// The entry the section list highlights: the first section in order that
// crosses the band, else the one it had.
export function trackedSection(visible: Partial<Record<SectionId, boolean>>, current: SectionId): SectionId {
  return sectionOrder.find((id) => visible[id]) ?? current;
}

export const THRESHOLDS_MIB = [512, 1024, 2048, 5120];
export const INTERVALS_HOURS = [3, 6, 12, 24];

export const profileChoices = (): Array<{ value: string; label: string }> => [
  { value: '', label: tr('Automatique', 'Automatic') },
  { value: 'general', label: tr('Usage courant', 'Everyday use') },
  { value: 'dev', label: tr('Développeur', 'Developer') },
];

export const languageChoices = (): Array<{ value: string; label: string }> => [
  { value: '', label: tr('Automatique (langue du système)', 'Automatic (system language)') },
  { value: 'fr', label: 'Français' },
  { value: 'en', label: 'English' },
];

const systemName = (os: string): string => (os === 'macos' ? 'macOS' : os === 'windows' ? 'Windows' : 'Linux');

export const themeChoices = (os: string): Array<{ value: 'auto' | 'light' | 'dark'; label: string }> => [
  { value: 'auto', label: tr(`Automatique (comme ${systemName(os)})`, `Automatic (like ${systemName(os)})`) },
  { value: 'light', label: tr('Clair', 'Light') },
  { value: 'dark', label: tr('Sombre', 'Dark') },
];

// What the automatic profile found, or nothing when a profile is chosen.
export function detectedProfile(choice: string, dev: boolean, signals: string[]): string {
  if (choice !== '') return '';
  if (!dev) return tr('Détecté : usage courant (aucun outil de développement trouvé).', 'Detected: everyday use (no developer tools found).');
  const named = signals.map((s) => (s === 'projets' ? tr('dossier de projets', 'project folder') : s)).join(', ');
  return tr(`Détecté : développeur (${named}).`, `Detected: developer (${named}).`);
}

export const exportName = (ext: 'csv' | 'json'): string => tr(`vontrel-historique.${ext}`, `vontrel-history.${ext}`);

export const exportDone = (count: number, path: string): string =>
  `${formatCountOf(count, 'opération exportée', 'opérations exportées', 'operation exported', 'operations exported')}${tr(
    ` dans ${path}.`,
    ` to ${path}.`,
  )}`;

// The muted status line of the settings section.
export function updateStatusText(status: UpdateStatus, update: UpdateRecord | null, error: string): string {
  switch (status) {
    case 'checking':
      return tr('Recherche en cours…', 'Checking…');
    case 'none':
      return tr('Vous utilisez la dernière version.', 'You are using the latest version.');
    case 'available':
      return tr(`Version ${update?.version ?? ''} disponible.`, `Version ${update?.version ?? ''} available.`);
    case 'downloading':
      return tr('Téléchargement en cours…', 'Downloading…');
    case 'ready':
      return tr('Mise à jour installée : redémarrez Vontrel.', 'Update installed: restart Vontrel.');
    case 'error':
      return tr(`Recherche impossible : ${error}`, `Cannot check: ${error}`);
    case 'managed':
      return tr(
        'Installation gérée par votre administrateur : les mises à jour sont déployées par lui.',
        'Managed installation: updates are deployed by your administrator.',
      );
    case 'off':
      return tr(
        'Cette version de Vontrel ne recherche pas de mises à jour : installez vous-même les nouvelles versions.',
        'This build of Vontrel does not look for updates: install new versions yourself.',
      );
    default:
      return '';
  }
}
