import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { DiskOverview, RestoreList, Volume } from '../../foundations/records';
import { restoreCountLine, restoreResultLine, snapshotResultLine } from '../../cleanup';
import { installBridge, settle } from '../../testing/mockBridge';
import { DisksScreen } from './DisksScreen';
import { hiddenLine, volumeLine, volumePercent } from './disks';
import { InShell } from '../../testing/shell';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const volume = (over: Partial<Volume> = {}): Volume => ({
  name: 'System',
  mount: '/',
  fileSystem: 'ext4',
  total: 100,
  available: 40,
  used: 60,
  kind: 'system',
  removable: false,
  readOnly: false,
  encrypted: null,
  note: '',
  ...over,
});

describe('volume rows', () => {
  it.each([
    [1024 * 1024, 2 * 1024 ** 4, 1],
    [0, 100, 0],
    [5, 0, 0],
    [50, 100, 50],
  ])('bar of %d used of %d is %d %%', (used, total, want) => expect(volumePercent(used, total)).toBe(want));

  it.each([
    [volume(), 'en', '/ · EXT4 · Startup'],
    [volume({ mount: '/home/anna/data', kind: 'data', readOnly: true, fileSystem: 'xfs' }), 'en', '~/data · XFS · Read-only'],
    [volume({ mount: null, kind: 'external', removable: true, encrypted: true, fileSystem: 'vfat' }), 'fr', 'VFAT · Chiffré · Amovible'],
  ])('small line of %j in %s', (v, lang, want) => {
    setUiLanguage(lang as 'fr' | 'en');
    expect(volumeLine(v, '/home/anna')).toBe(want);
  });

  it('joins the parts of a hidden volume', () => {
    expect(hiddenLine({ fileSystem: 'swap', mount: null })).toBe('swap');
    expect(hiddenLine({ fileSystem: '', mount: '/boot/efi' })).toBe('/boot/efi');
  });
});

describe('copies panels texts', () => {
  it.each([
    [{ deleted: 2, failed: 0, freedBytes: 0 }, 'en', '2 deleted.', '2 snapshots deleted.'],
    [{ deleted: 1, failed: 0, freedBytes: 2048 }, 'en', '1 deleted · 2 KiB freed.', '1 snapshot deleted · 2 KiB freed.'],
    [{ deleted: 1, failed: 1, freedBytes: 9 }, 'en', '1 deleted · 9 bytes freed.', '1 deleted, 1 refused: macOS did not get permission.'],
    [{ deleted: 2, failed: 0, freedBytes: 0 }, 'fr', '2 supprimés.', '2 instantanés supprimés.'],
    [{ deleted: 0, failed: 2, freedBytes: 0 }, 'fr', '0 supprimé.', '0 supprimé, 2 refusés\u00a0: macOS n’a pas obtenu l’autorisation.'],
  ])('result %j in %s', (r, lang, restore, snapshot) => {
    setUiLanguage(lang as 'fr' | 'en');
    expect(restoreResultLine(r)).toBe(restore);
    expect(snapshotResultLine(r)).toBe(snapshot);
  });

  it.each([
    [0, null, 'en', '0 copy'],
    [1, null, 'en', '1 copy'],
    [3, 2048, 'en', '3 copies · 2 KiB used'],
    [3, 0, 'fr', '3 copies'],
    [1, 0, 'fr', '1 copie'],
  ])('count line of %d points', (n, used, lang, want) => {
    setUiLanguage(lang as 'fr' | 'en');
    const list: RestoreList = { points: Array.from({ length: n }, (_, i) => ({ id: String(i + 1), date: 'd', description: '' })), used };
    expect(restoreCountLine(list)).toBe(want);
  });
});

const overview = (over: Partial<DiskOverview> = {}): DiskOverview => ({
  volumes: [volume(), volume({ name: 'STICK', mount: '/run/media/a/STICK', kind: 'external', available: null })],
  hidden: [],
  diskTool: null,
  restoreTool: null,
  restorePoints: null,
  ...over,
});

describe('disks screen', () => {
  it('lists the volumes, the system space and the install hint; leaving cancels the measure', async () => {
    setUiLanguage('en');
    let answer: unknown = null;
    const bridge = installBridge({
      disk_overview: () => overview(),
      system_space: () => answer,
    });
    answer = [
      { key: 'caches', label: 'Your app caches', note: 'n', bytes: 2048, partial: true, path: '/h/.cache' },
      { key: 'logs', label: 'Logs', note: 'l', bytes: 1024, partial: false, path: null },
    ];
    const opened: string[] = [];
    const { unmount } = render(<InShell home="/h"><DisksScreen explore={(p) => opened.push(p)} /></InShell>);
    await settle();
    expect(bridge.sent('system_space')[0].measureId).toBeGreaterThan(1_600_000_000_000);
    expect(screen.getAllByTestId('volume-free').map((e) => e.textContent)).toEqual(['40 bytes free', '']);
    expect(screen.getAllByTestId('system-size').map((e) => e.textContent)).toEqual(['≥ 2 KiB', '1 KiB']);
    expect(screen.queryByTestId('hidden-volumes')).toBeNull();
    expect(screen.getByText(/No disk management tool found/)).toBeTruthy();
    expect(screen.queryByTestId('restore-points-panel')).toBeNull();
    fireEvent.click(screen.getByText('Open'));
    expect(opened).toEqual(['/h/.cache']);
    unmount();
    expect(bridge.sent('cancel_system_space')).toHaveLength(1);
  });

  it('keeps the earlier items when a replaced measure answers null', async () => {
    setUiLanguage('en');
    let answer: unknown = [];
    installBridge({ disk_overview: () => overview({ diskTool: 'Disks', restorePoints: 'Timeshift', hidden: [{ name: 'swap', fileSystem: 'swap', used: 4096, note: 'Swap', mount: null }] }), system_space: () => answer });
    render(<InShell home="/h"><DisksScreen explore={() => {}} /></InShell>);
    await settle();
    expect(screen.getByText('Nothing notable to report.')).toBeTruthy();
    expect(screen.getByText('Open Disks')).toBeTruthy();
    expect(screen.getByText('Timeshift snapshots')).toBeTruthy();
    expect(screen.getByText(/they take 4 KiB on disk/)).toBeTruthy();
    answer = null;
    fireEvent.click(screen.getByText('Refresh'));
    await settle();
    expect(screen.getByText('Nothing notable to report.')).toBeTruthy();
  });

  it('restore points: listed on request, all but the latest deleted after confirmation', async () => {
    setUiLanguage('en');
    const points = ['1', '2', '3', '4', '5'].map((id) => ({ id, date: `2024-01-0${id} 10:00:00`, description: id === '5' ? '' : `d${id}` }));
    const bridge = installBridge({
      disk_overview: () => overview({ restorePoints: 'Snapper' }),
      system_space: () => [],
      restore_points: () => ({ points, used: null }),
      delete_restore_points: (a) => ({ deleted: (a.ids as string[]).length, failed: 0, freedBytes: 0 }),
    });
    render(<InShell home="/h"><DisksScreen explore={() => {}} /></InShell>);
    await settle();
    expect(bridge.sent('restore_points')).toHaveLength(0);
    fireEvent.click(screen.getByText('Show the copies'));
    await settle();
    expect(screen.getByText('5 copies')).toBeTruthy();
    expect(screen.getByText('2024-01-05 10:00:00 · latest')).toBeTruthy();
    expect(screen.getByText('5')).toBeTruthy();
    fireEvent.click(screen.getByText('Keep only the latest'));
    expect(screen.getByText('Delete 4 copies?')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete permanently'));
    await settle();
    expect(bridge.sent('delete_restore_points')[0].ids).toEqual(['1', '2', '3', '4']);
    expect(screen.getByText('4 deleted.')).toBeTruthy();
    expect(screen.getByText('1 copy')).toBeTruthy();
    expect(screen.queryByText('Keep only the latest')).toBeNull();
  });
});
