import { cleanup as unmount, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { AppRecord, Leftover } from '../../foundations/records';
import type { Cleanup } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import { AppsScreen } from './AppsScreen';
import { appSubline, checkedAfter, ticked, toggled } from './leftovers';
import { InShell } from '../../testing/shell';

afterEach(() => {
  unmount();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const left = (path: string, over: Partial<Leftover> = {}): Leftover => ({
  name: path.split('/').pop()!,
  path,
  kind: 'dir',
  allocated: 4096,
  extension: '',
  risk: { level: 'cache', reason: '', cloud: false },
  fingerprint: `fp-${path}`,
  note: 'Cache',
  recommended: true,
  ...over,
});
const protectedRow = (path: string) => left(path, { risk: { level: 'protege', reason: 'x', cloud: false } });

describe('checkedAfter', () => {
  const a = left('/h/a');
  const b = left('/h/b', { recommended: false });
  const p = protectedRow('/h/p');
  it.each([
    ['first load: the recommended ones', [a, b, p], null, [], ['/h/a']],
    ['a protected row is never ticked, even when it was', [p], [p], ['/h/p'], []],
    ['an unticked row stays unticked', [a, b], [a, b], [], []],
    ['a ticked row stays ticked although not recommended', [a, b], [a, b], ['/h/b'], ['/h/b']],
    ['a row seen for the first time follows its recommendation', [a, b], [b], [], ['/h/a']],
  ] as const)('%s', (_what, rows, before, was, want) => {
    expect([...checkedAfter([...rows], before ? [...before] : null, new Set(was))]).toEqual(want);
  });

  it('toggles a box, never into a protected row, and totals the ticked rows', () => {
    const p2 = protectedRow('/h/p2');
    expect([...toggled(new Set(), p2)]).toEqual([]);
    expect([...toggled(new Set(['/h/a']), a)]).toEqual([]);
    expect([...toggled(new Set(), b)]).toEqual(['/h/b']);
    const sum = ticked([a, left('/h/c', { allocated: null }), p2], new Set(['/h/a', '/h/c', '/h/p2']));
    expect(sum.items.map((r) => r.path)).toEqual(['/h/a', '/h/c']);
    expect(sum.bytes).toBe(4096);
  });
});

describe('appSubline', () => {
  it.each([
    [{ bundleId: 'org.x.App', publisher: 'X', version: '2.1' }, 'org.x.App · 2.1'],
    [{ bundleId: null, publisher: 'X', version: null }, 'X'],
    [{ bundleId: null, publisher: null, version: null }, 'Unknown identifier'],
    [{ bundleId: null, publisher: null, version: '3', uninstaller: true }, 'Unknown publisher · 3'],
  ])('%j → %s', (over, want) => {
    setUiLanguage('en');
    expect(appSubline({ uninstaller: false, ...over })).toBe(want);
  });
});

describe('AppsScreen', () => {
  const app = (name: string, over: Partial<AppRecord> = {}): AppRecord => ({
    name,
    key: `/h/.var/app/${name}`,
    path: `/h/.var/app/${name}`,
    bundleId: name,
    publisher: null,
    version: null,
    apple: false,
    running: false,
    allocated: 8192,
    uninstaller: false,
    installed: false,
    source: 'flatpak',
    ...over,
  });
  const cleanupStub = (): Cleanup => ({ running: null, report: null, error: '', start: () => {}, cancel: () => {}, clear: () => {} });

  it('lists the apps, ticks the recommended leftovers and hands only the ticked ones to the dry run', async () => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    const rows = [left('/h/.var/app/Gone'), left('/h/.config/autostart/Gone.desktop', { recommended: false }), protectedRow('/h/p')];
    const bridge = installBridge({
      list_apps: () => [app('Gone'), app('Editor', { installed: true, running: true, source: 'desktop' }), app('Viewer', { bundleId: 'View', installed: true, allocated: 0, source: 'desktop' })],
      app_leftovers: () => rows,
      simulate_cleanup: () => ({ items: [], allowed: 0, refused: 0, bytes: 0, files: 0 }),
    });
    render(<InShell home="/h"><AppsScreen cleanup={cleanupStub()} /></InShell>);
    await settle();
    const listed = [...document.querySelectorAll('.app-row')].map((r) => r.textContent);
    expect(listed).toEqual(['GoneGoneRemoved8 KiB', 'EditorEditorOpen8 KiB', 'ViewerView—']);

    fireEvent.click(document.querySelector('.app-row[data-key="/h/.var/app/Gone"]')!);
    await settle();
    expect(bridge.sent('app_leftovers')).toEqual([{ path: '/h/.var/app/Gone', name: 'Gone', publisher: null }]);
    const boxes = [...document.querySelectorAll('.leftover input')] as HTMLInputElement[];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [false, false],
      [false, true],
    ]);
    fireEvent.click(boxes[2]);
    expect(boxes[2].checked).toBe(false);
    const trash = screen.getByTestId('leftovers-trash');
    expect(trash.textContent).toBe('Move to Trash… (1 item, 4 KiB)');
    fireEvent.click(boxes[1]);
    expect(trash.textContent).toBe('Move to Trash… (2 items, 8 KiB)');
    fireEvent.click(trash);
    await settle();
    expect(document.querySelector('.dialog')).not.toBeNull();
    expect(bridge.sent('simulate_cleanup')).toEqual([
      {
        items: [
          { path: '/h/.var/app/Gone', fingerprint: 'fp-/h/.var/app/Gone' },
          { path: '/h/.config/autostart/Gone.desktop', fingerprint: 'fp-/h/.config/autostart/Gone.desktop' },
        ],
        action: 'trash',
      },
    ]);
    expect(bridge.sent('start_cleanup')).toEqual([]);
  });

  it('shows the refusal of a leftover search in the alert', async () => {
    setUiLanguage('en');
    installBridge({
      list_apps: () => [app('Trap')],
      app_leftovers: () => {
        throw 'App identifier refused: ..';
      },
    });
    render(<InShell home="/h"><AppsScreen cleanup={cleanupStub()} /></InShell>);
    await settle();
    fireEvent.click(document.querySelector('.app-row')!);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('App identifier refused: ..');
    expect(screen.getByText('No data found in your home folder.')).toBeTruthy();
  });
});
