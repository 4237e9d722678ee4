// Light or dark theme: the stored choice, or the system's colour scheme.
import { useCallback, useState } from 'react';
import { tr } from '../foundations/language';
import { platform } from '../foundations/platform';

export type ThemeChoice = 'auto' | 'light' | 'dark';

export const THEME_KEY = 'vontrel-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function readThemeChoice(): ThemeChoice {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return stored === 'light' || stored === 'dark' ? stored : 'auto';
  } catch {
    return 'auto';
  }
}

const systemPrefersDark = (): boolean => {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
};

export function applyTheme(choice: ThemeChoice): void {
  const dark = choice === 'dark' || (choice === 'auto' && systemPrefersDark());
  const root = document.documentElement;
  root.setAttribute('data-theme', dark ? 'dark' : 'light');
  root.style.colorScheme = dark ? 'dark' : 'light';
}

let started = false;

export function initTheme(): void {
  applyTheme(readThemeChoice());
  if (started || typeof window.matchMedia !== 'function') return;
  started = true;
  const query = window.matchMedia(DARK_QUERY);
  const follow = () => applyTheme(readThemeChoice());
  if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
  else if (typeof query.addListener === 'function') query.addListener(follow);
}

export function useTheme(): [ThemeChoice, (choice: ThemeChoice) => void] {
  const [choice, setState] = useState<ThemeChoice>(readThemeChoice);
  const setChoice = useCallback((next: ThemeChoice) => {
    try {
      window.localStorage.setItem(THEME_KEY, next);
    } catch {
      // The theme still changes for this page load.
    }
    setState(next);
    applyTheme(next);
  }, []);
  return [choice, setChoice];
}

export const themeOptions = (): Array<{ value: ThemeChoice; label: string }> => [
  {
    value: 'auto',
    label: tr(`Automatique (comme ${platform.name})`, `Automatic (like ${platform.name})`),
  },
  { value: 'light', label: tr('Clair', 'Light') },
  { value: 'dark', label: tr('Sombre', 'Dark') },
];
