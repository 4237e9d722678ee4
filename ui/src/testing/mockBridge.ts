import { act } from '@testing-library/react';

// A stand-in for the web view's bridge in tests: commands answer from a
// table (a function's return value, thrown text becomes the rejection),
// every call is recorded, and native events are sent by name.
export type Answer = (args: Record<string, unknown>) => unknown;

export interface MockBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  sent: (cmd: string) => Array<Record<string, unknown>>;
  emit: (event: string, payload: unknown) => void;
  listening: (event: string) => number;
  // Sends a message to a callback the page registered (a command's channel).
  toCallback: (id: number, message: unknown) => void;
}

export function installBridge(answers: Record<string, Answer> = {}): MockBridge {
  const callbacks = new Map<number, (ev: unknown) => void>();
  const subs = new Map<number, { event: string; handler: number }>();
  let next = 1;
  const calls: MockBridge['calls'] = [];
  window.__VONTREL_IPC__ = {
    invoke: async (cmd, args = {}) => {
      if (cmd === 'plugin:event|listen') {
        const a = args as { event: string; handler: number };
        const id = next++;
        subs.set(id, { event: a.event, handler: a.handler });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        subs.delete((args as { eventId: number }).eventId);
        return null;
      }
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return null;
      return answer(args);
    },
    transformCallback: (fn) => {
      const id = next++;
      callbacks.set(id, fn as (ev: unknown) => void);
      return id;
    },
    unregisterCallback: (id) => {
      callbacks.delete(id);
    },
  };
  return {
    calls,
    sent: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) =>
      act(() => {
        for (const s of subs.values()) if (s.event === event) callbacks.get(s.handler)?.({ event, id: 0, payload });
      }),
    listening: (event) => [...subs.values()].filter((s) => s.event === event).length,
    toCallback: (id, message) =>
      act(() => {
        callbacks.get(id)?.(message);
      }),
  };
}

// Lets pending promise callbacks run inside act.
export const settle = () => act(async () => {});
