import { act, cleanup as unmount, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Entry } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import type { ArchiveReport } from '../../foundations/records';
import { useArchive, useCleanup, useCompression } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import { ArchiveScreen } from './ArchiveScreen';
import {
  folderPlace,
  progressValue,
  reResolve,
  shownPlaces,
  tooBig,
  totalOf,
  verifiedOriginals,
  type Place,
} from './archive';
import { InShell } from '../../testing/shell';

afterEach(() => {
  unmount();
  setUiLanguage('fr');
  delete window.__VONTREL_IPC__;
});

const usb: Place = { kind: 'volume', name: 'USB', path: '/media/u/USB', availableBytes: 1000, note: null };
const pcloud: Place = { kind: 'pCloud', name: 'pCloud Drive', path: '/home/u/pCloudDrive', availableBytes: null, note: 'n' };
const mine = folderPlace('/home/u/Backups/');

describe('archive rules', () => {
  it.each([
    [null, 10, false],
    [usb, 1000, false],
    [usb, 1001, true],
    [pcloud, 10 ** 15, false], // free space unknown: never too big
  ])('%o too big for %d: %s', (place, needed, big) => {
    expect(tooBig(place, needed)).toBe(big);
  });

  it.each([
    ['same path, fresh record', usb, [{ ...usb, availableBytes: 5 }], { ...usb, availableBytes: 5 }],
    ['a chosen folder stays', mine, [usb], mine],
    ['a vanished card is dropped', pcloud, [usb], null],
    ['nothing chosen', null, [usb], null],
  ])('re-resolving: %s', (_, chosen, list, want) => {
    expect(reResolve(chosen, list)).toEqual(want);
  });

  it('shows the native cards, then a chosen folder once', () => {
    expect(shownPlaces([usb, pcloud], mine)).toEqual([usb, pcloud, mine]);
    expect(shownPlaces([usb], usb)).toEqual([usb]);
    expect(shownPlaces(null, null)).toEqual([]);
    expect(mine).toEqual({ kind: 'folder', name: 'Backups', path: '/home/u/Backups', availableBytes: null, note: null });
  });

  it('sums sizes, an unknown one as 0', () => {
    expect(totalOf([{ allocated: 5 }, { allocated: null }, {}])).toBe(5);
    expect(progressValue(0, 0)).toBeNull();
    expect(progressValue(1, 3)).toBe(33);
  });

  it('offers only verified originals, with the fingerprint the report took', () => {
    const copy = {
      destination: '/d',
      verified: 1,
      bytes: 7,
      cancelled: false,
      items: [
        { path: '/a', outcome: 'verified', archivedTo: '/d/a', message: null, bytes: 7, files: 1, fingerprint: 'fa' },
        { path: '/b', outcome: 'failed', archivedTo: null, message: 'x', bytes: 0, files: 0, fingerprint: 'fb' },
      ],
    } as ArchiveReport;
    expect(verifiedOriginals(copy)).toEqual([{ path: '/a', fingerprint: 'fa', bytes: 7 }]);
    expect(verifiedOriginals(null)).toEqual([]);
  });
});

const row = (path: string, allocated: number): Entry =>
  ({
    name: path.split('/').pop() ?? path,
    path,
    kind: 'dir',
    allocated,
    extension: '',
    risk: { level: 'personnel', reason: '', cloud: false },
    fingerprint: `fp-${path}`,
  }) as Entry;

function Harness({ selected }: { selected: Entry[] }) {
  const archive = useArchive<Entry>();
  const compression = useCompression();
  const cleanup = useCleanup(() => {});
  return (
    <InShell home="/home/u">
      <ArchiveScreen archive={archive} compression={compression} selection={{ items: selected }} cleanup={cleanup} />
    </InShell>
  );
}

describe('archive screen', () => {
  it('copies the selection to a chosen destination, then offers the verified originals for cleanup', async () => {
    setUiLanguage('en');
    const bridge = installBridge({ archive_destinations: () => [usb, pcloud] });
    const view = render(<Harness selected={[row('/home/u/Photos', 600), row('/home/u/Old', 300)]} />);
    await settle();
    expect(view.container.querySelectorAll('.dest-card')).toHaveLength(2);
    const archiveButton = () => view.container.querySelector('[data-action="archive"]') as HTMLButtonElement;
    expect(archiveButton().disabled).toBe(true);
    expect(view.getByText('Choose a destination.')).toBeTruthy();

    fireEvent.click(view.getByText('Use the selection (2)'));
    expect(view.getByText('2 items · 900 bytes')).toBeTruthy();
    fireEvent.click(view.getByText('USB'));
    expect(archiveButton().textContent).toBe('Archive 900 bytes to USB');
    fireEvent.click(archiveButton());
    await settle();
    const [start] = bridge.sent('start_archive');
    expect(start.paths).toEqual(['/home/u/Photos', '/home/u/Old']);
    expect(start.destination).toBe('/media/u/USB');
    const opId = start.opId;

    bridge.emit('archive', { opId, kind: 'progress', progress: { doneBytes: 300, totalBytes: 900, current: '/home/u/Photos/a.jpg' } });
    expect(view.getByText(/Copying/).textContent).toContain('a.jpg');
    expect(view.container.querySelectorAll('.dest-card:disabled')).toHaveLength(2);
    bridge.emit('archive', {
      opId,
      kind: 'done',
      report: {
        destination: '/media/u/USB',
        verified: 1,
        bytes: 600,
        cancelled: false,
        items: [
          { path: '/home/u/Photos', outcome: 'verified', archivedTo: '/media/u/USB/Vontrel Archive/Photos', message: null, bytes: 600, files: 3, fingerprint: 'fp1' },
          { path: '/home/u/Old', outcome: 'failed', archivedTo: null, message: 'Symbolic link not archived: /home/u/Old/l', bytes: 0, files: 0, fingerprint: 'fp2' },
        ],
      },
    });
    expect(view.getByText('3 files verified')).toBeTruthy();
    expect(view.getByText('Symbolic link not archived: /home/u/Old/l')).toBeTruthy();
    expect(view.getByText('1 / 2')).toBeTruthy();
    const free = view.container.querySelector('[data-panel="free"]');
    expect(free?.textContent).toContain('1 original archived and verified · 600 bytes');

    // The cleanup road starts with the native dry run of the verified one.
    fireEvent.click(view.getAllByRole('button').find((b) => /dry run/i.test(b.textContent ?? '')) as HTMLElement);
    await settle();
    expect(bridge.sent('simulate_cleanup')[0].items).toEqual([{ path: '/home/u/Photos', fingerprint: 'fp1' }]);
  });

  it('offers the verified copy alone: no ZIP, no compression, whatever the list', async () => {
    setUiLanguage('en');
    const bridge = installBridge({ archive_destinations: () => [usb] });
    const view = render(<Harness selected={[row('/home/u/Docs', 900)]} />);
    await settle();
    fireEvent.click(view.getByText('Use the selection (1)'));
    fireEvent.click(view.getByText('USB'));
    await settle();
    expect(view.queryByRole('radiogroup')).toBeNull();
    expect(view.container.textContent).not.toMatch(/zip|compress/i);
    expect((view.container.querySelector('[data-action="archive"]') as HTMLElement).textContent).toBe('Archive 900 bytes to USB');
    for (const command of ['start_compression_estimate', 'start_compression', 'start_in_place_compression', 'cancel_compression'])
      expect(bridge.sent(command)).toEqual([]);
  });

  it('waits while a compression runs and shows its error', async () => {
    setUiLanguage('en');
    const bridge = installBridge({ archive_destinations: () => [usb] });
    let compression: ReturnType<typeof useCompression> | null = null;
    function Watched() {
      const archive = useArchive<Entry>();
      const c = useCompression();
      compression = c;
      const cleanup = useCleanup(() => {});
      return (
        <InShell home="/home/u">
          <ArchiveScreen archive={archive} compression={c} selection={{ items: [row('/home/u/Docs', 9)] }} cleanup={cleanup} />
        </InShell>
      );
    }
    const view = render(<Watched />);
    await settle();
    fireEvent.click(view.getByText('Use the selection (1)'));
    fireEvent.click(view.getByText('USB'));
    // A compression started elsewhere holds the controls as a copy does.
    act(() => compression?.start(['/home/u/Docs'], '/media/u/USB/d.zip', false));
    await settle();
    const [start] = bridge.sent('start_compression');
    expect((view.container.querySelector('[data-action="archive"]') as HTMLButtonElement).disabled).toBe(true);
    expect(view.container.querySelectorAll('.dest-card:disabled')).toHaveLength(1);
    bridge.emit('compression', { opId: start.opId, kind: 'error', message: 'No room.' });
    expect(view.getByRole('alert').textContent).toBe('No room.');
    expect((view.container.querySelector('[data-action="archive"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('adds picked paths only when every one is measured, and says why not', async () => {
    setUiLanguage('en');
    installBridge({
      archive_destinations: () => [],
      'plugin:dialog|open': () => ['/home/u/a', '/home/u/gone'],
      app_entry: (a) => {
        if (a.path === '/home/u/gone') throw 'Application not found.';
        return row(String(a.path), 1);
      },
    });
    const view = render(<Harness selected={[]} />);
    await settle();
    expect(view.getByText(/No pCloud Drive, Google Drive or external drive found/)).toBeTruthy();
    fireEvent.click(view.getByText('Folders…'));
    await settle();
    await settle();
    expect(view.getByRole('alert').textContent).toBe('Application not found.');
    expect(view.getByText('Add files or folders.')).toBeTruthy();
  });
});
