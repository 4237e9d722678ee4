import { act, cleanup as unmountAll, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nativeUnavailableMessage, setUiLanguage } from '../foundations/language';
import { installBridge, settle, type MockBridge } from '../testing/mockBridge';
import { forgetInGroups, useDuplicates, type DuplicateGroup } from './useDuplicates';
import { useArchive } from './useArchive';
import { useCleanup, type CleanupReport } from './useCleanup';
import { useCloud } from './useCloud';
import { useCompression } from './useCompression';
import { useGitProjects } from './useGitProjects';
import { useGlobalScan } from './useGlobalScan';
import { useSettings } from './useSettings';
import { useTreeScan } from './useTreeScan';
import { useWatch } from './useWatch';
import { PREVIEW_NOTICE_MS, usePreview } from './usePreview';
import { useAiStatus } from './useAiStatus';
import type { AiStatus } from '../foundations/records';

let bridge: MockBridge;
beforeEach(() => {
  bridge = installBridge();
});
afterEach(() => {
  unmountAll();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
  vi.useRealTimers();
});

async function mount<T>(hook: () => T) {
  const r = renderHook(hook);
  await settle();
  return r;
}

const report = (over: Partial<CleanupReport> = {}): CleanupReport => ({
  action: 'trash', done: 1, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 10,
  freedBytes: null, freeBefore: 100, freeAfter: 100, items: [{ path: '/h/a', outcome: 'done', message: null, allocated: 10 }],
  ...over,
});

// How each operation is started, which event and id key it follows, what a
// terminal payload looks like, and how the hook tells that a run is followed.
interface Op {
  name: string;
  hook: () => any;
  start: (h: any) => void;
  startCmd: string;
  event: string;
  key: 'scanId' | 'opId';
  terminal: Record<string, unknown>;
  busy: (h: any) => boolean;
}
const ops: Op[] = [
  { name: 'tree scan', hook: useTreeScan, start: (h) => h.start('/h'), startCmd: 'start_tree_scan', event: 'tree-scan', key: 'scanId',
    terminal: { kind: 'done', summary: { root: '/h' } }, busy: (h) => h.scanning },
  { name: 'cleanup', hook: useCleanup, start: (h) => h.start([{ path: '/h/a', fingerprint: 'f' }], 'trash', ''),
    startCmd: 'start_cleanup', event: 'cleanup', key: 'opId', terminal: { kind: 'done', report: report() }, busy: (h) => h.running !== null },
  { name: 'global scan', hook: useGlobalScan, start: (h) => h.start({ categories: [] }), startCmd: 'start_global_scan', event: 'global-scan',
    key: 'scanId', terminal: { kind: 'done' }, busy: (h) => h.scanning },
  { name: 'duplicates', hook: useDuplicates, start: (h) => h.start('/h', 1048576), startCmd: 'start_duplicates', event: 'duplicates',
    key: 'scanId', terminal: { kind: 'done', groups: [], wastedBytes: 0, filesCompared: 3, truncated: false }, busy: (h) => h.running },
  { name: 'archive', hook: useArchive, start: (h) => h.start('/media/usb'), startCmd: 'start_archive', event: 'archive', key: 'opId',
    terminal: { kind: 'done', report: { verified: 0, items: [] } }, busy: (h) => h.running },
  { name: 'git projects', hook: useGitProjects, start: (h) => h.start(), startCmd: 'start_git_projects', event: 'git-projects',
    key: 'scanId', terminal: { kind: 'done', projects: [], gitAvailable: true }, busy: (h) => h.running },
  { name: 'cloud scan', hook: useCloud, start: (h) => h.start(), startCmd: 'start_cloud_scan', event: 'cloud-space', key: 'scanId',
    terminal: { kind: 'done', supported: false, providers: [], stats: [], files: [], truncated: false }, busy: (h) => h.scanning },
];

describe('operation ids', () => {
  it.each(ops)('$name: a foreign id changes nothing, the run’s own id ends it', async (op) => {
    const { result } = await mount(op.hook);
    act(() => op.start(result.current));
    const id = bridge.sent(op.startCmd)[0][op.key] as number;
    expect(id).toBeGreaterThan(0);
    expect(op.busy(result.current)).toBe(true);
    bridge.emit(op.event, { ...op.terminal, [op.key]: id + 1 });
    expect(op.busy(result.current)).toBe(true);
    bridge.emit(op.event, { ...op.terminal, [op.key]: id });
    expect(op.busy(result.current)).toBe(false);
  });

  it.each(ops)('$name: events of a replaced run are ignored', async (op) => {
    if (op.name === 'cleanup') return; // a second cleanup does not start while one runs
    const { result } = await mount(op.hook);
    act(() => op.start(result.current));
    act(() => op.start(result.current));
    const [first, second] = bridge.sent(op.startCmd).map((a) => a[op.key] as number);
    expect(second).toBeGreaterThan(first);
    bridge.emit(op.event, { ...op.terminal, [op.key]: first });
    expect(op.busy(result.current)).toBe(true);
    bridge.emit(op.event, { ...op.terminal, [op.key]: second });
    expect(op.busy(result.current)).toBe(false);
  });

  it.each(ops)('$name outside the application window', async (op) => {
    delete window.__VONTREL_IPC__;
    const { result } = await mount(op.hook);
    act(() => op.start(result.current));
    await settle();
    expect(op.busy(result.current)).toBe(false);
    // The cleanup has no window check of its own: the bridge's refusal is its error.
    expect(result.current.error).toBe(op.name === 'cleanup' ? 'native bridge unavailable' : nativeUnavailableMessage());
  });

  it('a rejected start ends the run with the native message', async () => {
    bridge = installBridge({ start_tree_scan: () => Promise.reject('Ce chemin n’est pas un dossier.') });
    const { result } = await mount(useTreeScan);
    act(() => result.current.start('/nope'));
    expect(result.current.scanning).toBe(true);
    await settle();
    expect(result.current.scanning).toBe(false);
    expect(result.current.error).toBe('Ce chemin n’est pas un dossier.');
  });
});

describe('the two kinds of cancel', () => {
  const forgetting = ops.filter((o) => ['tree scan', 'global scan', 'duplicates', 'git projects', 'cloud scan'].includes(o.name));
  const cancelCmd: Record<string, string> = {
    'tree scan': 'cancel_tree_scan', 'global scan': 'cancel_global_scan', duplicates: 'cancel_duplicates',
    'git projects': 'cancel_git_projects', 'cloud scan': 'cancel_cloud',
  };
  it.each(forgetting)('$name forgets the run at once; its late final event is ignored', async (op) => {
    const { result } = await mount(op.hook);
    act(() => op.start(result.current));
    const id = bridge.sent(op.startCmd)[0][op.key];
    const before = { ...result.current };
    act(() => result.current.cancel());
    expect(op.busy(result.current)).toBe(false);
    expect(bridge.sent(cancelCmd[op.name])).toHaveLength(1);
    bridge.emit(op.event, { ...op.terminal, [op.key]: id });
    // Nothing of the late result shows.
    for (const field of ['summary', 'groups', 'projects', 'scan']) {
      if (field in before) expect(result.current[field]).toEqual(before[field]);
    }
  });

  it('a cleanup waits for its final report: remaining items still arrive and the report says cancelled', async () => {
    const done = vi.fn();
    const { result } = await mount(() => useCleanup(done));
    const items = Array.from({ length: 10 }, (_, i) => ({ path: `/h/f${i}`, fingerprint: `p${i}` }));
    act(() => result.current.start(items, 'trash', ''));
    const opId = bridge.sent('start_cleanup')[0].opId;
    for (let i = 0; i < 3; i++)
      bridge.emit('cleanup', { opId, kind: 'item', index: i, result: { path: `/h/f${i}`, outcome: 'done', message: null, allocated: 1 } });
    act(() => result.current.cancel());
    expect(bridge.sent('cancel_cleanup')).toHaveLength(1);
    expect(result.current.running?.results).toHaveLength(3);
    for (let i = 3; i < 10; i++)
      bridge.emit('cleanup', { opId, kind: 'item', index: i, result: { path: `/h/f${i}`, outcome: 'skipped', message: 'Annulé avant traitement.', allocated: 0 } });
    expect(result.current.running?.results).toHaveLength(10);
    expect(result.current.running?.total).toBe(10);
    const final = report({ done: 3, skipped: 7, cancelled: true });
    bridge.emit('cleanup', { opId, kind: 'done', report: final });
    expect(result.current.running).toBeNull();
    expect(result.current.report).toEqual(final);
    expect(done).toHaveBeenCalledExactlyOnceWith(final);
  });

  it.each([
    ['archive', useArchive, (h: any) => h.start('/media/usb'), 'start_archive', 'archive', 'cancel_archive'],
    ['compression', useCompression, (h: any) => h.start(['/h/a'], '/h/a.zip', false), 'start_compression', 'compression', 'cancel_compression'],
  ] as const)('%s waits too: cancel keeps the run until its final report', async (_n, hook, start, cmd, event, cancelCmd) => {
    const { result } = await mount(hook as () => any);
    act(() => start(result.current));
    const opId = bridge.sent(cmd)[0].opId;
    act(() => result.current.cancel());
    expect(bridge.sent(cancelCmd)).toHaveLength(1);
    expect(result.current.running).toBe(true);
    bridge.emit(event, { opId, kind: 'done', report: { cancelled: true, items: [] } });
    expect(result.current.running).toBe(false);
    expect(result.current.report).toEqual({ cancelled: true, items: [] });
  });
});

describe('tree scan', () => {
  // Progress payloads every 250 ms; `files` per payload; the flag after each.
  const stallRuns: Array<[string, number[], boolean[]]> = [
    ['the count stands for 8.25 s, then moves', [...Array(34).fill(5), 6], [...Array(33).fill(false), true, false]],
    ['the count moves every payload', [1, 2, 3, 4, 5], [false, false, false, false, false]],
  ];
  it.each(stallRuns)('stall rule: %s', async (_name, counts, flags) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(0);
    const { result } = await mount(useTreeScan);
    act(() => result.current.start('/h'));
    const scanId = bridge.sent('start_tree_scan')[0].scanId;
    counts.forEach((files, i) => {
      vi.setSystemTime((i + 1) * 250);
      bridge.emit('tree-scan', { scanId, kind: 'progress', progress: { files, allocated: files, current: '/h/x' } });
      expect([i, result.current.stalled]).toEqual([i, flags[i]]);
    });
  });

  it('without any payload the scan never counts as stalled', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(0);
    const { result } = await mount(useTreeScan);
    act(() => result.current.start('/h'));
    vi.setSystemTime(60000);
    expect(result.current.stalled).toBe(false);
  });

  it('index-restored is ignored during a scan and taken after it', async () => {
    const { result } = await mount(useTreeScan);
    act(() => result.current.start('/h'));
    const scanId = bridge.sent('start_tree_scan')[0].scanId;
    bridge.emit('index-restored', { root: '/old' });
    expect(result.current.summary).toBeNull();
    expect(result.current.version).toBe(0);
    bridge.emit('tree-scan', { scanId, kind: 'done', summary: { root: '/h' } });
    expect(result.current.version).toBe(1);
    bridge.emit('index-restored', { root: '/old' });
    expect(result.current.summary).toEqual({ root: '/old' });
    expect(result.current.version).toBe(2);
  });

  it('an error kind ends the run with its message', async () => {
    const { result } = await mount(useTreeScan);
    act(() => result.current.start('/h'));
    const scanId = bridge.sent('start_tree_scan')[0].scanId;
    bridge.emit('tree-scan', { scanId, kind: 'error', message: 'Ce chemin n\'est pas un dossier.' });
    expect([result.current.scanning, result.current.error]).toEqual([false, 'Ce chemin n\'est pas un dossier.']);
  });
});

describe('cleanup', () => {
  it('refuses a second cleanup while one runs, so the first report is not lost', async () => {
    const done = vi.fn();
    const { result } = await mount(() => useCleanup(done));
    act(() => result.current.start([{ path: '/h/a', fingerprint: 'f' }], 'trash', ''));
    act(() => result.current.start([{ path: '/h/b', fingerprint: 'g' }], 'delete', 'SUPPRIMER'));
    expect(bridge.sent('start_cleanup')).toHaveLength(1);
    expect(result.current.error).toBe('Un autre nettoyage est en cours\u00a0: attendez qu’il se termine.');
    expect(result.current.running?.paths).toEqual(['/h/a']);
    const opId = bridge.sent('start_cleanup')[0].opId;
    bridge.emit('cleanup', { opId, kind: 'done', report: report() });
    expect(done).toHaveBeenCalledOnce();
    act(() => result.current.start([{ path: '/h/b', fingerprint: 'g' }], 'trash', ''));
    expect(bridge.sent('start_cleanup')).toHaveLength(2);
    expect(result.current.error).toBe('');
  });

  it('a refused start leaves no running cleanup and the native message as error', async () => {
    bridge = installBridge({ start_cleanup: () => Promise.reject('Saisissez « SUPPRIMER » pour confirmer la suppression définitive.') });
    const { result } = await mount(() => useCleanup());
    act(() => result.current.start([{ path: '/h/a', fingerprint: 'f' }], 'delete', 'supprimer'));
    await settle();
    expect(result.current.running).toBeNull();
    expect(result.current.error).toBe('Saisissez « SUPPRIMER » pour confirmer la suppression définitive.');
  });
});

describe('other hooks', () => {
  it('watch: every payload is taken; an unknown kind ends the check and keeps the report', async () => {
    const { result } = await mount(useWatch);
    bridge.emit('watch', { kind: 'started' });
    expect(result.current.checking).toBe(true);
    bridge.emit('watch', { kind: 'report', report: { totalBytes: 5, items: [] } });
    expect([result.current.checking, result.current.report?.totalBytes]).toEqual([false, 5]);
    bridge.emit('watch', { kind: 'started' });
    bridge.emit('watch', { kind: 'cancelled' });
    expect([result.current.checking, result.current.report?.totalBytes]).toEqual([false, 5]);
  });

  it('settings: exclusions saved whole, kept sorted without repeats, onChanged once', async () => {
    bridge = installBridge({ get_settings: () => ({ exclusions: [] }) });
    const changed = vi.fn();
    const { result } = await mount(() => useSettings(changed));
    await act(() => result.current.setExclusions(['/h/b', '/h/a', '/h/b']));
    expect(bridge.sent('set_exclusions')[0]).toEqual({ paths: ['/h/b', '/h/a', '/h/b'] });
    expect(result.current.exclusions).toEqual(['/h/a', '/h/b']);
    expect(changed).toHaveBeenCalledOnce();
    expect([result.current.isExcluded('/h/a/x'), result.current.isExcluded('/h/ab')]).toEqual([true, false]);
  });

  it('compression: one estimate per list, again after reset; an empty list cancels a running one', async () => {
    const { result } = await mount(useCompression);
    act(() => result.current.estimateFor(['/h/a', '/h/b']));
    act(() => result.current.estimateFor(['/h/a', '/h/b']));
    expect(bridge.sent('start_compression_estimate')).toHaveLength(1);
    expect(result.current.estimating).toBe(true);
    act(() => result.current.reset());
    act(() => result.current.estimateFor(['/h/a', '/h/b']));
    expect(bridge.sent('start_compression_estimate')).toHaveLength(2);
    act(() => result.current.start(['/h/a'], '/h/a.zip', false));
    act(() => result.current.estimateFor([]));
    expect(bridge.sent('cancel_compression')).toHaveLength(1);
    expect(result.current.running).toBe(false);
  });

  it('preview: a refusal is shown for a while, an opened viewer shows nothing', async () => {
    bridge = installBridge({
      quick_look: ({ path }) => {
        if (path === '/h/run.sh') throw 'Aperçu indisponible pour un programme, un script ou un raccourci : rien n\'a été lancé.';
        return null;
      },
    });
    vi.useFakeTimers();
    const { result } = renderHook(usePreview);
    await act(async () => result.current.open('/h/run.sh'));
    expect(result.current.notice).toBe('Aperçu indisponible pour un programme, un script ou un raccourci : rien n\'a été lancé.');
    act(() => vi.advanceTimersByTime(PREVIEW_NOTICE_MS));
    expect(result.current.notice).toBe('');
    await act(async () => result.current.open('/h/film.mkv'));
    expect(result.current.notice).toBe('');
    expect(bridge.sent('quick_look')).toEqual([{ path: '/h/run.sh' }, { path: '/h/film.mkv' }]);
  });

  const aiStatus: AiStatus = {
    configured: true, consent: false, provider: 'anthropic', label: 'Anthropic', model: 'm', baseUrl: '', needsKey: true,
    keyHint: null, region: 'us', policy: '', showNames: false,
  };
  it.each([
    ['its answer inside the window', true, () => aiStatus, aiStatus, 1],
    ['nothing when the question fails', true, () => Promise.reject('Réglages illisibles.'), null, 1],
    ['nothing, and nothing asked, outside the window', false, () => aiStatus, null, 0],
  ] as const)('AI status: %s, asked once however often the view is drawn', async (_n, inside, answer, expected, asked) => {
    bridge = installBridge({ ai_status: answer });
    if (!inside) delete window.__VONTREL_IPC__;
    const { result, rerender } = await mount(useAiStatus);
    rerender();
    await settle();
    expect(result.current[0]).toEqual(expected);
    expect(bridge.sent('ai_status')).toHaveLength(asked);
  });

  it('git projects: adding a folder already listed rescans with the same list', async () => {
    const { result } = await mount(useGitProjects);
    act(() => result.current.addFolder('/h/code'));
    act(() => result.current.addFolder('/h/code'));
    expect(bridge.sent('start_git_projects').map((a) => a.extra)).toEqual([['/h/code'], ['/h/code']]);
  });

  const file = (path: string, allocated: number) => ({ path, allocated }) as DuplicateGroup['files'][number];
  it.each([
    ['two of three removed leaves no group', ['/b', '/d/cc'], []],
    ['the kept copy removed: the first copy left is kept', ['/a'], [{ keep: '/b', files: ['/b', '/d/cc'], wasted: 20 }]],
    ['a removed folder takes its copies', ['/d'], [{ keep: '/a', files: ['/a', '/b'], wasted: 10 }]],
    ['a folder with a longer name is another folder', ['/d/c'], [{ keep: '/a', files: ['/a', '/b', '/d/cc'], wasted: 30 }]],
    ['a copy removed', ['/d/cc'], [{ keep: '/a', files: ['/a', '/b'], wasted: 10 }]],
  ] as const)('duplicates forget: %s', (_n, gone, expected) => {
    const group: DuplicateGroup = {
      hash: 'h',
      size: 10,
      keep: '/a',
      wasted: 30,
      files: [file('/a', 10), file('/b', 10), file('/d/cc', 20)],
      identities: {},
    };
    const left = forgetInGroups([group], [...gone]).map((g) => ({ keep: g.keep, files: g.files.map((f) => f.path), wasted: g.wasted }));
    expect(left).toEqual(expected);
  });
});
