import { act, cleanup as unmountAll, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Item } from '../foundations/records';
import type { Entry } from '../foundations/items';
import { keepFocus } from '../foundations/focus';
import { setUiLanguage } from '../foundations/language';
import { setPlatformInfo } from '../foundations/platform';
import { useCleanup, type CleanupReport } from '../hooks/useCleanup';
import { requestPanel, takePanelRequest } from '../hooks/usePanelRequest';
import { SelectionDrawer } from '../selection/SelectionDrawer';
import { useSelection } from '../selection/useSelection';
import { installBridge, settle, type Answer, type MockBridge } from '../testing/mockBridge';
import { CleanupDialog } from './CleanupDialog';
import { CleanupPanel } from './CleanupPanel';
import { TrashPanel } from './TrashPanel';
import type { Simulation } from './simulation';
import { InShell } from '../testing/shell';

let bridge: MockBridge;
beforeEach(() => setPlatformInfo({ os: 'linux' }));
afterEach(() => {
  unmountAll();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
  setPlatformInfo({});
  takePanelRequest('trash');
  vi.useRealTimers();
});

const GiB = 1073741824;
const sim = (over: Partial<Simulation> = {}): Simulation => ({
  action: 'trash',
  items: [
    { path: '/h/dir', allowed: true, refusal: null, risk: { level: 'personnel', reason: 'Vos fichiers', cloud: false }, isDir: true, allocated: 2048, files: 3, warnings: ['Dossier : les fichiers ouverts à l’intérieur ne peuvent pas tous être vérifiés.'] },
    { path: '/h/dir/x', allowed: false, refusal: 'Déjà inclus dans /h/dir.', risk: null, isDir: false, allocated: null, files: null, warnings: [] },
  ],
  allowed: 1, refused: 1, allowedBytes: 2048, allowedFiles: 3,
  ...over,
});
const given: Item[] = [{ path: '/h/dir', fingerprint: 'fd' }, { path: '/h/dir/x', fingerprint: 'fx' }];

// `elsewhere`: a place of the page, before the panel, where the focus could
// land after an action (another view's progress).
function Harness({ items = given, version = 0, elsewhere = false }: { items?: Item[]; version?: number; elsewhere?: boolean }) {
  const cleanup = useCleanup();
  return (
    <>
      {elsewhere && (
        <div data-landing tabIndex={-1}>
          elsewhere
        </div>
      )}
      <InShell home="/h">
        <CleanupPanel items={items} version={version} cleanup={cleanup} />
      </InShell>
      <button type="button" onClick={() => cleanup.start([{ path: '/elsewhere', fingerprint: 'e' }], 'trash', '')}>
        other-start
      </button>
    </>
  );
}

async function dryRun(answers: Record<string, Answer> = {}, items = given, elsewhere = false) {
  bridge = installBridge({ simulate_cleanup: () => sim(), ...answers });
  render(<Harness items={items} elsewhere={elsewhere} />);
  await settle();
  const button = screen.getByRole('button', { name: /Simuler le nettoyage|Dry run the cleanup/ });
  act(() => button.focus());
  fireEvent.keyDown(button, { key: 'Enter' });
  fireEvent.click(button);
  await settle();
}

describe('cleanup panel', () => {
  it('dry-runs as trash, shows the native verdicts and starts only the allowed items with their fingerprints', async () => {
    await dryRun();
    expect(bridge.sent('simulate_cleanup')).toEqual([{ items: given, action: 'trash' }]);
    expect(screen.getByText('Déjà inclus dans /h/dir.')).toBeTruthy();
    expect(screen.getByText(/Dossier : les fichiers ouverts/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Placer dans la Corbeille' }));
    expect(screen.getByRole('dialog', { name: 'Placer dans la Corbeille\u202f?' }).textContent).toContain('1 élément refusé sera ignoré');
    fireEvent.click(screen.getByRole('button', { name: 'Placer 1 élément dans la Corbeille' }));
    expect(bridge.sent('start_cleanup')[0]).toMatchObject({ items: [{ path: '/h/dir', fingerprint: 'fd' }], action: 'trash', confirmation: '' });
    expect(screen.queryByTestId('dry-run')).toBeNull();
    expect(screen.getByTestId('cleanup-count').textContent).toBe('0 / 1');
  });

  it.each([
    ['fr', 'SUPPRIMER', true],
    ['fr', 'DELETE', false],
    ['fr', 'supprimer', false],
    ['en', 'DELETE', true],
    ['en', 'delete', false],
    ['en', ' DELETE', false],
    ['en', 'DELETE ', false],
    ['en', 'SUPPRIMER', false],
  ] as const)('page in %s, typed “%s”: permanent delete enabled %s', async (lang, typed, enabled) => {
    setUiLanguage(lang);
    await dryRun();
    fireEvent.click(screen.getByRole('button', { name: lang === 'fr' ? 'Supprimer définitivement…' : 'Delete permanently…' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain(lang === 'fr' ? 'Elle concerne 1 donnée personnelle.' : 'It includes 1 personal item.');
    fireEvent.change(screen.getByTestId('confirm-input'), { target: { value: typed } });
    const go = screen.getByRole('button', { name: lang === 'fr' ? 'Supprimer définitivement' : 'Delete permanently' });
    expect((go as HTMLButtonElement).disabled).toBe(!enabled);
    if (enabled) {
      fireEvent.click(go);
      expect(bridge.sent('start_cleanup')[0]).toMatchObject({ action: 'delete', confirmation: typed });
    }
  });

  it('every item refused: 0 allowed and both actions disabled', async () => {
    await dryRun({ simulate_cleanup: () => sim({ items: [sim().items[1]], allowed: 0, refused: 1, allowedBytes: 0, allowedFiles: 0 }) });
    for (const name of ['Placer dans la Corbeille', 'Supprimer définitivement…'])
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Fichiers concernés').nextElementSibling?.textContent).toBe('—');
  });

  it('no second cleanup while another one runs, whichever view started it', async () => {
    await dryRun();
    fireEvent.click(screen.getByText('other-start'));
    expect(screen.getByText('Un autre nettoyage est en cours : attendez qu’il se termine.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Placer dans la Corbeille' }) as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.sent('start_cleanup')).toHaveLength(1);
  });

  it('a change of version discards the dry run', async () => {
    bridge = installBridge({ simulate_cleanup: () => sim() });
    const { rerender } = render(<Harness version={1} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Simuler le nettoyage/ }));
    await settle();
    expect(screen.getByTestId('dry-run')).toBeTruthy();
    rerender(<Harness version={2} />);
    expect(screen.queryByTestId('dry-run')).toBeNull();
  });

  it('a stopped run reaches the total and its report says so; a trash report shows the compact trash panel', async () => {
    // The page keeps the focus off the body, and shows a place elsewhere
    // where it could land.
    const stop = keepFocus();
    await dryRun({ trash_info: () => ({ bytes: 2048, items: 1 }) }, given, true);
    // The keyboard focus follows each new view: the dry run's heading, the
    // confirmation, the stop button, the report's heading.
    expect(document.activeElement?.textContent).toBe('Simulation');
    fireEvent.click(screen.getByRole('button', { name: 'Placer dans la Corbeille' }));
    expect(document.activeElement?.textContent).toBe('Annuler');
    fireEvent.click(screen.getByRole('button', { name: 'Placer 1 élément dans la Corbeille' }));
    await settle();
    expect(document.activeElement?.textContent).toContain('Arrêter après l’élément en cours');
    const opId = bridge.sent('start_cleanup')[0].opId;
    fireEvent.click(screen.getByRole('button', { name: /Arrêter après l’élément en cours/ }));
    bridge.emit('cleanup', { opId, kind: 'item', index: 0, result: { path: '/h/dir', outcome: 'done', message: null, allocated: 2048 } });
    expect(screen.getByTestId('cleanup-count').textContent).toBe('1 / 1');
    const report: CleanupReport = {
      action: 'trash', done: 1, skipped: 0, failed: 0, cancelled: true, estimatedBytes: 2048, freedBytes: null,
      freeBefore: GiB, freeAfter: GiB, items: [{ path: '/h/dir', outcome: 'done', message: null, allocated: 2048, reason: 'Vos fichiers' }],
    };
    bridge.emit('cleanup', { opId, kind: 'done', report });
    await settle();
    expect(screen.getByTestId('report-subtitle').textContent).toBe('Opération arrêtée à votre demande. 1 traité, 0 ignoré, 0 échec');
    expect(document.activeElement?.textContent).toBe('Rapport · Corbeille');
    expect(screen.getByText('Réellement libéré').nextElementSibling?.textContent).toBe('Au vidage');
    expect(screen.getByTestId('trash-summary').textContent).toBe('1 élément · 2 Kio');
    stop();
  });
});

// A trash run of '/h/dir' started from the panel (after its dry run) or from
// the dialog, in the page's `lang`, ended with `report`.
async function trashRunEnded(view: 'panel' | 'dialog', lang: 'fr' | 'en', report: CleanupReport) {
  setUiLanguage(lang);
  bridge = installBridge({ simulate_cleanup: () => sim(), trash_info: () => ({ bytes: 0, items: 0 }) });
  function D() {
    const cleanup = useCleanup();
    return (
      <InShell home="/h">
        <CleanupDialog items={[{ path: '/h/dir', fingerprint: 'fd', name: 'dir' }]} initialAction="trash" cleanup={cleanup} onClose={() => {}} />
      </InShell>
    );
  }
  if (view === 'dialog') render(<D />);
  else render(<Harness />);
  await settle();
  const fr = lang === 'fr';
  if (view === 'panel') {
    fireEvent.click(screen.getByRole('button', { name: /Simuler le nettoyage|Dry run the cleanup/ }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: fr ? 'Placer dans la Corbeille' : 'Move to the Trash' }));
    fireEvent.click(screen.getByRole('button', { name: fr ? 'Placer 1 élément dans la Corbeille' : 'Move 1 item to the Trash' }));
  } else {
    fireEvent.click(screen.getAllByRole('button', { name: fr ? 'Placer dans la Corbeille' : 'Move to the Trash' }).at(-1)!);
  }
  await settle();
  const opId = bridge.sent('start_cleanup')[0].opId;
  bridge.emit('cleanup', { opId, kind: 'done', report });
  await settle();
}

describe('cleanup report of an item done with a note', () => {
  const note = 'Moved to the Trash, which another program emptied right away: the item is no longer there.';
  const report = (): CleanupReport => ({
    action: 'trash', done: 2, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 4096, freedBytes: null,
    freeBefore: GiB, freeAfter: GiB,
    items: [
      { path: '/h/dir', outcome: 'done', message: note, allocated: 2048, trashedTo: '/h/.local/share/Trash/files/dir' },
      { path: '/h/plain', outcome: 'done', message: null, allocated: 2048 },
    ],
  });
  it.each(['panel', 'dialog'] as const)('%s: the note of a done item is shown beside it', async (view) => {
    await trashRunEnded(view, 'en', report());
    const row = document.querySelector('.result-row[data-path="/h/dir"]');
    expect(row?.querySelector('.result-notes')?.textContent).toBe(note);
    if (view === 'dialog') expect(document.querySelector('.result-row[data-path="/h/plain"]')).toBeNull();
  });
});

describe('cleanup report of a journal not saved', () => {
  const lost = 'The journal could not be saved: No space left on device';
  const report = (): CleanupReport => ({
    action: 'trash', done: 1, skipped: 1, failed: 0, cancelled: false, estimatedBytes: 2048, freedBytes: null,
    freeBefore: GiB, freeAfter: GiB, journalError: lost,
    items: [
      { path: '/h/dir', outcome: 'done', message: null, allocated: 2048 },
      { path: '/h/other', outcome: 'skipped', message: 'Not moved: the record of this move could not be saved (No space left on device).', allocated: 0 },
    ],
  });
  it.each([
    ['fr', 'panel', 'Journal non enregistré.'],
    ['en', 'panel', 'Journal not saved.'],
    ['fr', 'dialog', 'Journal non enregistré.'],
    ['en', 'dialog', 'Journal not saved.'],
  ] as const)('page in %s, %s: the report says the journal was not saved and why', async (lang, view, lead) => {
    await trashRunEnded(view, lang, report());
    const note = screen.getByText(lead).parentElement!;
    expect(note.textContent).toBe(`${lead} ${lost}`);
  });
});

describe('cleanup dialog', () => {
  it('dry-runs at opening with the initial action; with nothing allowed offers no choice', async () => {
    bridge = installBridge({ simulate_cleanup: () => sim({ items: [sim().items[1]], allowed: 0, refused: 1, allowedBytes: 0, allowedFiles: 0 }) });
    function D() {
      const cleanup = useCleanup();
      return <InShell home="/h"><CleanupDialog items={[{ path: '/h/dir/x', fingerprint: 'fx', name: 'x' }]} initialAction="delete" cleanup={cleanup} onClose={() => {}} /></InShell>;
    }
    render(<D />);
    expect(screen.getByText('Vérification des éléments…')).toBeTruthy();
    await settle();
    expect(bridge.sent('simulate_cleanup')).toEqual([{ items: [{ path: '/h/dir/x', fingerprint: 'fx' }], action: 'delete' }]);
    expect(screen.getByRole('dialog', { name: 'Supprimer «\u00a0x\u00a0»\u202f?' })).toBeTruthy();
    expect(screen.getByText('Aucun élément ne peut être supprimé.')).toBeTruthy();
    expect(screen.queryByRole('radiogroup')).toBeNull();
    expect((screen.getByRole('button', { name: 'Supprimer définitivement' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('cleanup dialog focus', () => {
  it('takes the confirmation field in delete mode, then gives the focus to the progress view and back to its opener', async () => {
    setUiLanguage('en');
    bridge = installBridge({ simulate_cleanup: () => ({ ...sim(), items: [sim().items[0]], refused: 0 }) });
    function D() {
      const cleanup = useCleanup();
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            opener
          </button>
          {open && (
            <InShell home="/h">
              <CleanupDialog items={[{ path: '/h/dir', fingerprint: 'fd', name: 'dir' }]} initialAction="delete" cleanup={cleanup} onClose={() => setOpen(false)} />
            </InShell>
          )}
        </>
      );
    }
    render(<D />);
    const opener = screen.getByRole('button', { name: 'opener' });
    act(() => opener.focus());
    fireEvent.click(opener);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('textbox'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'DELETE' } });
    fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
    await settle();
    expect(document.activeElement?.textContent).toBe('Continue in the background');
    fireEvent.click(document.activeElement as Element);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('cleanup dialog choice', () => {
  it('keeps the focus on the choice when the keys pick the permanent delete; the pointer gives it to the typed word', async () => {
    setUiLanguage('en');
    bridge = installBridge({ simulate_cleanup: () => ({ ...sim(), items: [sim().items[0]], refused: 0 }) });
    function D() {
      const cleanup = useCleanup();
      return <InShell home="/h"><CleanupDialog items={[{ path: '/h/dir', fingerprint: 'fd', name: 'dir' }]} initialAction="trash" cleanup={cleanup} onClose={() => {}} /></InShell>;
    }
    render(<D />);
    await settle();
    const [trash, del] = screen.getAllByRole('radio');
    // The browser's own arrow key: the next option takes the focus and is chosen.
    act(() => trash.focus());
    fireEvent.keyDown(trash, { key: 'ArrowDown' });
    act(() => del.focus());
    fireEvent.click(del);
    expect(screen.getByRole('textbox')).toBeTruthy();
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: 'ArrowUp' });
    act(() => trash.focus());
    fireEvent.click(trash);
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(document.activeElement).toBe(trash);
    fireEvent.pointerDown(del);
    fireEvent.click(del);
    expect(document.activeElement).toBe(screen.getByRole('textbox'));
    expect(screen.getByRole('group', { name: 'Allowed items' }).tabIndex).toBe(0);
  });
});

// A cell's text as the lines may break it: "|" where a <wbr> lets them.
const breaks = (cell: Element | null | undefined) =>
  [...(cell?.childNodes ?? [])].map((n) => (n.nodeName === 'WBR' ? '|' : n.textContent)).join('');

describe('cleanup panel paths', () => {
  it('breaks the dry run’s paths and the paths its notes name only after their separators', async () => {
    setUiLanguage('en');
    const item = { path: '/h/project/node_modules', allowed: false, refusal: 'Already included in /h/project.', risk: null, isDir: true, allocated: null, files: null, warnings: [] };
    const warned = { ...item, path: '/h/project/target', allowed: true, refusal: null, allocated: 10, files: 1, warnings: ['Holds a repository: /h/project/target/.git'] };
    await dryRun({ simulate_cleanup: () => sim({ items: [item, warned], allowed: 1, refused: 1 }) });
    const rows = [...screen.getByTestId('dry-run').querySelectorAll('.result-row')];
    expect(rows.map((r) => breaks(r.querySelector('.result-path span')))).toEqual(['~/|project/|node_modules', '~/|project/|target']);
    expect(breaks(rows[0].querySelector('.result-notes'))).toBe('Already included in /|h/|project.');
    expect(breaks(rows[1].querySelector('.warning-line > span'))).toBe('Holds a repository: /|h/|project/|target/|.git');
  });
});

describe('cleanup dialog items', () => {
  it('lists every allowed item by its whole path, a duplicate beside the copy that stays', async () => {
    setUiLanguage('en');
    const one = (path: string) => ({ path, allowed: true, refusal: null, risk: null, isDir: false, allocated: 10, files: 1, warnings: [] });
    bridge = installBridge({
      simulate_cleanup: () => sim({ items: [one('/h/Music/a.flac'), one('/h/notes/b.txt')], allowed: 2, refused: 0, allowedBytes: 20, allowedFiles: 2 }),
    });
    function D() {
      const cleanup = useCleanup();
      const items = [
        { path: '/h/Music/a.flac', fingerprint: 'fa', name: 'a.flac', keep: { path: '/h/Downloads/a.flac', fingerprint: 'fk' } },
        { path: '/h/notes/b.txt', fingerprint: 'fb', name: 'b.txt' },
      ];
      return <InShell home="/h"><CleanupDialog items={items} initialAction="trash" cleanup={cleanup} onClose={() => {}} /></InShell>;
    }
    render(<D />);
    await settle();
    expect(screen.getByRole('dialog', { name: 'Delete 2 items?' })).toBeTruthy();
    const rows = [...screen.getByTestId('dialog-items').querySelectorAll('.result-row')];
    expect(rows.map((r) => r.querySelector('.result-path span')?.textContent)).toEqual(['/h/Music/a.flac', '/h/notes/b.txt']);
    expect(rows.map((r) => r.querySelector('.result-notes')?.textContent)).toEqual(['Kept copy: /h/Downloads/a.flac', '']);
  });
});

describe('selection drawer', () => {
  const entry = (path: string, allocated: number | null, level = 'personnel'): Entry =>
    ({ path, name: path.slice(3), kind: allocated === null ? 'dir' : 'file', allocated, extension: '', fingerprint: `f${path}`, risk: { level, reason: 'r', cloud: false } }) as Entry;

  function Drawer({ fill }: { fill: Entry[] }) {
    const selection = useSelection();
    const cleanup = useCleanup();
    return (
      <>
        <button type="button" onClick={() => fill.forEach(selection.add)}>fill</button>
        <InShell home="/h">
          <SelectionDrawer selection={selection} cleanup={cleanup} goExplorer={() => {}} />
        </InShell>
      </>
    );
  }

  it.each([
    ['fr', '3 éléments', '2 Gio estimés (+ 1 dossier non mesuré)'],
    ['en', '3 items', '2 GiB estimated (+ 1 unmeasured folder)'],
  ] as const)('totals in %s; a protected item never enters', (lang, count, total) => {
    setUiLanguage(lang);
    installBridge();
    render(<Drawer fill={[entry('/h/a', GiB), entry('/h/b', GiB), entry('/h/c', null), entry('/h/sys', 1, 'protege'), entry('/h/a', 5)]} />);
    fireEvent.click(screen.getByText('fill'));
    expect(screen.getByTestId('selection-panel').querySelector('h2')?.textContent).toContain(count);
    expect(screen.getByTestId('selection-total').textContent).toBe(total);
  });

  it('after a cleanup in which every item was done the drawer shows the report, not the empty state', async () => {
    bridge = installBridge({ simulate_cleanup: () => ({ ...sim(), items: [sim().items[0]], refused: 0 }) });
    function Shell() {
      const selection = useSelection();
      const cleanup = useCleanup((r) => selection.removeMany(r.items.filter((i) => i.outcome === 'done').map((i) => i.path)));
      return (
        <>
          <button type="button" onClick={() => selection.add(entry('/h/dir', 2048))}>fill</button>
          <InShell home="/h">
            <SelectionDrawer selection={selection} cleanup={cleanup} goExplorer={() => {}} />
          </InShell>
        </>
      );
    }
    render(<Shell />);
    await settle();
    fireEvent.click(screen.getByText('fill'));
    fireEvent.click(screen.getByRole('button', { name: /Simuler le nettoyage/ }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Placer dans la Corbeille' }));
    fireEvent.click(screen.getByRole('button', { name: 'Placer 1 élément dans la Corbeille' }));
    expect((screen.getByRole('button', { name: 'Retirer de la sélection' }) as HTMLButtonElement).disabled).toBe(true);
    const opId = bridge.sent('start_cleanup')[0].opId;
    bridge.emit('cleanup', {
      opId, kind: 'done',
      report: { action: 'trash', done: 1, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 2048, freedBytes: null, freeBefore: null, freeAfter: null,
        items: [{ path: '/h/dir', outcome: 'done', message: null, allocated: 2048 }] },
    });
    await settle();
    expect(screen.queryByTestId('selection-panel')).toBeNull();
    expect(screen.queryByText(/Votre sélection est vide/)).toBeNull();
    expect(screen.getByTestId('cleanup-report')).toBeTruthy();
  });
});

describe('trash panel', () => {
  it.each([
    [{ bytes: 0, items: 0 }, '0 élément · 0 octet', true],
    [{ bytes: null, items: 5 }, '5 éléments', false],
    [null, 'Contenu inconnu', false],
  ])('trash %j reads “%s”, button disabled %s', async (info, summary, disabled) => {
    installBridge({ trash_info: () => (info === null ? Promise.reject('illisible') : info) });
    render(<TrashPanel />);
    await settle();
    expect(screen.getByTestId('trash-summary').textContent).toBe(summary);
    expect((screen.getByRole('button', { name: /Vider la Corbeille/ }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it.each([
    [{ freedBytes: 2048, items: 3 }, '2 Kio libérés', 'Corbeille vidée : 2 Kio libérés sur le disque.'],
    [{ freedBytes: 0, items: 0 }, 'Déjà vide', 'La Corbeille était déjà vide.'],
  ])('a quick emptying %j keeps the sweeper 1.4 s, then the label 2.6 s', async (result, label, line) => {
    vi.useFakeTimers();
    bridge = installBridge({ trash_info: () => ({ bytes: 2048, items: 3 }), empty_trash: () => result });
    const emptied = vi.fn();
    render(<TrashPanel onEmptied={emptied} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: /Vider la Corbeille/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Vider définitivement' }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(screen.getByRole('status').textContent).toBe('Vidage…');
    await act(async () => vi.advanceTimersByTime(1299));
    expect(screen.getByRole('status').textContent).toBe('Vidage…');
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('status').textContent).toBe(label);
    expect(screen.getByText(line)).toBeTruthy();
    expect(emptied).toHaveBeenCalledOnce();
    await act(async () => vi.advanceTimersByTime(2600));
    expect(screen.queryByRole('status')).toBeNull();
    expect(bridge.sent('trash_info').length).toBeGreaterThanOrEqual(2);
  });

  it('a failed emptying shows the native message and reads the trash again', async () => {
    bridge = installBridge({ trash_info: () => ({ bytes: 1, items: 1 }), empty_trash: () => Promise.reject('Corbeille verrouillée') });
    render(<TrashPanel />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Vider la Corbeille/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Vider définitivement' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Corbeille verrouillée');
    expect(bridge.sent('trash_info')).toHaveLength(2);
  });

  it('a tray request made before any panel is shown waits for the full panel; compact panels leave it', async () => {
    installBridge({ trash_info: () => ({ bytes: 1, items: 1 }) });
    requestPanel('trash');
    const { unmount } = render(<TrashPanel compact />);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    unmount();
    render(<TrashPanel />);
    await settle();
    expect(screen.getByRole('dialog', { name: 'Vider la Corbeille\u202f?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
    requestPanel('trash');
    await settle();
    expect(screen.getByRole('dialog', { name: 'Vider la Corbeille\u202f?' })).toBeTruthy();
  });
});
