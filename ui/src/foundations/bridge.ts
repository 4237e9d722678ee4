// The page's side of the web view's bridge. The shell installs
// `window.__VONTREL_IPC__` before the page runs; without it the page is open
// in an ordinary browser and no native command exists.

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

export const nativeUnavailableMessage = (english: boolean): string =>
  english
    ? 'This feature needs the Vontrel application.'
    : "Cette fonction nécessite l'application Vontrel.";

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__VONTREL_IPC__;
  if (!bridge) return Promise.reject('native bridge unavailable');
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a native event; resolves to the function that unsubscribes.
export async function listen<T>(
  event: string,
  handler: (ev: NativeEvent<T>) => void,
): Promise<() => Promise<void>> {
  const bridge = window.__VONTREL_IPC__;
  if (!bridge) return async () => {};
  const handlerId = bridge.transformCallback(handler as (ev: NativeEvent) => void);
  const eventId = await invoke<number>('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });
  return async () => {
    bridge.unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
