import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { keepForReload } from '../foundations/focus';
import type { Entry } from '../foundations/items';
import { useSelection } from './useSelection';

const entry = (path: string, allocated: number, level: Entry['risk']['level'] = 'cache'): Entry => ({
  name: path.split('/').pop() ?? path,
  path,
  kind: 'file',
  allocated,
  extension: 'bin',
  risk: { level, reason: '', cloud: false },
  fingerprint: `f-${path}`,
});

afterEach(() => {
  cleanup();
  history.replaceState(null, '');
});

// A change of language or profile reloads the page with its place kept
// (keepForReload): the ticks come back with it, as they were. A change that
// failed keeps nothing, and what was taken back is not brought back twice.
describe('the selection across a reload', () => {
  it.each([
    ['a change that reloads', { screen: 'settings', control: 'language' }, ['/h/a.bin', '/h/b.bin']],
    ['a change that failed', null, []],
  ] as const)('%s', (_name, point, expected) => {
    const before = renderHook(useSelection);
    act(() => before.result.current.addMany([entry('/h/a.bin', 12 << 20), entry('/h/b.bin', 3)]));
    keepForReload(point);
    before.unmount();
    // The new page of the reload.
    const after = renderHook(useSelection);
    expect(after.result.current.items.map((i) => i.path)).toEqual(expected);
    expect(after.result.current.items.map((i) => i.allocated)).toEqual(expected.map((p) => (p === '/h/a.bin' ? 12 << 20 : 3)));
    after.unmount();
    // A page started afterwards, not by the reload, starts empty.
    expect(renderHook(useSelection).result.current.items).toEqual([]);
  });

  it('an item that cannot be ticked is not brought back', () => {
    history.replaceState({ selection: [entry('/h/a.bin', 1), entry('/etc/passwd', 1, 'protege'), { path: 3 }, null] }, '');
    const after = renderHook(useSelection);
    expect(after.result.current.items.map((i) => i.path)).toEqual(['/h/a.bin']);
  });
});
