import { cleanup as unmountAll, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { setPlatformInfo } from '../../foundations/platform';
import type { WatchItem, WatchReport, WatchSettings } from '../../foundations/records';
import { useCleanup } from '../../hooks/useCleanup';
import { useWatch } from '../../hooks/useWatch';
import { installBridge, settle, type MockBridge } from '../../testing/mockBridge';
import { WatchPanel } from './WatchPanel';
import { cleanLabel, cleanedText, showItemsText, watchFigures, watchGroups, watchStatusText } from './watch';
import { InShell } from '../../testing/shell';

const MiB = 1_048_576;
const item = (path: string, allocated: number, category = 'user_caches'): WatchItem => ({
  path,
  fingerprint: `fp-${path}`,
  name: path.split('/').pop() ?? path,
  allocated,
  category,
});
const report = (items: WatchItem[], over: Partial<WatchReport> = {}): WatchReport => ({
  checkedUnix: 1_700_000_000,
  items,
  totalBytes: items.reduce((s, i) => s + i.allocated, 0),
  disk: { totalBytes: 100 * 1024 * MiB, usedBytes: 90 * 1024 * MiB, availableBytes: 10 * 1024 * MiB },
  lowDisk: false,
  trashBytes: null,
  ...over,
});
const on: WatchSettings = { enabled: true, thresholdMib: 1024, intervalHours: 6, autoClean: false };

beforeEach(() => setPlatformInfo({ os: 'linux' }));
afterEach(() => {
  unmountAll();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
  setPlatformInfo({});
});

describe('watch figures and texts', () => {
  it.each([
    ['fr', 40 * MiB, 'Rien à nettoyer'],
    ['en', 40 * MiB, 'Nothing to clean'],
    ['fr', 50 * MiB, 'Nettoyer 50 Mio'],
    ['en', 50 * MiB, 'Clean up 50 MiB'],
  ] as const)('%s, %d bytes: the clean button reads “%s”', (lang, bytes, text) => {
    setUiLanguage(lang);
    expect(cleanLabel(false, bytes)).toBe(text);
  });

  it.each([
    [[item('/a', 5), item('/b', 7)], ['Récupérable', 'Éléments', 'Caches d’applications', 'Espace libre']],
    [[item('/a', 5), item('/b', 7, 'old_logs'), item('/c', 1, 'x_other')], ['Récupérable', 'Éléments', 'Caches d’applications', 'Journaux anciens', 'x_other']],
  ])('figures by category, free space only under two groups', (items, labels) => {
    expect(watchFigures(report(items), on).map((f) => f.label)).toEqual(labels);
  });

  it.each([
    [2048 * MiB, true],
    [1023 * MiB, false],
  ])('trash of %d bytes against a 1024 MiB threshold: warning %s', (trash, warning) => {
    const figures = watchFigures(report([item('/a', 1)], { trashBytes: trash }), on);
    expect(figures.at(-1)).toMatchObject({ label: 'Corbeille', warning });
  });

  it('groups in order of first occurrence; status and the line after a cleanup', () => {
    expect(watchGroups([item('/a', 1, 'b'), item('/c', 2, 'a'), item('/d', 3, 'b')])).toEqual([
      { category: 'b', count: 2, bytes: 4 },
      { category: 'a', count: 1, bytes: 2 },
    ]);
    expect(watchStatusText(true, null)).toBe('Vérification en cours…');
    expect(watchStatusText(false, null)).toBe('Première vérification à venir');
    expect(showItemsText(1)).toBe('Voir 1 élément');
    expect(showItemsText(350)).toBe('Voir les 350 éléments');
    setUiLanguage('en');
    expect(cleanedText(8, 2 * MiB, 2)).toBe('8 items moved to the Trash · 2 MiB · 2 skipped. Empty the Trash to free the space on disk.');
    expect(cleanedText(1, 1024, 0)).toBe('1 item moved to the Trash · 1 KiB. Empty the Trash to free the space on disk.');
  });
});

function Shell() {
  const watch = useWatch();
  const cleanup = useCleanup();
  return <InShell home="/h"><WatchPanel watch={watch} cleanup={cleanup} goSettings={() => {}} /></InShell>;
}

async function mount(settings: WatchSettings, held: WatchReport | null): Promise<MockBridge> {
  const bridge = installBridge({
    watch_status: () => ({ settings, report: held, checking: false }),
    simulate_cleanup: (a) => {
      const items = a.items as Array<{ path: string }>;
      return {
        action: 'trash',
        items: items.map((i, n) => ({ path: i.path, allowed: n !== 1, refusal: n === 1 ? 'Ouvert par firefox.' : null, risk: null, isDir: true, allocated: 10, files: 1, warnings: [] })),
        allowed: items.length - 1,
        refused: 1,
        allowedBytes: 10,
        allowedFiles: 1,
      };
    },
  });
  render(<Shell />);
  await settle();
  return bridge;
}

describe('watch panel', () => {
  it('off: an invitation, and no element with the id "watch"', async () => {
    await mount({ ...on, enabled: false }, null);
    expect(screen.getByText('Veille en arrière-plan')).toBeTruthy();
    expect(document.getElementById('watch')).toBeNull();
  });

  it('a check event replaces the report; 350 items show 200 rows', async () => {
    const bridge = await mount(on, null);
    expect(screen.getByTestId('watch-status').textContent).toContain('Première vérification à venir');
    fireEvent.click(screen.getByRole('button', { name: 'Vérifier maintenant' }));
    expect(bridge.sent('watch_check')).toHaveLength(1);
    expect(screen.getByTestId('watch-status').textContent).toContain('Vérification en cours…');
    const many = Array.from({ length: 350 }, (_, n) => item(`/h/.cache/c${n}`, MiB));
    bridge.emit('watch', { kind: 'report', report: report(many) });
    expect(screen.getByTestId('watch-status').textContent).toContain('Vérifié le');
    fireEvent.click(screen.getByRole('button', { name: 'Voir les 350 éléments' }));
    expect(document.querySelectorAll('.watch-list .file-row')).toHaveLength(200);
  });

  it('a check that could not be written down says so', async () => {
    const bridge = await mount(on, null);
    const lost = 'L’état de la veille n’a pas pu être enregistré (/d/watch.json) : No space left on device';
    bridge.emit('watch', { kind: 'report', report: report([], { saveError: lost }) });
    expect(screen.getByText(lost)).toBeTruthy();
    bridge.emit('watch', { kind: 'report', report: report([]) });
    expect(screen.queryByText(lost)).toBeNull();
  });

  it('cleaning goes through the dry run and the confirmation, with the allowed items only', async () => {
    const items = [item('/h/.cache/a', 40 * MiB), item('/h/.cache/b', 30 * MiB), item('/h/.cache/c', 20 * MiB)];
    const bridge = await mount(on, report(items));
    fireEvent.click(screen.getByRole('button', { name: 'Nettoyer 90 Mio' }));
    await settle();
    expect(bridge.sent('simulate_cleanup')).toEqual([
      { items: items.map((i) => ({ path: i.path, fingerprint: i.fingerprint })), action: 'trash' },
    ]);
    expect(bridge.sent('start_cleanup')).toHaveLength(0);
    expect(screen.getByText('Ouvert par firefox.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Placer dans la Corbeille' }));
    expect(bridge.sent('start_cleanup')[0]).toMatchObject({
      items: [
        { path: '/h/.cache/a', fingerprint: 'fp-/h/.cache/a' },
        { path: '/h/.cache/c', fingerprint: 'fp-/h/.cache/c' },
      ],
      action: 'trash',
      confirmation: '',
    });
  });
});
