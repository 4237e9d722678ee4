import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { THEME_KEY, applyTheme, initTheme, readThemeChoice, useTheme } from './theme';

// A controllable system colour scheme.
let systemDark = false;
const listeners: Array<() => void> = [];
window.matchMedia = ((query: string) => ({
  get matches() {
    return query.includes('dark') && systemDark;
  },
  media: query,
  addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  removeEventListener: () => {},
})) as unknown as typeof window.matchMedia;

const setSystem = (dark: boolean) => {
  systemDark = dark;
  listeners.forEach((fn) => fn());
};
const applied = () => document.documentElement.getAttribute('data-theme');

afterEach(() => {
  localStorage.clear();
  setSystem(false);
});

describe('theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['auto', 'auto'],
    ['', 'auto'],
    ['sepia', 'auto'],
  ])('stored %j reads as %s', (stored, choice) => {
    localStorage.setItem(THEME_KEY, stored);
    expect(readThemeChoice()).toBe(choice);
  });

  it('follows the system live under auto, and not under light', () => {
    initTheme();
    expect(applied()).toBe('light');
    setSystem(true);
    expect(applied()).toBe('dark');
    localStorage.setItem(THEME_KEY, 'light');
    setSystem(false);
    setSystem(true);
    expect(applied()).toBe('light');
    expect(document.documentElement.style.colorScheme).toBe('light');
  });

  it('applies dark with its colour scheme', () => {
    applyTheme('dark');
    expect(applied()).toBe('dark');
    expect(document.documentElement.style.colorScheme).toBe('dark');
  });

  it('stores the choice and applies it at once', () => {
    const { result } = renderHook(() => useTheme());
    expect(result.current[0]).toBe('auto');
    act(() => result.current[1]('dark'));
    expect(result.current[0]).toBe('dark');
    expect(localStorage.getItem(THEME_KEY)).toBe('dark');
    expect(applied()).toBe('dark');
    act(() => result.current[1]('auto'));
    expect(localStorage.getItem(THEME_KEY)).toBe('auto');
    expect(applied()).toBe('light');
  });
});
