import { cleanup as unmountAll, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../foundations/language';
import { setPlatformInfo } from '../foundations/platform';
import { installBridge, settle } from '../testing/mockBridge';
import { RestorePointsPanel, SnapshotsPanel } from './SystemCopies';

afterEach(() => {
  unmountAll();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
  setPlatformInfo({});
});

const deleted = (a: Record<string, unknown>) => ({ deleted: (a.ids as string[]).length, failed: 0, freedBytes: 0 });

// Each panel's copies, how its list is shown, and the command that deletes.
const panels: Array<{ name: string; panel: ReactElement; show: string | null; title: string; command: string; done: string }> = [
  {
    name: 'local snapshots',
    panel: <SnapshotsPanel manage />,
    show: null,
    title: 'Delete this local snapshot?',
    command: 'delete_snapshots',
    done: '1 snapshot deleted.',
  },
  {
    name: 'restore points',
    panel: <RestorePointsPanel tool="Snapper" />,
    show: 'Show the copies',
    title: 'Delete this copy?',
    command: 'delete_restore_points',
    done: '1 deleted.',
  },
];

describe('system copies', () => {
  it.each(panels)('$name: nothing is deleted before the confirmation, and only what it named', async (p) => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    const bridge = installBridge({
      snapshot_info: () => ({
        snapshots: [
          { id: 's1', name: 'first', date: '2024-01-01' },
          { id: 's2', name: 'second', date: '2024-01-02' },
        ],
        containerFree: null,
        available: null,
        purgeable: 0,
      }),
      restore_points: () => ({
        points: [
          { id: 's1', date: '2024-01-01', description: 'first' },
          { id: 's2', date: '2024-01-02', description: 'second' },
        ],
        used: null,
      }),
      delete_snapshots: deleted,
      delete_restore_points: deleted,
    });
    render(p.panel);
    await settle();
    if (p.show) {
      fireEvent.click(screen.getByText(p.show));
      await settle();
    }
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(screen.getByText(p.title)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText(p.title)).toBeNull();
    expect(bridge.sent(p.command)).toHaveLength(0);

    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
    await settle();
    expect(screen.queryByText(p.title)).toBeNull();
    expect(bridge.sent(p.command)).toEqual([{ ids: ['s1'] }]);
    expect(screen.getByText(p.done)).toBeTruthy();
  });

  it.each(panels)('$name: a refused deletion says why and keeps the copies; a done one leaves only the others', async (p) => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    let left = [
      { id: 's1', name: 'first', description: 'first', date: '2024-01-01' },
      { id: 's2', name: 'second', description: 'second', date: '2024-01-02' },
    ];
    let refuse = true;
    const remove = (a: Record<string, unknown>) => {
      if (refuse) throw 'Permission refused.';
      left = left.filter((c) => !(a.ids as string[]).includes(c.id));
      return deleted(a);
    };
    installBridge({
      snapshot_info: () => ({ snapshots: left, containerFree: null, available: null, purgeable: 0 }),
      restore_points: () => ({ points: left, used: null }),
      delete_snapshots: remove,
      delete_restore_points: remove,
    });
    render(p.panel);
    await settle();
    if (p.show) {
      fireEvent.click(screen.getByText(p.show));
      await settle();
    }
    const deleteFirst = async () => {
      fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
      fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
      await settle();
    };

    await deleteFirst();
    expect(screen.getByText('Permission refused.')).toBeTruthy();
    expect(screen.queryByText(p.done)).toBeNull();
    expect(screen.getByText('first')).toBeTruthy();
    const buttons = screen.getAllByRole('button', { name: 'Delete' });
    expect(buttons.every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);

    refuse = false;
    await deleteFirst();
    expect(screen.getByText(p.done)).toBeTruthy();
    expect(screen.queryByText('Permission refused.')).toBeNull();
    expect(screen.queryByText('first')).toBeNull();
    expect(screen.getByText('second')).toBeTruthy();
  });
});
