import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { StartupChange, StartupEntry } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { entryDetails, recentChanges, replaceEntry, startupHeading } from './entries';
import { StartupScreen } from './StartupScreen';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const e = (id: string, over: Partial<StartupEntry> = {}): StartupEntry => ({
  id,
  name: id,
  command: `${id} --tray`,
  location: `/home/u/.config/autostart/${id}.desktop`,
  publisher: null,
  system: false,
  enabled: true,
  protected: null,
  ...over,
});

describe('startupHeading', () => {
  it.each([
    ['fr', [true], '1 programme actif sur 1'],
    ['en', [true], '1 of 1 program on'],
    ['fr', [true, true, false], '2 programmes actifs sur 3'],
    ['en', [true, true, false], '2 of 3 programs on'],
    ['fr', [false, false, false], '0 programme actif sur 3'],
    ['en', [false, false, false], '0 of 3 programs on'],
    ['en', [], '0 of 0 program on'],
  ] as const)('%s %j → %s', (lang, states, want) => {
    setUiLanguage(lang);
    expect(startupHeading(states.map((on, i) => e(`x${i}`, { enabled: on })))).toBe(want);
  });
});

describe('entry line and list updates', () => {
  it.each([
    [{}, 'a --tray'],
    [{ system: true }, 'All users · a --tray'],
    [{ publisher: 'Acme', system: true }, 'Acme · All users · a --tray'],
    [{ command: '' }, ''],
  ])('details of %j', (over, want) => {
    setUiLanguage('en');
    expect(entryDetails(e('a', over))).toBe(want);
  });

  it('replaces only the entry of the same id, in place', () => {
    const list = [e('a'), e('b'), e('c')];
    expect(replaceEntry(list, e('b', { enabled: false })).map((x) => [x.id, x.enabled])).toEqual([
      ['a', true],
      ['b', false],
      ['c', true],
    ]);
  });

  it('keeps the 20 most recent changes', () => {
    const changes: StartupChange[] = Array.from({ length: 25 }, (_, i) => ({ unix: 100 - i, id: `x${i}`, name: 'x', enabled: false }));
    expect(recentChanges(changes).map((c) => c.id)).toEqual(changes.slice(0, 20).map((c) => c.id));
  });
});

describe('StartupScreen', () => {
  function mount(entries: StartupEntry[], over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    const journal: StartupChange[] = [];
    const bridge = installBridge({
      startup_list: () => entries,
      startup_journal: () => journal,
      startup_set: (a) => {
        const found = entries.find((x) => x.id === a.id)!;
        journal.unshift({ unix: 0, id: found.id, name: found.name, enabled: Boolean(a.enabled) });
        return { ...found, enabled: Boolean(a.enabled) };
      },
      ...over,
    });
    render(<StartupScreen />);
    return bridge;
  }
  const row = (id: string) => document.querySelector(`.startup-row[data-id="${id}"]`) as HTMLElement;

  it('turns an entry off with the opposite state, and shows the change first', async () => {
    const bridge = mount([e('notes'), e('ibus', { protected: 'Desktop session component: leave it on.' })]);
    await settle();
    expect(screen.getByTestId('startup-heading').textContent).toBe('2 of 2 programs on');
    expect(row('ibus').querySelector('button')).toBeNull();
    expect(row('ibus').textContent).toContain('Protected');
    expect(row('ibus').textContent).toContain('Desktop session component: leave it on.');
    expect(screen.queryByText('System settings')).toBeNull();

    fireEvent.click(row('notes').querySelector('button')!);
    await settle();
    expect(bridge.sent('startup_set')).toEqual([{ id: 'notes', enabled: false }]);
    expect(row('notes').querySelector('button')!.textContent).toBe('Turn on');
    expect(screen.getByTestId('startup-heading').textContent).toBe('1 of 2 programs on');
    const first = screen.getByTestId('startup-changes').querySelector('.startup-change')!;
    expect(first.textContent).toBe('notesUnknownTurned off');
  });

  it('shows a refusal unchanged and keeps the list as it was', async () => {
    mount([e('notes')], {
      startup_set: () => {
        throw 'Item not found: refresh the list.';
      },
    });
    await settle();
    fireEvent.click(row('notes').querySelector('button')!);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Item not found: refresh the list.');
    expect(row('notes').querySelector('button')!.textContent).toBe('Turn off');
    expect(row('notes').querySelector('button')!.disabled).toBe(false);
    expect(screen.queryByTestId('startup-changes')).toBeNull();
  });

  it('offers the system settings away from Linux, and shows their message', async () => {
    setPlatformInfo({ os: 'windows' });
    installBridge({
      startup_list: () => [],
      startup_journal: () => [],
      startup_open_settings: () => {
        throw 'Manage other programs in your desktop settings.';
      },
    });
    setUiLanguage('en');
    render(<StartupScreen />);
    await settle();
    expect(screen.getByText('No program starts with your session.')).toBeTruthy();
    fireEvent.click(screen.getByText('System settings'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Manage other programs in your desktop settings.');
  });
});
