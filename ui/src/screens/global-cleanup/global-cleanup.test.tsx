import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import { useCleanup, useGlobalScan, type Candidate } from '../../hooks';
import { installBridge, settle } from '../../testing/mockBridge';
import type { GlobalConfig } from '../types';
import {
  canStartCustom,
  categorySummaries,
  categoryTick,
  numberEntry,
  replaceRule,
  scanFigures,
  splitList,
  toggleCategory,
  withGlobalCleanup,
  withoutDeveloperCategories,
} from './config';
import { CustomRulesEditor } from './CustomRulesEditor';
import { CategoryResults, GlobalCleanupScreen } from './GlobalCleanupScreen';
import { InShell } from '../../testing/shell';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
});

const c = (path: string, allocated: number | null, level = 'cache'): Candidate => ({
  path,
  name: path,
  kind: 'dir',
  allocated,
  extension: '',
  risk: { level: level as Candidate['risk']['level'], reason: '', cloud: false },
  fingerprint: 'f',
  category: 'x',
  note: null,
  recommended: true,
});

const config: GlobalConfig = {
  categories: ['user_caches', 'dev_caches', 'build_artifacts', 'installers'],
  downloadAgeDays: 90,
  logAgeDays: 30,
  nodeModulesAgeDays: 180,
  archiveMinMib: 100,
  customRules: [],
};

describe('configuration', () => {
  it.each([
    [true, ['user_caches', 'dev_caches', 'build_artifacts', 'installers']],
    [false, ['user_caches', 'installers']],
  ])('developer profile %s keeps %o', (dev, ids) => {
    expect(withoutDeveloperCategories(config, dev).categories).toEqual(ids);
  });

  it.each([
    [null, false],
    [{ ...config, categories: [] }, false],
    [{ ...config, categories: [], customRules: [{ folder: '/f', extensions: [], minAgeDays: 1, minSizeMib: 0 }] }, true],
    [config, true],
  ])('custom start allowed for %o: %s', (cfg, ok) => {
    expect(canStartCustom(cfg)).toBe(ok);
  });

  it('saves the whole settings record with only its global cleanup part replaced', () => {
    const settings = { language: 'en', exclusions: ['/x'], globalCleanup: null };
    expect(withGlobalCleanup(settings, config)).toEqual({ language: 'en', exclusions: ['/x'], globalCleanup: config });
  });
});

describe('figures and summaries', () => {
  const g = {
    order: ['user_caches', 'installers', 'custom'],
    results: {
      user_caches: { candidates: [c('/a', 10), c('/b', null), c('/p', 7, 'protege')], totalBytes: 17, truncated: false },
      custom: { candidates: [c('/r', 3)], totalBytes: 3, truncated: false },
    },
    checked: new Set(['/a', '/b', '/r']),
  };
  it('sums found and ticked bytes, null sizes counting 0, pending categories adding nothing', () => {
    const f = scanFigures(g);
    expect([f.all.length, f.ticked.length, f.tickedBytes, f.foundBytes, f.done]).toEqual([4, 3, 13, 20, 2]);
  });

  it('builds one summary per announced category', () => {
    const s = categorySummaries(g, [{ id: 'user_caches', label: 'Caches', description: '', consequence: '', deep: false, preselect: true }]);
    expect(s.map((x) => [x.label, x.items, x.totalBytes, x.checkedBytes, x.personal, x.examples.length])).toEqual([
      ['Caches', 3, 17, 10, false, 3],
      ['installers', 0, 0, 0, true, 0],
      ['custom', 1, 3, 3, true, 1],
    ]);
  });

  it.each([
    ['all selectable ticked', ['/a', '/b'], { all: true, mixed: false, disabled: false }],
    ['some ticked', ['/a'], { all: false, mixed: true, disabled: false }],
    ['none ticked', [], { all: false, mixed: false, disabled: false }],
  ])('whole-category box with %s', (_n, ticked, state) => {
    const t = categoryTick(g.results.user_caches.candidates, new Set(ticked));
    expect(t).toMatchObject({ ...state, paths: ['/a', '/b'] });
  });

  it('disables the whole-category box when every candidate is protected', () => {
    expect(categoryTick([c('/p', 1, 'protege')], new Set())).toMatchObject({ disabled: true, all: false, paths: [] });
  });
});

describe('custom rules editor', () => {
  it.each([
    ['jpg, png', ['jpg', 'png']],
    [' .JPG ,, png ', ['.JPG', 'png']],
    [' , ,', []],
  ])('extensions %j give %o', (text, list) => {
    expect(splitList(text)).toEqual(list);
  });

  it.each([
    ['', 0],
    ['-4', 0],
    ['abc', 0],
    ['12', 12],
    ['7.9', 7],
  ])('number entry %j gives %i', (text, n) => {
    expect(numberEntry(text)).toBe(n);
  });

  it('edits one field or one rule and leaves the rest', () => {
    const rules = { ...config, customRules: [{ folder: '/a', extensions: [], minAgeDays: 180, minSizeMib: 0 }, { folder: '/b', extensions: ['x'], minAgeDays: 1, minSizeMib: 2 }] };
    expect(toggleCategory(config, 'archives', true).categories).toEqual([...config.categories, 'archives']);
    expect(toggleCategory(config, 'dev_caches', false).categories).toEqual(['user_caches', 'build_artifacts', 'installers']);
    const edited = replaceRule(rules, 1, { ...rules.customRules[1], minSizeMib: 5 });
    expect(edited.customRules).toEqual([rules.customRules[0], { ...rules.customRules[1], minSizeMib: 5 }]);
    expect(replaceRule(rules, 0, null).customRules).toEqual([rules.customRules[1]]);
  });

  it('hands the typed extensions of a rule to the screen, keeping the text as typed', () => {
    const onChange = vi.fn();
    const cfg = { ...config, customRules: [{ folder: '/home/u/Films', extensions: [], minAgeDays: 180, minSizeMib: 0 }] };
    const view = render(<InShell home="/home/u"><CustomRulesEditor config={cfg} categories={[]} onChange={onChange} onSave={() => {}} saved="" /></InShell>);
    const field = view.getByPlaceholderText('toutes') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'mkv, ' } });
    expect(onChange).toHaveBeenLastCalledWith({ ...cfg, customRules: [{ ...cfg.customRules[0], extensions: ['mkv'] }] });
    expect(field.value).toBe('mkv, ');
    expect(view.getByTitle('/home/u/Films').textContent).toBe('~/Films');
  });
});

describe('global cleanup screen', () => {
  // A category still searched: French keeps its colon on the line of the
  // word before it; English has no space there.
  it.each([
    ['fr', 'Recherche\u00a0: Caches des applications…'],
    ['en', 'Searching: Caches des applications…'],
  ] as const)('names a category still searched in %s', (lang, shown) => {
    setUiLanguage(lang);
    const record = { id: 'user_caches', label: 'Caches des applications', description: '', consequence: '', deep: false, preselect: true };
    const { container } = render(
      <InShell home="/h">
        <CategoryResults record={record} result={undefined} global={{ checked: new Set(), setMany: () => {} }} />
      </InShell>,
    );
    expect(container.querySelector('[data-category="user_caches"] p')?.textContent).toBe(shown);
  });

  function Shell({ shown }: { shown: boolean }) {
    const global = useGlobalScan();
    const cleanupOp = useCleanup();
    return shown ? <InShell home="/h"><GlobalCleanupScreen global={global} cleanup={cleanupOp} /></InShell> : null;
  }

  it('shows the mode of the earlier search again when the screen comes back', async () => {
    setUiLanguage('en');
    installBridge({ global_categories: () => [], get_settings: () => ({ globalCleanup: null }), global_preset: () => ({ categories: [] }) });
    const view = render(<Shell shown />);
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: /Deep/ }));
    view.rerender(<Shell shown={false} />);
    view.rerender(<Shell shown />);
    await settle();
    expect(screen.getByRole('radio', { name: /Deep/ }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('radio', { name: /Quick/ }).getAttribute('aria-checked')).toBe('false');
    delete window.__VONTREL_IPC__;
  });
  it('calls the ticked candidates the selection, in the figures, the boxes and the cleanup line', async () => {
    setUiLanguage('en');
    const bridge = installBridge({
      global_categories: () => [{ id: 'user_caches', label: 'App caches', description: 'd', consequence: 'c', deep: false, preselect: true }],
      get_settings: () => ({ globalCleanup: null }),
      global_preset: () => ({ categories: ['user_caches'] }),
    });
    render(<Shell shown />);
    await settle();
    fireEvent.click(screen.getByText('Find items to clean'));
    await settle();
    const [start] = bridge.sent('start_global_scan');
    const candidate = {
      path: '/h/.cache/app', name: 'app', kind: 'dir', allocated: 2048, extension: '', note: null, recommended: true,
      risk: { level: 'cache', reason: '', cloud: false }, fingerprint: 'f', category: 'user_caches',
    };
    bridge.emit('global-scan', { scanId: start.scanId, kind: 'started', categories: ['user_caches'] });
    bridge.emit('global-scan', { scanId: start.scanId, kind: 'category', id: 'user_caches', candidates: [candidate], totalBytes: 2048, truncated: false });
    bridge.emit('global-scan', { scanId: start.scanId, kind: 'done' });
    await settle();
    expect(screen.getAllByText(/^(Selected|Selected items)$/).map((e) => e.textContent)).toEqual(['Selected', 'Selected items']);
    expect(screen.getByRole('heading', { name: 'Clean up the selection' })).toBeTruthy();
    expect(screen.getByText(/^1 selected item · 2 KiB/)).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: 'Select the whole App caches category' })).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/ticked/i);
    delete window.__VONTREL_IPC__;
  });
});
