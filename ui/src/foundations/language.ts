// Page language, text pickers and the start-up language loader. The state is
// filled once at start-up and stays fixed until the page reloads.
import { insideAppWindow, invoke } from './bridge';

export type Language = 'fr' | 'en';

export let uiLanguage: Language = 'fr';
export let languageChoice = '';

export const localeTag = (): string => (uiLanguage === 'en' ? 'en-US' : 'fr-FR');

// French typography, applied to every French text of the page as it is
// made: the space before a high sign is one that does not break, so that the
// sign never starts a line (a word space before ":" and inside the
// guillemets, a thin one before ";", "!" and "?").
export function frenchSpacing(text: string): string {
  return text
    .replace(/ ([:»])/g, '\u00a0$1')
    .replace(/« /g, '«\u00a0')
    .replace(/ ([;!?])/g, '\u202f$1');
}

export const tr = (fr: string, en: string): string => (uiLanguage === 'en' ? en : frenchSpacing(fr));

// English takes its singular for exactly one; French for zero and one.
export function plural(n: number, fr1: string, frN: string, en1: string, enN: string): string {
  if (uiLanguage === 'en') return n === 1 ? en1 : enN;
  return frenchSpacing(n > 1 ? frN : fr1);
}

// French "de" before a name: elided before a vowel ("d’Anthropic",
// "d’Ollama"), whole before anything else ("de Mistral AI").
export const frenchOf = (name: string): string => (/^[aeiouàâäéèêëîïôöûùüœæ]/i.test(name) ? `d’${name}` : `de ${name}`);

export const confirmWord = (): string => tr('SUPPRIMER', 'DELETE');

// For tests and for the loader: sets the page language directly.
export function setUiLanguage(language: Language, choice = languageChoice): void {
  uiLanguage = language;
  languageChoice = choice;
}

export const browserLanguage = (navigatorLanguage: string): Language =>
  navigatorLanguage.toLowerCase().startsWith('fr') ? 'fr' : 'en';

export async function loadLanguage(): Promise<void> {
  if (insideAppWindow()) {
    try {
      const reply = await invoke('get_language');
      setUiLanguage(reply.resolved === 'en' ? 'en' : 'fr', reply.choice ?? '');
    } catch (error) {
      console.error('Langue illisible, français par défaut :', error);
      setUiLanguage('fr');
    }
  } else {
    setUiLanguage(browserLanguage(typeof navigator === 'undefined' ? '' : navigator.language ?? ''));
  }
  document.documentElement.setAttribute('lang', uiLanguage);
}

export async function changeLanguage(choice: string): Promise<void> {
  await invoke('set_language', { choice });
  window.location.reload();
}

export const nativeUnavailableMessage = (): string =>
  tr(
    'Analyse native indisponible : cette page est ouverte dans un navigateur. Lancez l’application depuis son environnement de développement et utilisez la fenêtre « Vontrel ».',
    'Native scanning unavailable: this page is open in a browser. Start the application from its development set-up and use the "Vontrel" window.',
  );
