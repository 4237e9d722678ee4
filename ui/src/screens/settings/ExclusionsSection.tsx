// The folders that no scan or cleanup touches.
import { FolderPlus, Shield, ShieldOff, X } from 'lucide-react';
import { EmptyState } from '../../components/Basics';
import { invoke } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { useShell, type SettingsHook } from '../../hooks';
import { Section } from './SettingsParts';

export function ExclusionsSection({ settings }: { settings: SettingsHook }) {
  const { home } = useShell();
  const add = async () => {
    const picked = await invoke('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: tr('Dossier à exclure des nettoyages', 'Folder to exclude from cleanups') },
    }).catch(() => null);
    if (typeof picked !== 'string') return;
    await settings.setExclusions([...settings.exclusions, picked]);
  };
  return (
    <Section
      id="exclusions"
      icon={ShieldOff}
      title="Exclusions"
      text={tr(
        'Ces éléments et tout leur contenu ne sont jamais proposés ni acceptés au nettoyage.',
        'These items and everything inside them are never offered or accepted for cleanup.',
      )}
    >
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void add()}>
          <FolderPlus size={15} aria-hidden="true" />
          {tr('Ajouter un dossier…', 'Add a folder…')}
        </button>
      </div>
      {settings.exclusions.length === 0 ? (
        <EmptyState>
          {tr(
            'Aucune exclusion. Vous pouvez aussi exclure un élément par clic droit dans l’explorateur.',
            'No exclusions. You can also exclude an item by right-clicking it in the Explorer.',
          )}
        </EmptyState>
      ) : (
        <div className="folder-list">
          {settings.exclusions.map((path) => (
            <div className="folder-row" key={path} data-path={path}>
              <span className="folder-icon">
                <Shield size={16} aria-hidden="true" />
              </span>
              <div className="folder-info" title={path}>
                <strong>{baseName(path)}</strong>
                <span>{shortenHome(path, home)}</span>
              </div>
              <button
                type="button"
                className="icon-btn"
                title={tr('Ne plus exclure', 'Stop excluding')}
                aria-label={tr('Ne plus exclure', 'Stop excluding')}
                onClick={() => void settings.setExclusions(settings.exclusions.filter((p) => p !== path))}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
      )}
    </Section>
  );
}
