import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { SettingsHook, Updater, Watch } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import { detectedProfile, exportDone, trackedSection } from './settings';
import { SettingsScreen } from './SettingsScreen';
import { InShell } from '../../testing/shell';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
  vi.unstubAllGlobals();
});

const updater: Updater = {
  status: 'idle',
  update: null,
  progress: { done: 0, total: null },
  error: '',
  version: '0.9.0',
  auto: true,
  setAuto: () => {},
  checkNow: () => {},
  install: () => {},
  restart: () => {},
  dismissed: false,
  dismiss: () => {},
};

function settingsHook(exclusions: string[], sent: string[][]): SettingsHook {
  return {
    settings: null,
    error: '',
    exclusions,
    setExclusions: async (paths) => {
      sent.push(paths);
    },
    isExcluded: () => false,
    reload: async () => {},
  };
}

describe('settings texts', () => {
  it.each([
    ['', true, ['projets', 'Git'], 'Detected: developer (project folder, Git).'],
    ['', false, [], 'Detected: everyday use (no developer tools found).'],
    ['dev', true, ['Git'], ''],
  ])('profile %j (dev %s, %j): %s', (choice, dev, signals, text) => {
    setUiLanguage('en');
    expect(detectedProfile(choice, dev, signals)).toBe(text);
  });

  it('counts the exported operations with their plural', () => {
    setUiLanguage('en');
    expect(exportDone(1, '~/h.csv')).toBe('1 operation exported to ~/h.csv.');
    setUiLanguage('fr');
    expect(exportDone(0, '~/h.csv')).toBe('0 opération exportée dans ~/h.csv.');
    expect(exportDone(3, '~/h.csv')).toBe('3 opérations exportées dans ~/h.csv.');
  });

  it('highlights the first section in the band, or keeps the current one', () => {
    expect(trackedSection({ exclusions: true, display: true }, 'updates')).toBe('exclusions');
    expect(trackedSection({ exclusions: false }, 'display')).toBe('display');
  });
});

describe('settings screen', () => {
  const watch: Watch = {
    settings: { enabled: true, thresholdMib: 3000, intervalHours: 6, autoClean: false },
    report: null,
    checking: false,
    error: '',
    check: () => {},
    save: async () => {},
  };

  it('adds and removes exclusions, and exports the history to the chosen file', async () => {
    setUiLanguage('en');
    const bridge = installBridge({
      'plugin:dialog|open': () => '/home/ann/Keep',
      'plugin:dialog|save': () => '/home/ann/vontrel-history.csv',
      export_history: () => 4,
    });
    const sent: string[][] = [];
    render(<InShell home="/home/ann"><SettingsScreen settings={settingsHook(['/home/ann/Old'], sent)} updater={updater} watch={watch} aiSection={null} /></InShell>);
    fireEvent.click(screen.getByRole('button', { name: 'Add a folder…' }));
    await settle();
    expect(sent[0]).toEqual(['/home/ann/Old', '/home/ann/Keep']);
    fireEvent.click(screen.getByRole('button', { name: 'Stop excluding' }));
    expect(sent[1]).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Export as CSV…' }));
    await settle();
    expect(bridge.sent('plugin:dialog|save')[0]).toEqual({
      options: { title: 'Export the history', defaultPath: 'vontrel-history.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
    });
    expect(bridge.sent('export_history')).toEqual([{ path: '/home/ann/vontrel-history.csv' }]);
    expect(screen.getByTestId('export-line').textContent).toBe('4 operations exported to ~/vontrel-history.csv.');
  }, 15000);

  it('shows a build without updates plainly: no switch, no check button, the reason', () => {
    setUiLanguage('en');
    installBridge();
    render(<SettingsScreen settings={settingsHook([], [])} updater={{ ...updater, status: 'off', version: '0.9.0' }} watch={watch} aiSection={null} />);
    expect(screen.queryByRole('switch', { name: 'Check automatically' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Check now' })).toBeNull();
    expect(screen.getByText('This build of Vontrel does not look for updates: install new versions yourself.')).toBeTruthy();
  });

  it('selects no threshold for a stored value outside the list', () => {
    setUiLanguage('en');
    installBridge();
    render(<SettingsScreen settings={settingsHook([], [])} updater={updater} watch={watch} aiSection={null} />);
    const group = screen.getByRole('radiogroup', { name: 'Notification threshold' });
    expect(group.querySelectorAll('.selected')).toHaveLength(0);
    expect(screen.getByRole('radiogroup', { name: 'Check frequency' }).querySelector('.selected')?.textContent).toBe('6 h');
  });

  it('shows the report on request and asks again when the full paths switch changes', async () => {
    setUiLanguage('en');
    const bridge = installBridge({ support_report: (a) => (a.full ? 'full report' : 'masked report') });
    render(<SettingsScreen settings={settingsHook([], [])} updater={updater} watch={watch} aiSection={null} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Include full paths' }));
    await settle();
    expect(bridge.sent('support_report')).toHaveLength(0);
    fireEvent.click(screen.getByRole('switch', { name: 'Include full paths' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show the report' }));
    await settle();
    expect(screen.getByTestId('support-report').textContent).toBe('masked report');
    fireEvent.click(screen.getByRole('switch', { name: 'Include full paths' }));
    await settle();
    expect(screen.getByTestId('support-report').textContent).toBe('full report');
  });
  // The clipboard of the engine: it takes a write only while the click runs.
  function clipboard(refuse: boolean) {
    const written: string[] = [];
    let inClick = false;
    vi.stubGlobal(
      'ClipboardItem',
      class {
        constructor(readonly items: Record<string, Promise<Blob>>) {}
      },
    );
    // A blob that reads back the text it was made of at once, as the
    // engine's does (the tests' document cannot read one as text).
    vi.stubGlobal(
      'Blob',
      class {
        constructor(readonly parts: string[]) {}
        text = async () => this.parts.join('');
      },
    );
    vi.stubGlobal('navigator', {
      ...navigator,
      clipboard: {
        write: async (items: Array<{ items: Record<string, Promise<Blob>> }>) => {
          if (refuse || !inClick) throw new Error('NotAllowedError: not allowed by the user agent');
          written.push(await (await items[0].items['text/plain']).text());
        },
      },
    });
    const click = (el: HTMLElement) => {
      inClick = true;
      fireEvent.click(el);
      inClick = false;
    };
    return { written, click };
  }

  it.each([
    [false, ['the report'], 'Form opened in your browser: paste the report (⌘V / Ctrl+V) at the end of your message.'],
    [true, [], 'Cannot copy: select the text and copy it. Form opened in your browser.'],
  ])('reports a problem with the clipboard refusing: %s', async (refuse, written, info) => {
    setUiLanguage('en');
    const bridge = installBridge({ support_report: () => 'the report' });
    const board = clipboard(refuse);
    render(<SettingsScreen settings={settingsHook([], [])} updater={updater} watch={watch} aiSection={null} />);
    board.click(screen.getByRole('button', { name: 'Report a problem' }));
    await settle();
    expect(board.written).toEqual(written);
    expect(bridge.sent('open_site')).toEqual([{ page: 'contact.html', subject: 'probleme' }]);
    expect(screen.getByText(info)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
