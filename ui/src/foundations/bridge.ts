// The page's side of the web view's bridge. The shell installs
// `window.__VONTREL_IPC__` before the page runs; without it the page is open
// in an ordinary browser and no native command exists.
import type { ArgsParam, CommandName, ResultOf } from './commands';
import type { EventName, Events } from './events';

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (ev: NativeEvent) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __VONTREL_IPC__?: Bridge;
  }
}

export function insideAppWindow(): boolean {
  return typeof window !== 'undefined' && window.__VONTREL_IPC__ !== undefined;
}

// Sends one command of the command map: its JSON result, or a rejection with
// its user-facing message.
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>> {
  const bridge = window.__VONTREL_IPC__;
  if (!bridge) return Promise.reject('native bridge unavailable');
  // The native side answers each command with its mapped result.
  return bridge.invoke(cmd, args[0] ?? {}) as Promise<ResultOf<C>>;
}

// Subscribes to a native event; resolves to the function that unsubscribes.
export async function listen<E extends EventName>(
  event: E,
  handler: (ev: NativeEvent<Events[E]>) => void,
): Promise<() => Promise<void>> {
  const bridge = window.__VONTREL_IPC__;
  if (!bridge) return async () => {};
  const handlerId = bridge.transformCallback(handler as (ev: NativeEvent) => void);
  const eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  return async () => {
    bridge.unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

// A channel for a command's messages (a download's progress): its id goes in
// the command's arguments; `close` forgets the callback.
export function openChannel<T>(onMessage: (message: T) => void): { id: number; close: () => void } {
  const bridge = window.__VONTREL_IPC__;
  if (!bridge) return { id: 0, close: () => {} };
  const id = bridge.transformCallback(onMessage as unknown as (ev: NativeEvent) => void);
  return { id, close: () => bridge.unregisterCallback(id) };
}
