import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { DiskSample, OverviewFolder, Rebuildable } from '../../foundations/records';
import type { OverviewEvent } from '../../foundations/events';
import { emptyReport, overviewProgress, overviewReducer, overviewWarnings, useOverview, type OverviewReport } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import { DiskHistoryChart } from './DiskHistoryChart';
import { GIB, axisStep, chartModel, dayLines, lastScanLine, monotonePath, openTarget, topKinds, unreferencedImagesText, usedPercent } from './dashboard';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const folder = (name: string, partial = false): OverviewFolder => ({
  key: name,
  name,
  path: `/h/${name}`,
  bytes: 1,
  exists: true,
  partial,
  risk: 'cache',
  note: '',
});
const rebuild = (project: string, kind: string, bytes: number, partial = false): Rebuildable => ({
  project,
  path: `/p/${project}/${kind}`,
  kind,
  ecosystem: 'x',
  bytes,
  partial,
  modifiedUnix: null,
});
const msg = (m: Record<string, unknown>) => ({ scanId: 1, ...m }) as OverviewEvent;

describe('overview reducer', () => {
  it('folds a run into the report', () => {
    const steps: Array<Record<string, unknown>> = [
      { kind: 'started', total: 3 },
      { kind: 'disk', disk: { totalBytes: 10, usedBytes: 4, availableBytes: 6 } },
      { kind: 'folder', folder: folder('npm') },
      { kind: 'lightDone' },
      { kind: 'more', count: 3 },
      { kind: 'rebuildable', item: rebuild('a', 'node_modules', 2) },
      { kind: 'rebuildable', item: rebuild('b', 'target', 5) },
      { kind: 'rebuildable', item: rebuild('c', 'dist', 2) },
      { kind: 'docker', available: true, images: [{ id: 'i', name: 'n', size: '1', referenced: false }] },
      { kind: 'cursor', legacyDbs: [] },
      { kind: 'done' },
    ];
    const r = steps.reduce<OverviewReport>((acc, m) => overviewReducer(acc, msg(m)), emptyReport());
    expect(r.total).toBe(6);
    expect(r.done).toBe(7);
    expect(r.rebuildables.map((x) => x.project)).toEqual(['b', 'a', 'c']);
    expect(r.dockerAvailable).toBe(true);
    expect(r.legacyDbs).toEqual([]);
    expect(overviewProgress(r)).toBe(100);
    expect(overviewProgress({ ...r, done: 1, total: 3 })).toBe(33);
    expect(overviewProgress(emptyReport())).toBe(0);
    // "started" starts again from nothing.
    expect(overviewReducer(r, msg({ kind: 'started', total: 1 }))).toEqual({ ...emptyReport(), total: 1 });
  });

  it.each([
    ['no disk message yet', { ...emptyReport() }, 'linux', []],
    ['an unreadable disk', { ...emptyReport(), disk: null }, 'linux', ['Cannot read disk space.']],
    [
      'partial places on Linux',
      { ...emptyReport(), folders: [folder('Caches', true), folder('npm')], rebuildables: [rebuild('web', 'node_modules', 1, true)] },
      'linux',
      ['Some information about your folders (Caches, web/node_modules) could not be measured: part of it belongs to another user (often root, after a command run with sudo). To include it, make yourself the owner of these files: sudo chown -R $USER followed by the folder path.'],
    ],
    [
      'partial places on macOS',
      { ...emptyReport(), folders: [folder('Caches', true)] },
      'macos',
      ['Some information about your folders (Caches) could not be measured because of macOS permissions. To include it: System Settings › Privacy & Security › Full Disk Access, then turn on Vontrel.'],
    ],
  ])('warnings: %s', (_what, report, os, want) => {
    setUiLanguage('en');
    expect(overviewWarnings(report as OverviewReport, os)).toEqual(want);
  });
});

describe('useOverview', () => {
  it('starts once when the window is visible, follows its own run and cancels', async () => {
    const bridge = installBridge({ 'plugin:window|is_visible': () => true });
    const { result } = renderHook(() => useOverview());
    await settle();
    await settle();
    const starts = bridge.sent('start_overview_scan');
    expect(starts).toHaveLength(1);
    expect(starts[0].deferHeavy).toBe(true);
    const scanId = starts[0].scanId as number;
    bridge.emit('window-shown', null);
    await settle();
    expect(bridge.sent('start_overview_scan')).toHaveLength(1);
    expect(result.current.loading).toBe(true);
    bridge.emit('overview', { scanId, kind: 'started', total: 2 });
    bridge.emit('overview', { scanId: scanId + 1, kind: 'disk', disk: null });
    bridge.emit('overview', { scanId, kind: 'lightDone' });
    expect(result.current.deep).toBe(true);
    expect(result.current.report?.done).toBe(0);
    act(() => result.current.cancel());
    await settle();
    expect(bridge.sent('cancel_overview_scan')).toHaveLength(1);
    bridge.emit('overview', { scanId, kind: 'disk', disk: null });
    expect(result.current.report?.disk).toBeUndefined();
    expect(result.current.deep).toBe(false);
    act(() => result.current.refresh());
    await settle();
    expect(bridge.sent('start_overview_scan')[1].deferHeavy).toBe(false);
  });

  it('waits for a hidden window to be shown', async () => {
    const bridge = installBridge({ 'plugin:window|is_visible': () => false });
    renderHook(() => useOverview());
    await settle();
    await settle();
    expect(bridge.sent('start_overview_scan')).toHaveLength(0);
    bridge.emit('window-shown', null);
    bridge.emit('window-shown', null);
    await settle();
    expect(bridge.sent('start_overview_scan')).toHaveLength(1);
  });
});

describe('dashboard figures', () => {
  it.each([
    [3 * GIB, 1 * GIB],
    [8 * GIB, 2 * GIB],
    [30 * GIB, 10 * GIB],
    [0, 1 * GIB],
    [100 * GIB, 25 * GIB],
  ])('axisStep(%d) = %d', (range, step) => expect(axisStep(range)).toBe(step));

  it('tops the kinds by their sums, equal sums in order of appearance', () => {
    setUiLanguage('en');
    const items = [rebuild('a', 'node_modules', 3 * GIB), rebuild('b', 'target', 4 * GIB), rebuild('c', 'node_modules', 2 * GIB), rebuild('d', 'dist', GIB), rebuild('e', 'build', GIB)];
    expect(topKinds(items)).toBe('node_modules 5 GiB · target 4 GiB · dist 1 GiB');
  });

  it.each([
    [null, 0],
    [{ totalBytes: 0, usedBytes: 0, availableBytes: 0 }, 0],
    [{ totalBytes: 200, usedBytes: 51, availableBytes: 149 }, 26],
    [{ totalBytes: 100, usedBytes: 150, availableBytes: 0 }, 100],
  ])('used percent of %j is %d', (disk, want) => expect(usedPercent(disk)).toBe(want));

  it('draws straight lines under three points and monotone curves from three', () => {
    expect(monotonePath([[0, 0], [10, 5]])).toBe('M0.0,0.0 L10.0,5.0');
    const d = monotonePath([[0, 10], [10, 10], [20, 0]]);
    expect(d.startsWith('M0.0,10.0 C3.3,10.0 6.7,10.0 10.0,10.0 C')).toBe(true);
  });

  it.each([
    ['the home itself', '/home/ana', '/home/ana', /^~ · /],
    ['a folder of the home', '/home/ana/Work', '/home/ana', /^~\/Work · /],
    ['a folder outside it', '/srv/data', '/home/ana', /^\/srv\/data · /],
    ['any root while the home is not known', '/home/ana', '', /^\/home\/ana · /],
  ])('the last scan of %s reads its root as the other screens write it', (_n, root, home, line) => {
    expect(lastScanLine(root, 1714521600, home)).toMatch(line);
  });

  it('opens a folder tile on itself and a file tile on its folder', () => {
    expect(openTarget('/r/a', 'dir', '/r')).toEqual({ folder: '/r/a' });
    expect(openTarget('/r/a/f.txt', 'file', '/r')).toEqual({ folder: '/r/a', focus: '/r/a/f.txt' });
    expect(openTarget('f.txt', 'file', '/r')).toEqual({ folder: '/r', focus: 'f.txt' });
  });
});

describe('disk history chart', () => {
  const now = 1_700_000_000;
  const sample = (daysBack: number, usedGiB: number): DiskSample => ({ dateUnix: now - daysBack * 86400, used: usedGiB * GIB, total: 100 * GIB });

  it('keeps the sample before the period, and the last alone when none is recent', () => {
    const samples = [sample(40, 50), sample(20, 52), sample(5, 53), sample(0, 51)];
    const m = chartModel(samples, 30, now)!;
    expect(m.shown).toHaveLength(4);
    expect(chartModel(samples, 7, now)!.shown).toHaveLength(3);
    const old = chartModel([sample(100, 50), sample(95, 51)], 30, now)!;
    expect(old.shown).toHaveLength(1);
    expect(old.x1 - old.x0).toBe(3600);
    expect(chartModel([sample(1, 1)], 30, now)).toBeNull();
    // The week's reference: the latest at least seven days old.
    expect(m.reference.used).toBe(52 * GIB);
    expect(m.delta).toBe(-1 * GIB);
    expect(m.thisWeek).toBe(true);
    expect(chartModel([sample(3, 1), sample(0, 2)], 30, now)!.thisWeek).toBe(false);
  });

  it('spaces the date lines by the width', () => {
    const lines = dayLines(now - 90 * 86400, now, 260);
    expect(lines.length).toBe(2);
    expect(lines[1] - lines[0]).toBeGreaterThanOrEqual(45 * 86400 - 3600);
  });

  it('shows the change of the week or the empty text', () => {
    setUiLanguage('fr');
    const t = Math.floor(Date.now() / 1000);
    const s = (d: number, used: number): DiskSample => ({ dateUnix: t - d * 86400, used, total: 100 * GIB });
    render(<DiskHistoryChart samples={[s(8, 12 * GIB), s(0, 10 * GIB)]} />);
    expect(screen.getByTestId('history-change').textContent).toBe('− 2 Gio cette semaine');
    expect(screen.getByTestId('history-change').className).toContain('down');
    cleanup();
    render(<DiskHistoryChart samples={[s(8, 10 * GIB), s(0, 10 * GIB + 50 * 1024 * 1024)]} />);
    expect(screen.getByTestId('history-change').textContent).toBe('Stable cette semaine');
    fireEvent.click(screen.getByText('7 jours'));
    expect(screen.getByText('7 jours').getAttribute('aria-checked')).toBe('true');
    cleanup();
    render(<DiskHistoryChart samples={[s(0, 1)]} />);
    expect(screen.getByText(/La courbe apparaîtra/)).toBeTruthy();
  });
});

describe('the developer tile', () => {
  it.each([
    ['fr', 0, '0 image Docker sans conteneur'],
    ['fr', 1, '1 image Docker sans conteneur'],
    ['fr', 2, '2 images Docker sans conteneur'],
    ['en', 0, '0 Docker images without a container'],
    ['en', 1, '1 Docker image without a container'],
  ] as const)('in %s, %i unreferenced images read %s', (lang, n, want) => {
    setUiLanguage(lang);
    expect(unreferencedImagesText(n)).toBe(want);
  });
});
