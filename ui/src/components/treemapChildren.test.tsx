import { cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Entry } from '../foundations/items';
import { childFolders, toTreemapItems, useTreemapChildren } from './Treemap';

afterEach(() => {
  cleanup();
  delete window.__VONTREL_IPC__;
});

const row = (path: string, kind: Entry['kind'], allocated: number | null): Entry =>
  ({ path, name: path.slice(1), kind, allocated, extension: '', fingerprint: '', risk: { level: 'personnel', reason: '', cloud: false } }) as Entry;

// 1000 bytes in all: /big and /mid are at least 4 %, /tiny is not, /file is no folder.
const listing = [row('/tiny', 'dir', 30), row('/big', 'dir', 600), row('/file', 'file', 200), row('/mid', 'dir', 170), row('/unsized', 'dir', null)];

describe('second level of the treemap', () => {
  it('picks the folders of at least 4 %, largest first, up to the limit, and only when measured', () => {
    expect(childFolders(listing, true, 8)).toEqual(['/big', '/mid']);
    expect(childFolders(listing, true, 1)).toEqual(['/big']);
    expect(childFolders(listing, false, 8)).toEqual([]);
  });

  it('reads each folder once, keeps sized rows, and counts a failed read as empty', async () => {
    const asked: string[] = [];
    window.__VONTREL_IPC__ = {
      invoke: async (cmd, args) => {
        const path = (args as { path: string }).path;
        asked.push(`${cmd} ${path}`);
        if (path === '/mid') throw 'Lecture impossible';
        return { entries: [row('/big/a', 'file', 5), row('/big/b', 'file', 0)] };
      },
      transformCallback: () => 0,
      unregisterCallback: () => {},
    };
    const { result, rerender } = renderHook(({ entries }) => useTreemapChildren(entries, true), {
      initialProps: { entries: listing },
    });
    await waitFor(() => expect(result.current.size).toBe(2));
    expect(result.current.get('/big')?.map((e) => e.path)).toEqual(['/big/a']);
    expect(result.current.get('/mid')).toEqual([]);
    rerender({ entries: [...listing] });
    expect(asked).toEqual(['list_directory /big', 'list_directory /mid']);
    const items = toTreemapItems(listing, result.current);
    expect(items[1]).toMatchObject({ key: '/big', value: 600, tone: 'dir', children: [{ key: '/big/a', value: 5, tone: 'file' }] });
    expect(items[4]).toMatchObject({ key: '/unsized', value: 0 });
  });
});
