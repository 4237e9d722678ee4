import { cleanup as unmount, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { CloudScan, LocalFile } from '../../foundations/records';
import { useCloud } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import { CloudFreeScreen } from './CloudFreeScreen';
import { allState, chosenFiles, daysUnused, freeLabel, shownFiles, skippedCount } from './cloud';
import { InShell } from '../../testing/shell';

afterEach(() => {
  unmount();
  setUiLanguage('fr');
  delete window.__VONTREL_IPC__;
});

// The screen counts days from the clock.
const NOW = Math.floor(Date.now() / 1000);
const DAY = 86400;
const f = (path: string, provider: number, daysAgo: number | null, allocated = 600): LocalFile => ({
  path,
  name: path.split('/').pop() ?? path,
  provider,
  allocated,
  lastUsedUnix: daysAgo === null ? null : NOW - daysAgo * DAY,
  fingerprint: `fp-${path}`,
});
const scan: CloudScan = {
  supported: true,
  providers: [
    { name: 'OneDrive', path: '/c/OneDrive' },
    { name: 'Dropbox', path: '/c/Dropbox' },
  ],
  stats: [
    { localBytes: 3000, localFiles: 2, onlineFiles: 5 },
    { localBytes: 1000, localFiles: 1, onlineFiles: 0 },
  ],
  files: [f('/c/OneDrive/big', 0, 200, 2000), f('/c/Dropbox/old', 1, 95), f('/c/OneDrive/new', 0, 3), f('/c/OneDrive/unknown', 0, null)],
  truncated: false,
};

describe('cloud rules', () => {
  it.each([
    [-1, 0, ['/c/OneDrive/big', '/c/Dropbox/old', '/c/OneDrive/new', '/c/OneDrive/unknown']],
    [-1, 30, ['/c/OneDrive/big', '/c/Dropbox/old', '/c/OneDrive/unknown']],
    [-1, 180, ['/c/OneDrive/big', '/c/OneDrive/unknown']],
    [0, 90, ['/c/OneDrive/big', '/c/OneDrive/unknown']],
    [1, 0, ['/c/Dropbox/old']],
  ])('provider %d, %d days: %o', (provider, age, paths) => {
    expect(shownFiles(scan, provider, age, NOW).map((x) => x.path)).toEqual(paths);
  });

  it('counts days, chosen files and the select-all state', () => {
    expect(daysUnused({ lastUsedUnix: NOW - 2 * DAY - 5 }, NOW)).toBe(2);
    const shown = shownFiles(scan, 0, 0, NOW);
    const checked = new Set(['/c/OneDrive/big', '/c/Dropbox/old']);
    expect(chosenFiles(shown, checked).map((x) => x.path)).toEqual(['/c/OneDrive/big']);
    expect(allState(shown, checked)).toBe('some');
    expect(allState(shown, new Set(shown.map((x) => x.path)))).toBe('all');
    expect(allState(shown, new Set())).toBe('none');
  });

  it.each([
    ['en', [f('/a', 0, 1)], 'Free 600 bytes (1 file)'],
    ['en', [f('/a', 0, 1), f('/b', 0, 1)], 'Free 1.2 KiB (2 files)'],
    ['fr', [f('/a', 0, 1)], 'Libérer 600 octets (1 fichier)'],
    ['fr', [f('/a', 0, 1), f('/b', 0, 1)], 'Libérer 1,2 Kio (2 fichiers)'],
  ] as const)('%s: %j', (lang, files, label) => {
    setUiLanguage(lang);
    expect(freeLabel([...files])).toBe(label);
  });

  it('skipped are the items neither freed nor requested', () => {
    const report = {
      report: { freed: 1, requested: 1, freedBytes: 5, items: [{ path: '/a' }, { path: '/b' }, { path: '/c' }, { path: '/d' }] },
      freeBefore: 1,
      freeAfter: 2,
    };
    expect(skippedCount(report)).toBe(2);
  });
});

function Harness() {
  const cloud = useCloud();
  return <InShell home="/home/u"><CloudFreeScreen cloud={cloud} onFreed={() => {}} /></InShell>;
}

describe('cloud screen', () => {
  it('on Linux shows the warning alone after its scan', async () => {
    setUiLanguage('en');
    const bridge = installBridge();
    const view = render(<Harness />);
    await settle();
    const [start] = bridge.sent('start_cloud_scan');
    expect(view.getByText(/Looking for local copies/)).toBeTruthy();
    bridge.emit('cloud-space', { ...start, kind: 'done', supported: false, providers: [], stats: [], files: [], truncated: false });
    expect(view.getByRole('note').textContent).toBe(
      'On Linux, no sync service offers “online-only” files in a standard way: this feature is available on macOS and Windows.',
    );
    expect(view.container.querySelector('table')).toBeNull();
    expect(view.container.querySelector('[data-panel="providers"]')).toBeNull();
    expect(view.queryByText(/^Free \d/)).toBeNull();
  });

  it('with a supporting scan: cards, filters, checks and the free request', async () => {
    setUiLanguage('en');
    const bridge = installBridge();
    const view = render(<Harness />);
    await settle();
    const [start] = bridge.sent('start_cloud_scan');
    bridge.emit('cloud-space', { ...start, kind: 'done', ...scan });
    expect(view.getByText('3 files stored on this disk')).toBeTruthy();  // 30+ days by default
    expect(view.getByText('—')).toBeTruthy();  // the unknown last use
    fireEvent.click(view.getByText('Dropbox', { selector: 'strong' }));
    expect(view.getByText('1 file stored on this disk')).toBeTruthy();
    fireEvent.click(view.getByLabelText('Select all'));
    expect(view.getByText('Free 600 bytes (1 file)')).toBeTruthy();
    fireEvent.click(view.getByText('All'));  // changing the age empties the checks
    expect(view.queryByText(/^Free 600/)).toBeNull();
    fireEvent.click(view.getByLabelText('Select old'));
    fireEvent.click(view.getByText('Free 600 bytes (1 file)'));
    await settle();
    expect(bridge.sent('start_cloud_free')[0].items).toEqual([{ path: '/c/Dropbox/old', fingerprint: 'fp-/c/Dropbox/old' }]);
  });
});
