import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { keepFocus } from '../../foundations/focus';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { JournalRecord, Trashed } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { itemSize, outcomePill, recordSize, recordSummary, recordTitle, restoreButton, restoredMessage, visibleTrashed } from './journal';
import { JournalScreen } from './JournalScreen';
import { RestoreScreen } from './RestoreScreen';
import { InShell } from '../../testing/shell';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const rec = (over: Partial<JournalRecord> & { requested?: number }): JournalRecord => ({ id: 1, dateUnix: 1714521600, kind: 'trash', ...over });

describe('journal rows', () => {
  it.each([
    ['en', rec({ done: 3, skipped: 1, failed: 0 }), '3 done · 1 skipped · 0 failed'],
    ['en', rec({ done: 3, skipped: 1, failed: 0, cancelled: true }), '3 done · 1 skipped · 0 failed · stopped'],
    ['en', rec({ done: 2, requested: 4 }), '2 done · 4 requested'],
    ['fr', rec({ done: 3, skipped: 1, failed: 2 }), '3 traités · 1 ignoré · 2 échecs'],
    ['fr', rec({ kind: 'emptyTrash', items: 12 }), '12 éléments'],
    ['en', rec({ kind: 'emptyTrash', items: 12 }), '12 items'],
    ['en', rec({ kind: 'toolClean', detail: 'npm cache', freedBytes: 10 }), 'npm cache'],
    ['en', rec({ kind: 'scan', files: 1, dirs: 2 }), '1 file · 2 folders'],
    ['en', rec({ kind: 'scan' }), '— files · — folders'],
    ['en', rec({ kind: 'mystery' }), ''],
  ] as const)('%s: %j reads %s', (lang, record, text) => {
    setUiLanguage(lang);
    expect(recordSummary(record)).toBe(text);
  });

  it('names, sizes and outcomes follow the kind', () => {
    setUiLanguage('en');
    expect(recordTitle(rec({ auto: true }))).toBe('Scheduled cleanup');
    expect(recordTitle(rec({ kind: 'mystery' }))).toBe('mystery');
    // A cleanup shows its dry run's estimate, a tool action what it freed.
    expect(recordSize(rec({ estimatedBytes: 2048, freedBytes: 1024 }))).toBe('2 KiB');
    expect(recordSize(rec({ kind: 'toolClean', freedBytes: 1024 }))).toBe('1 KiB');
    expect(recordSize(rec({ kind: 'restore' }))).toBe('—');
    expect(outcomePill('verified')).toEqual({ label: 'Verified', style: 'done' });
    expect(outcomePill('weird')).toEqual({ label: 'weird', style: 'weird' });
    expect(itemSize('verified', 4096)).toBe('');
    expect(itemSize('failed', 4096)).toBe('');
    expect(itemSize('done', 4096)).toBe('4 KiB');
  });

  it('lists the newest 200 records and expands one row at a time', async () => {
    setUiLanguage('en');
    const bridge = installBridge({
      history: () => [
        rec({ id: 2, items: [{ path: '/home/ann/a.log', outcome: 'done', message: null, allocated: 4096 }], done: 1 }),
        rec({ id: 1, kind: 'emptyTrash', items: 12 }),
      ],
    });
    render(<InShell home="/home/ann"><JournalScreen version={0} /></InShell>);
    await settle();
    expect(bridge.sent('history')).toEqual([{ limit: 200 }]);
    const rows = screen.getAllByRole('button', { expanded: false });
    expect(rows).toHaveLength(2);
    fireEvent.click(rows[0]);
    expect(screen.getByText('~/a.log')).toBeTruthy();
    fireEvent.click(rows[1]);
    expect(screen.queryByText('~/a.log')).toBeNull();
  });
});

const t = (path: string, status: Trashed['status']): Trashed => ({ path, status, trashedTo: null, dateUnix: 1714521600, allocated: 4096 });

describe('restore screen', () => {
  it('shows the restorable items unless the full history is asked', () => {
    const list = [t('/a', 'inTrash'), t('/b', 'restored'), t('/c', 'gone'), t('/d', 'unknown')];
    expect(visibleTrashed(list, false).map((x) => x.path)).toEqual(['/a', '/d']);
    expect(visibleTrashed(list, true)).toHaveLength(4);
  });

  it('names the folder with its trailing separator', () => {
    setUiLanguage('en');
    expect(restoredMessage('/home/ann/Documents/report.pdf', '/home/ann')).toBe('report.pdf is back in ~/Documents/.');
    setUiLanguage('fr');
    expect(restoredMessage('/srv/x.txt', '/home/ann')).toBe('x.txt est de retour dans /srv/.');
  });

  it('puts an item back, reports it and reads the list again', async () => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    let restored = false;
    const bridge = installBridge({
      trashed_items: () => [t('/home/ann/Documents/report.pdf', restored ? 'restored' : 'inTrash'), t('/home/ann/old.txt', 'gone')],
      restore_item: () => {
        restored = true;
        return null;
      },
    });
    let told = 0;
    render(<InShell home="/home/ann"><RestoreScreen version={0} onRestored={() => (told += 1)} /></InShell>);
    await settle();
    expect(screen.queryByText('old.txt')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    await settle();
    expect(bridge.sent('restore_item')).toEqual([{ path: '/home/ann/Documents/report.pdf' }]);
    expect(screen.getByRole('status').textContent).toContain('report.pdf is back in ~/Documents/.');
    expect(told).toBe(1);
    expect(bridge.sent('trashed_items')).toHaveLength(2);
    expect(screen.getByText('Nothing to restore: the Trash was emptied or the items were put back.')).toBeTruthy();
  });

  it.each([
    ['a copy in the trash, no restore running', t('/a', 'inTrash'), null, [], { busy: false, disabled: false }],
    ['a copy of unknown status', t('/a', 'unknown'), null, [], { busy: false, disabled: false }],
    ['a copy already back in place', t('/a', 'restored'), null, [], { busy: false, disabled: true }],
    ['a copy gone with the emptied trash', t('/a', 'gone'), null, [], { busy: false, disabled: true }],
    ['the copy being restored', t('/a', 'inTrash'), '/a\n', [], { busy: true, disabled: false }],
    ['another copy while one is restored', t('/b', 'inTrash'), '/a\n', [], { busy: false, disabled: true }],
    ['a copy put back, listed before its put-back', t('/a', 'inTrash'), null, ['/a\n'], { busy: false, disabled: true }],
  ] as const)('the Restore button of %s', (_, item, restoring, putBack, want) => {
    expect(restoreButton(item, restoring, new Set(putBack))).toEqual(want);
  });

  // Enter on a row's Restore, then Enter again: the second press must not put
  // back the row that came up in its place.
  it.each([
    ['the default view, where the row leaves', false],
    ['the full history, where the row stays put back', true],
  ])('keeps the focus on the button while it restores, then on the list, in %s', async (_, full) => {
    setUiLanguage('en');
    const back = new Set<string>();
    const bridge = installBridge({
      trashed_items: () => ['/h/a', '/h/b'].map((p) => t(p, back.has(p) ? 'restored' : 'inTrash')),
      restore_item: async ({ path }) => {
        back.add(path as string);
        return null;
      },
    });
    const stop = keepFocus();
    render(<InShell home="/h"><RestoreScreen version={0} onRestored={() => {}} /></InShell>);
    await settle();
    if (full) fireEvent.click(screen.getByRole('checkbox', { name: 'Full history' }));
    const rowButton = (path: string) => document.querySelector<HTMLElement>(`tr[data-path="${path}"] button`);
    act(() => rowButton('/h/a')!.focus());
    fireEvent.click(rowButton('/h/a')!);
    expect(document.activeElement).toBe(rowButton('/h/a'));
    await settle();
    await settle();
    expect(rowButton('/h/a') === null || (rowButton('/h/a') as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole('table', { name: 'Items moved to the Trash' }));
    // What the keys press next reaches no Restore button.
    expect(document.activeElement).not.toBe(rowButton('/h/b'));
    expect(bridge.sent('restore_item')).toEqual([{ path: '/h/a' }]);
    stop();
  });

  it('gives the focus to the report once the last row is put back', async () => {
    setUiLanguage('en');
    let back = false;
    installBridge({
      trashed_items: () => [t('/h/a', back ? 'restored' : 'inTrash')],
      restore_item: async () => {
        back = true;
        return null;
      },
    });
    const stop = keepFocus();
    render(<InShell home="/h"><RestoreScreen version={0} onRestored={() => {}} /></InShell>);
    await settle();
    const button = screen.getByRole('button', { name: 'Restore' });
    act(() => button.focus());
    fireEvent.click(button);
    await settle();
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('status'));
    stop();
  });

  // A path trashed twice (a new file of that name in between) has a row for
  // each stored copy, and each is put back on its own.
  it.each([
    ['the newer copy', 0, '/h/Trash/files/doc.2'],
    ['the older copy', 1, '/h/Trash/files/doc'],
  ] as const)('a path trashed twice shows both copies and puts back %s', async (_, row, stored) => {
    setUiLanguage('en');
    const back = new Set<string>();
    const copy = (trashedTo: string, allocated: number): Trashed => ({
      ...t('/h/doc', back.has(trashedTo) ? 'restored' : 'inTrash'),
      trashedTo,
      allocated,
    });
    const bridge = installBridge({
      trashed_items: () => [copy('/h/Trash/files/doc.2', 8192), copy('/h/Trash/files/doc', 4096)],
      restore_item: ({ trashedTo }) => {
        back.add(trashedTo as string);
        return null;
      },
    });
    render(<InShell home="/h"><RestoreScreen version={0} onRestored={() => {}} /></InShell>);
    await settle();
    const rows = () =>
      [...document.querySelectorAll('tr[data-path="/h/doc"]')].map((r) => `${r.querySelector('strong')?.textContent} ${r.querySelector('.num')?.textContent}`);
    expect(rows()).toEqual(['doc 8 KiB', 'doc 4 KiB']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Restore' })[row]);
    await settle();
    expect(bridge.sent('restore_item')).toEqual([{ path: '/h/doc', trashedTo: stored }]);
    expect(rows()).toHaveLength(1);
  });

  it('shows a refusal unchanged', async () => {
    installBridge({
      trashed_items: () => [t('/x', 'inTrash')],
      restore_item: () => Promise.reject('Élément inconnu de l\'historique.'),
    });
    render(<RestoreScreen version={0} onRestored={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Restaurer' }));
    await settle();
    expect(screen.getByText('Élément inconnu de l\'historique.')).toBeTruthy();
  });
});
