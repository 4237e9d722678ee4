import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { NativeEvent } from '../../foundations/bridge';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import { useTreeScan } from '../../hooks';
import { ScanScreen } from './ScanScreen';
import { InShell } from '../../testing/shell';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

// A bridge that answers commands from a table and lets the test send events.
function fakeBridge(answers: Record<string, unknown>) {
  const callbacks = new Map<number, (ev: NativeEvent) => void>();
  const byEvent = new Map<string, number>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  let next = 1;
  window.__VONTREL_IPC__ = {
    invoke: (cmd, args = {}) => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:event|listen') {
        byEvent.set(args.event as string, args.handler as number);
        return Promise.resolve(next++);
      }
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.resolve(null);
    },
    transformCallback: (fn) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: () => {},
  };
  const emit = (event: string, payload: unknown) => callbacks.get(byEvent.get(event) ?? -1)?.({ event, id: 0, payload });
  return { calls, emit };
}

function Harness() {
  const tree = useTreeScan();
  return <InShell home="/home/u"><ScanScreen tree={tree} explore={() => {}} /></InShell>;
}

const summary = {
  root: '/home/u',
  stats: { allocated: 3 * 1_048_576, logical: 2 * 1_048_576, files: 7, dirs: 2, denied: 0, cloudOnly: 0 },
  extensions: [{ extension: '', files: 1, allocated: 10 }],
  largeFiles: 0,
  finishedUnix: 1_700_000_000,
  durationMs: 1234,
};

describe('scan screen with the scan state', () => {
  it('starts from a location, follows only its own run, and shows the summary', async () => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    const bridge = fakeBridge({
      list_locations: [
        { key: 'home', name: 'Home', path: '/home/u', kind: 'home', exists: true, disk: null },
        { key: 'music', name: 'Music', path: '/home/u/Music', kind: 'personal', exists: false, disk: null },
      ],
      list_directory: { entries: [] },
    });
    const view = render(<Harness />);
    await act(async () => {});
    expect((view.getByTitle('/home/u/Music') as HTMLButtonElement).disabled).toBe(true);
    expect(view.getByTitle('/home/u/Music').textContent).toContain('Missing');
    fireEvent.click(view.getByTitle('/home/u'));
    const start = bridge.calls.find(([cmd]) => cmd === 'start_tree_scan');
    expect(start?.[1].root).toBe('/home/u');
    const scanId = start?.[1].scanId as number;
    expect((view.getByTitle('/home/u') as HTMLButtonElement).disabled).toBe(true);

    await act(async () => {
      bridge.emit('tree-scan', { scanId: scanId + 1, kind: 'done', summary: { ...summary, root: '/other' } });
      bridge.emit('tree-scan', { scanId, kind: 'progress', progress: { files: 5, allocated: 2048, current: '/home/u/a' } });
    });
    expect(view.container.textContent).toContain('Scanning ~ · 5 files · 2 KiB');
    expect(view.queryByTestId('scan-result')).toBeNull();

    await act(async () => {
      bridge.emit('tree-scan', { scanId, kind: 'done', summary });
    });
    const metric = (id: string) => view.container.querySelector(`[data-metric="${id}"] strong`)?.textContent;
    expect([metric('allocated'), metric('logical'), metric('files'), metric('dirs')]).toEqual(['3 MiB', '2 MiB', '7', '2']);
    expect(view.getByTestId('scan-result').textContent).toContain('9 files and folders in 1.2 s');
    expect(view.getByTestId('scan-result').textContent).toContain('Hard links are counted once.');
    expect(view.container.textContent).toContain('No subfolders measured.');
    expect(view.container.textContent).toContain('No extension');
  });

  it('says when the scan could not be saved for the next start, until a scan is saved', async () => {
    setUiLanguage('en');
    const bridge = fakeBridge({ list_locations: [{ key: 'home', name: 'Home', path: '/home/u', kind: 'home', exists: true, disk: null }], list_directory: { entries: [] } });
    const view = render(<Harness />);
    await act(async () => {});
    const scan = async (done: Record<string, unknown>) => {
      fireEvent.click(view.getByTitle('/home/u'));
      const starts = bridge.calls.filter(([cmd]) => cmd === 'start_tree_scan');
      const scanId = starts[starts.length - 1][1].scanId as number;
      await act(async () => {
        bridge.emit('tree-scan', { scanId, kind: 'done', summary, ...done });
      });
    };
    const lost = 'The scan could not be saved for the next start (/d/index.bin): No space left on device';
    await scan({ indexError: lost });
    expect(view.getByTestId('scan-result')).toBeTruthy();
    expect(view.container.textContent).toContain(lost);
    await scan({});
    expect(view.container.textContent).not.toContain(lost);
  });
});
