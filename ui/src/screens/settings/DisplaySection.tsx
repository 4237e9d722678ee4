// Language, profile and theme.
import { useState } from 'react';
import { Languages, Moon, User } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { keepForReload } from '../../foundations/focus';
import { changeLanguage, languageChoice, tr } from '../../foundations/language';
import { platformInfo } from '../../foundations/platform';
import { changeProfile, isDevProfile, profileChoice, profileSignals } from '../../foundations/profile';
import { messageOf } from '../../hooks/operation';
import { useTheme } from '../../styles/theme';
import { detectedProfile, languageChoices, profileChoices, themeChoices } from './settings';
import { Section, Segmented } from './SettingsParts';

// The page reloads in the new language or profile on the settings screen,
// the focus on the choice that made it.
const comeBack = (control: 'language' | 'profile') => keepForReload({ screen: 'settings', control });

export function DisplaySection() {
  const [theme, setTheme] = useTheme();
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState('');
  const pickLanguage = (choice: string) => {
    setChanging(true);
    setError('');
    comeBack('language');
    changeLanguage(choice).catch((reason) => {
      keepForReload(null);
      setChanging(false);
      setError(messageOf(reason));
    });
  };
  const pickProfile = (choice: string) => {
    if (choice === profileChoice) return;
    comeBack('profile');
    changeProfile(choice).catch(() => keepForReload(null));
  };
  const detected = detectedProfile(profileChoice, isDevProfile(), profileSignals);
  return (
    <Section
      id="display"
      icon={Languages}
      title={tr('Affichage et langue', 'Display and language')}
      text={tr('Ce que Vontrel met en avant, sa langue et son apparence.', 'What Vontrel highlights, its language and its look.')}
    >
      <div className="setting-rows">
        {/* A reload brings back the focus to a choice and its row into view. */}
        <div className="setting-row" data-return-view>
          <div>
            <strong>
              <User size={15} aria-hidden="true" /> {tr('Profil', 'Profile')}
            </strong>
            <p className="muted small">
              {tr(
                'En usage courant, les outils de développement sont masqués et rien n’est mesuré en arrière-plan à l’ouverture.',
                'In everyday use, developer tools are hidden and nothing is measured in the background at startup.',
              )}
            </p>
            {detected && <p className="muted small">{detected}</p>}
          </div>
          <Segmented label={tr('Profil', 'Profile')} choices={profileChoices()} selected={profileChoice} onPick={pickProfile} returnPoint="profile" />
        </div>
        <div className="setting-row" data-return-view>
          <div>
            <strong>
              <Languages size={15} aria-hidden="true" /> {tr('Langue', 'Language')}
            </strong>
            <p className="muted small">
              {tr(
                'Interface, notifications, menus et rapports. Vontrel se recharge pour appliquer le changement.',
                'Interface, notifications, menus and reports. Vontrel reloads to apply the change.',
              )}
            </p>
          </div>
          <Segmented
            label={tr('Langue', 'Language')}
            choices={languageChoices()}
            selected={languageChoice}
            disabled={changing}
            onPick={pickLanguage}
            returnPoint="language"
          />
        </div>
        <div className="setting-row">
          <div>
            <strong>
              <Moon size={15} aria-hidden="true" /> {tr('Apparence', 'Appearance')}
            </strong>
            <p className="muted small">{tr('Mémorisée sur cet ordinateur.', 'Remembered on this computer.')}</p>
          </div>
          <Segmented label={tr('Thème', 'Theme')} choices={themeChoices(platformInfo.os)} selected={theme} onPick={setTheme} extra="theme-choice" />
        </div>
      </div>
      {error && <Alert>{tr(`Changement de langue impossible : ${error}`, `Could not change the language: ${error}`)}</Alert>}
    </Section>
  );
}
