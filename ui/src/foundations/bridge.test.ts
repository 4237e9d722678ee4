import { afterEach, describe, expect, it, vi } from 'vitest';
import { insideAppWindow, invoke, listen } from './bridge';

afterEach(() => {
  delete window.__VONTREL_IPC__;
});

describe('bridge', () => {
  it('is outside the application window without the shell bridge', async () => {
    expect(insideAppWindow()).toBe(false);
    await expect(invoke('platform_info')).rejects.toBe('native bridge unavailable');
  });

  it('listens through the event built-in and unlistens with the id it answered', async () => {
    const calls: Array<[string, unknown]> = [];
    const callbacks = new Map<number, (e: unknown) => void>();
    window.__VONTREL_IPC__ = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        return cmd === 'plugin:event|listen' ? 7 : null;
      }),
      transformCallback: (fn) => {
        callbacks.set(3, fn as (e: unknown) => void);
        return 3;
      },
      unregisterCallback: (id) => callbacks.delete(id),
    };
    expect(insideAppWindow()).toBe(true);
    const seen: unknown[] = [];
    const stop = await listen('window-shown', (e) => seen.push(e.payload));
    callbacks.get(3)?.({ event: 'window-shown', id: 7, payload: 1 });
    await stop();
    expect(seen).toEqual([1]);
    expect(callbacks.size).toBe(0);
    expect(calls).toEqual([
      ['plugin:event|listen', { event: 'window-shown', target: { kind: 'Any' }, handler: 3 }],
      ['plugin:event|unlisten', { event: 'window-shown', eventId: 7 }],
    ]);
  });
});
