import { cleanup as unmount, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Entry, RiskLevel } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import type { DuplicateGroup } from '../../foundations/records';
import { useCleanup, useDuplicates } from '../../hooks';
import { installBridge, settle, type MockBridge } from '../../testing/mockBridge';
import { DuplicatesScreen } from './DuplicatesScreen';
import { bulkCopies, extraCopies, fileStatus, groupCopies, heldBack, orderedGroups, progressView, recoverable } from './groups';
import { InShell } from '../../testing/shell';

const row = (path: string, level: RiskLevel = 'personnel', allocated = 100): Entry => ({
  name: path.split('/').pop() as string,
  path,
  kind: 'file',
  allocated,
  extension: '',
  modifiedUnix: 1_700_000_000,
  risk: { level, reason: `reason of ${level}`, cloud: false },
  fingerprint: `fp:${path}`,
});
const group = (hash: string, files: Entry[]): DuplicateGroup => ({
  hash,
  size: 100,
  files,
  keep: files[0].path,
  wasted: files.slice(1).reduce((s, f) => s + (f.allocated ?? 0), 0),
  identities: Object.fromEntries(files.map((f) => [f.path, `id:${f.path}`])),
});

// Two groups of two: the extra copy of the first is cautious.
const g1 = group('g1', [row('/h/a/one'), row('/h/b/one', 'prudence')]);
const g2 = group('g2', [row('/h/a/two'), row('/h/b/two')]);
const allProtected = group('g3', [row('/h/a/three'), row('/h/sys/three', 'protege')]);

describe('the order of the groups', () => {
  it('keeps the most wasted first and puts groups that waste as much in natural order of their kept copy', () => {
    const g = (keep: string, wasted: number): DuplicateGroup => ({ ...group(keep, [row(keep)]), wasted });
    const order = orderedGroups([g('/h/notes-10', 5), g('/h/big', 9), g('/h/notes-2', 5), g('/h/notes-1', 5)]);
    expect(order.map((x) => x.keep)).toEqual(['/h/big', '/h/notes-1', '/h/notes-2', '/h/notes-10']);
  });
});

describe('which copies may go', () => {
  it.each([
    ['bulk leaves the cautious copy out and counts it', [g1, g2], {}, ['/h/b/two'], 1],
    ['choosing another kept file makes the recommended one an extra copy', [g2], { g2: '/h/b/two' }, ['/h/a/two'], 0],
    ['protected copies are never offered', [allProtected], {}, [], 0],
    ['a choice that names no row offers nothing of its group', [g2], { g2: '/h/gone' }, [], 0],
    ['a kept copy without an identity offers nothing of its group', [{ ...g2, identities: {} }], {}, [], 0],
  ] as const)('%s', (_name, groups, choices, bulk, held) => {
    expect(bulkCopies([...groups], choices).map((c) => c.path)).toEqual(bulk);
    expect(heldBack([...groups], choices)).toBe(held);
  });

  it('each copy carries the copy of its group that stays', () => {
    expect(groupCopies(g1, {}).map((c) => [c.path, c.keep])).toEqual([['/h/b/one', { path: '/h/a/one', fingerprint: 'id:/h/a/one' }]]);
    expect(groupCopies(g2, { g2: '/h/b/two' })[0].keep).toEqual({ path: '/h/b/two', fingerprint: 'id:/h/b/two' });
    // The group's own button offers its cautious copy.
    expect(extraCopies([g1], {}).map((c) => c.path)).toEqual(['/h/b/one']);
  });

  it.each([
    ['the recommended copy', g2, '/h/a/two', {}, 'Kept (recommended)'],
    ['a kept copy the user chose', g2, '/h/b/two', { g2: '/h/b/two' }, 'Kept'],
    ['the recommended copy once another is kept', g2, '/h/a/two', { g2: '/h/b/two' }, 'Extra copy'],
    ['a cautious extra copy', g1, '/h/b/one', {}, 'Extra copy · check it'],
  ] as const)('status of %s', (_name, g, path, choices, status) => {
    setUiLanguage('en');
    expect(fileStatus(g, g.files.find((f) => f.path === path) as Entry, choices)).toBe(status);
  });

  it('a group recovers every copy but the kept one, protected ones included', () => {
    expect(recoverable(allProtected, {})).toBe(100);
    expect(recoverable(group('g4', [row('/x', 'cache', 10), row('/y', 'cache', 20), row('/z', 'protege', 30)]), { g4: '/y' })).toBe(40);
  });

  it.each([
    ['Finding files', 0, 0, null, null],
    ['Quick comparison', 0, 1200, 0, '1,200 files'],
    ['Full checksums', 1_048_576, 4_194_304, 25, '1 MiB / 4 MiB'],
  ] as const)('progress of %s', (phase, done, total, value, detail) => {
    setUiLanguage('en');
    expect(progressView({ phase, done, total })).toEqual({ value, detail });
  });
});

let bridge: MockBridge;
beforeEach(() => {
  setUiLanguage('en');
  bridge = installBridge({ simulate_cleanup: () => ({ action: 'trash', items: [], allowed: 0, refused: 0, allowedBytes: 0, allowedFiles: 0 }) });
});
afterEach(() => {
  unmount();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
});

function Harness() {
  const dups = useDuplicates();
  const cleanup = useCleanup();
  return <InShell home="/h"><DuplicatesScreen dups={dups} tree={{ summary: null }} cleanup={cleanup} /></InShell>;
}

describe('duplicates screen', () => {
  it('searches the home folder, shows the phases, then groups whose kept copy the user may change', async () => {
    render(<Harness />);
    await settle();
    expect(screen.getByRole('button', { name: /~/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: '≥ 10 MiB' }));
    fireEvent.click(screen.getByRole('button', { name: 'Find duplicates' }));
    await settle();
    const [start] = bridge.sent('start_duplicates');
    expect(start).toMatchObject({ root: '/h', minSize: 10_485_760 });
    const scanId = start.scanId as number;
    expect(screen.getByTestId('duplicates-progress').textContent).toBe('Finding files… ');
    bridge.emit('duplicates', { scanId, kind: 'progress', phase: 'Full checksums', done: 512, total: 2048 });
    expect(screen.getByTestId('duplicates-progress').textContent).toBe('Full checksums… 512 bytes / 2 KiB');
    // Another run's payload is not followed.
    bridge.emit('duplicates', { scanId: scanId + 1, kind: 'done', groups: [], wastedBytes: 0, filesCompared: 0, truncated: false });
    expect(screen.queryByTestId('duplicate-figures')).toBeNull();
    bridge.emit('duplicates', { scanId, kind: 'done', groups: [g1, g2], wastedBytes: 200, filesCompared: 9, truncated: false });

    const figures = screen.getByTestId('duplicate-figures');
    expect(within(figures).getByText('2')).toBeTruthy();
    expect(within(figures).getByText('9')).toBeTruthy();
    expect(screen.getByTestId('bulk-bar').textContent).toContain('1 extra copy');
    expect(screen.getByText(/1 copy marked “Caution” is not included/)).toBeTruthy();

    // Keeping the other copy of the second group changes the rows at once.
    fireEvent.click(screen.getByRole('radio', { name: 'Keep /h/b/two' }));
    const second = document.querySelector('[data-hash="g2"]') as HTMLElement;
    expect(within(second).getByText('Kept')).toBeTruthy();
    expect(within(second).getByText('Extra copy')).toBeTruthy();

    // The bulk action hands the copies, each with its kept copy, to the dry run.
    fireEvent.click(screen.getByRole('button', { name: 'Move all extra copies to the Trash…' }));
    await settle();
    expect(bridge.sent('simulate_cleanup')[0].items).toEqual([
      { path: '/h/a/two', fingerprint: 'fp:/h/a/two', keep: { path: '/h/b/two', fingerprint: 'id:/h/b/two' } },
    ]);
  });

  it('a group whose other copies are all protected cannot delete them', async () => {
    render(<Harness />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Find duplicates' }));
    await settle();
    const scanId = bridge.sent('start_duplicates')[0].scanId as number;
    bridge.emit('duplicates', { scanId, kind: 'done', groups: [allProtected], wastedBytes: 100, filesCompared: 2, truncated: true });
    const panel = document.querySelector('[data-hash="g3"]') as HTMLElement;
    expect((within(panel).getByRole('button', { name: 'Delete the copies…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('bulk-bar')).toBeNull();
    expect(within(screen.getByTestId('duplicate-figures')).getByText('1+')).toBeTruthy();
  });

  it('shows a hundred groups at a time', async () => {
    render(<Harness />);
    await settle();
    fireEvent.click(screen.getByText('Find duplicates'));
    await settle();
    const scanId = bridge.sent('start_duplicates')[0].scanId as number;
    const many = Array.from({ length: 120 }, (_, i) => group(`h${i}`, [row(`/h/${i}/a`), row(`/h/${i}/b`)]));
    bridge.emit('duplicates', { scanId, kind: 'done', groups: many, wastedBytes: 0, filesCompared: 240, truncated: false });
    expect(document.querySelectorAll('.dup-group')).toHaveLength(100);
    fireEvent.click(screen.getByText('Show more groups (20 left)'));
    expect(document.querySelectorAll('.dup-group')).toHaveLength(120);
    expect(screen.queryByText(/Show more groups/)).toBeNull();
  }, 60000);
});
