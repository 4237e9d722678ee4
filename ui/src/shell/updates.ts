// What the update banner and the version box say, by status: pure, so the
// tables are tested without a view.
import { formatBytes } from '../foundations/format';
import { tr } from '../foundations/language';
import { downloadPercent, type UpdateProgress, type UpdateStatus } from '../hooks/useUpdater';
import type { UpdateRecord } from '../foundations/commands';

export const BUILT_VERSION = '0.9.0';

export function bannerShown(status: UpdateStatus, update: UpdateRecord | null, dismissed: boolean): boolean {
  return (
    update !== null &&
    !dismissed &&
    (status === 'available' || status === 'downloading' || status === 'ready' || status === 'error')
  );
}

export function bannerDetail(
  status: UpdateStatus,
  update: UpdateRecord | null,
  progress: UpdateProgress,
  error: string,
  installed: string,
): string {
  if (status === 'downloading') {
    const percent = downloadPercent(progress);
    let line = tr(`Téléchargement… ${formatBytes(progress.done)}`, `Downloading… ${formatBytes(progress.done)}`);
    if (progress.total !== null) line += tr(` sur ${formatBytes(progress.total)}`, ` of ${formatBytes(progress.total)}`);
    if (percent !== null) line += tr(` (${percent} %)`, ` (${percent}%)`);
    return line;
  }
  if (status === 'ready') return tr('Mise à jour installée : redémarrez pour l’utiliser.', 'Update installed: restart to use it.');
  if (status === 'error') return tr(`Échec : ${error}`, `Failed: ${error}`);
  return update?.body ? update.body : tr(`Vous utilisez la version ${installed}.`, `You are using version ${installed}.`);
}

export type BoxLook = 'plain' | 'ok' | 'new' | 'err';
export type BoxIcon = 'spin' | 'check' | 'download' | 'rotate' | 'warning' | 'refresh';
export type BoxAction = 'install' | 'restart' | 'check' | null;

export interface VersionBoxView {
  icon: BoxIcon;
  main: string;
  small: string;
  look: BoxLook;
  action: BoxAction;
  title?: string;
}

// `upToDate`: a "none" status in its first 4 seconds.
export function versionBox(
  status: UpdateStatus,
  update: UpdateRecord | null,
  progress: UpdateProgress,
  error: string,
  installed: string,
  upToDate: boolean,
): VersionBoxView {
  const v = installed || BUILT_VERSION;
  const idle: VersionBoxView = {
    icon: 'refresh',
    main: tr(`Version ${v}`, `Version ${v}`),
    small: tr('Vérifier les mises à jour', 'Check for updates'),
    look: 'plain',
    action: 'check',
  };
  switch (status) {
    case 'checking':
      return { icon: 'spin', main: `Version ${v}`, small: tr('Recherche…', 'Checking…'), look: 'plain', action: null };
    case 'none':
      return upToDate
        ? { icon: 'check', main: tr('Vontrel est à jour', 'Vontrel is up to date'), small: `Version ${v}`, look: 'ok', action: null }
        : idle;
    case 'available':
      return {
        icon: 'download',
        main: tr('Mettre à jour', 'Update'),
        small: tr(`Version ${update?.version ?? ''} disponible`, `Version ${update?.version ?? ''} available`),
        look: 'new',
        action: 'install',
        title: tr(
          'Télécharger et installer la nouvelle version (signature vérifiée)',
          'Download and install the new version (signature checked)',
        ),
      };
    case 'downloading': {
      const percent = downloadPercent(progress);
      return {
        icon: 'spin',
        main: tr('Téléchargement…', 'Downloading…'),
        small: percent !== null ? tr(`${percent} %`, `${percent}%`) : formatBytes(progress.done),
        look: 'new',
        action: null,
      };
    }
    case 'ready':
      return {
        icon: 'rotate',
        main: tr('Redémarrer', 'Restart'),
        small: tr('pour terminer la mise à jour', 'to finish the update'),
        look: 'new',
        action: 'restart',
      };
    case 'managed':
      return {
        icon: 'check',
        main: `Version ${v}`,
        small: tr('Mises à jour gérées par l’administrateur', 'Updates managed by your administrator'),
        look: 'plain',
        action: null,
      };
    case 'off':
      return {
        icon: 'check',
        main: `Version ${v}`,
        small: tr('Mises à jour désactivées', 'Updates turned off'),
        look: 'plain',
        action: null,
      };
    case 'error':
      return {
        icon: 'warning',
        main: tr('Recherche impossible', 'Cannot check'),
        small: tr('Réessayer', 'Try again'),
        look: 'err',
        action: 'check',
        title: error,
      };
    default:
      return idle;
  }
}

