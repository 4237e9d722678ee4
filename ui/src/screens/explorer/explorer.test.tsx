import { act, cleanup, fireEvent, render, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Entry } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import { platform, setPlatformInfo, type KeyLike, type Os } from '../../foundations/platform';
import type { Listing, Properties } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { ExplorerScreen } from './ExplorerScreen';
import { explorerKey, isControl, type KeyAction, type KeyContext } from './keys';
import { nextItem, type MenuEntry } from './ContextMenu';
import { rowMenu, type RowMenuContext } from './rowMenu';
import { rowsInView, scrollToRow } from './windowRows';
import { crumbTrail } from './place';
import { propertyRows } from './properties';
import { actionTargets, clampMenu, contentsText, countLine, filterEntries, moveFocus, nextSort, sortEntries, type FocusMove, type Sort } from './rows';
import { InShell } from '../../testing/shell';
import { keepFocus } from '../../foundations/focus';
import { useSelection } from '../../selection';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

const e = (name: string, over: Partial<Entry> = {}): Entry => ({
  name,
  path: `/d/${name}`,
  kind: 'file',
  allocated: 10,
  extension: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '',
  modifiedUnix: 1000,
  risk: { level: 'personnel', reason: '', cloud: false },
  fingerprint: 'f',
  ...over,
});

const NOW = 1000 + 400 * 86400;
const names = (list: Entry[]) => list.map((x) => x.name);

describe('explorer filters', () => {
  const rows = [
    e('Photo.JPG'),
    e('photo.jpeg'),
    e('notes'),
    e('src', { kind: 'dir', extension: '', allocated: null }),
    e('.cache', { hidden: true, extension: 'cache' }),
    e('fresh.txt', { modifiedUnix: NOW - 10, allocated: 5 * 1_048_576 }),
    e('undated.txt', { modifiedUnix: null }),
  ];
  const base = { text: '', minSize: 0, minAgeDays: 0, showHidden: true };
  it.each([
    ['a dotted filter in capitals keeps that extension exactly', { text: ' .JPG ' }, ['Photo.JPG']],
    ['a lone dot keeps rows without an extension', { text: '.' }, ['notes', 'src']],
    ['an undotted filter matches names in any case', { text: 'PHOTO' }, ['Photo.JPG', 'photo.jpeg']],
    ['hidden rows can be left out', { showHidden: false, text: 'c' }, ['src']],
    ['a size filter drops folders without a size', { minSize: 1_048_576 }, ['fresh.txt']],
    ['an age filter drops recent and undated rows', { minAgeDays: 365 }, ['Photo.JPG', 'photo.jpeg', 'notes', 'src', '.cache']],
  ])('%s', (_n, f, expected) => {
    expect(names(filterEntries(rows, { ...base, ...f }, NOW))).toEqual(expected);
  });
});

describe('explorer sort', () => {
  const rows = [e('b', { allocated: 5 }), e('a', { allocated: 5 }), e('none', { allocated: null }), e('big', { allocated: 9 })];
  it.each<[Sort, string[]]>([
    [{ key: 'size', ascending: false }, ['big', 'a', 'b', 'none']],
    [{ key: 'size', ascending: true }, ['none', 'a', 'b', 'big']],
  ])('by %o', (sort, expected) => {
    expect(names(sortEntries(rows, sort))).toEqual(expected);
  });

  it('sorts names numerically without regard to case or accents', () => {
    const list = [e('file10'), e('File2'), e('éte'), e('ete2')];
    expect(names(sortEntries(list, { key: 'name', ascending: true }))).toEqual(['éte', 'ete2', 'File2', 'file10']);
  });

  it('by type puts folders first, then extensions, and ties by name', () => {
    const list = [e('z.txt'), e('dir', { kind: 'dir', extension: '' }), e('a.txt'), e('b.avi')];
    expect(names(sortEntries(list, { key: 'type', ascending: true }))).toEqual(['dir', 'b.avi', 'a.txt', 'z.txt']);
  });

  it.each<[Sort, 'size' | 'name' | 'date', Sort]>([
    [{ key: 'size', ascending: false }, 'size', { key: 'size', ascending: true }],
    [{ key: 'size', ascending: false }, 'name', { key: 'name', ascending: true }],
    [{ key: 'name', ascending: true }, 'date', { key: 'date', ascending: false }],
  ])('header click from %o on %s', (from, key, to) => {
    expect(nextSort(from, key)).toEqual(to);
  });
});

describe('explorer action targets and keys', () => {
  const a = e('a');
  const b = e('b');
  const locked = e('locked', { risk: { level: 'protege', reason: 'system', cloud: false } });
  const nameless = e('caf\uFFFD', { unrepresentable: true });
  const selected = new Set([b.path]);
  const has = (p: string) => selected.has(p);
  it.each([
    ['a focused row outside the selection is the only target', a, ['a']],
    ['a focused row inside the selection gives the checked rows', b, ['b']],
    ['a protected focused row gives nothing', locked, []],
    ['a focused row whose name is no text gives nothing', nameless, []],
    ['no focus gives the checked rows', null, ['b']],
  ])('%s', (_n, row, expected) => {
    expect(names(actionTargets(row, [b], has))).toEqual(expected);
  });

  // What a row's menu lets be done: a name that is not text names no item,
  // so nothing reaches it by its path, folder or file.
  const context: RowMenuContext = {
    targets: 1,
    inSelection: false,
    excluded: false,
    insideExcluded: false,
    aiLabel: null,
    open: () => {},
    analyze: () => {},
    reveal: () => {},
    quickLook: () => {},
    explain: () => {},
    exclude: () => {},
    include: () => {},
    toggle: () => {},
    request: () => {},
  };
  const enabled = (entries: MenuEntry[]) =>
    entries.flatMap((m) => (m === 'separator' || m.disabled ? [] : [m.label]));
  it.each([
    ['a folder', e('dir', { kind: 'dir' }), ['Open', 'Scan this folder', 'reveal', 'Explain with AI…', 'Exclude from cleanups', 'Add to selection']],
    ['a file', e('f.txt'), ['reveal', 'Quick Look', 'Explain with AI…', 'Exclude from cleanups', 'Add to selection']],
    ['a folder whose name is no text', e('d\uFFFD', { kind: 'dir', unrepresentable: true }), []],
    ['a file whose name is no text', nameless, []],
  ])('the menu of %s offers only what reaches it', (_n, row, expected) => {
    setUiLanguage('en');
    // The cleanup entries follow the request's targets, which are none here
    // for the rows that cannot be ticked.
    const untickable = row.unrepresentable === true;
    const offered = enabled(rowMenu(row, { ...context, targets: untickable ? 0 : 1 }));
    const labels = expected.map((l) => (l === 'reveal' ? platform.reveal : l));
    expect(offered).toEqual(untickable ? [] : [...labels, 'Move to the Trash', 'Delete permanently…']);
  });

  it.each<[string | null, FocusMove, string | null, number]>([
    [null, 'next', '/d/a', 3],
    [null, 'previous', '/d/a', 3],
    ['/d/a', 'previous', '/d/a', 3],
    ['/d/b', 'next', '/d/c', 3],
    ['/d/c', 'next', '/d/c', 3],
    ['/d/b', 'first', '/d/a', 3],
    [null, 'first', '/d/a', 3],
    ['/d/a', 'last', '/d/c', 3],
    [null, 'last', '/d/c', 3],
    ['/d/b', 'last', '/d/b', 0],
  ])('from %s, %s focuses %s among %i rows', (focus, move, expected, count) => {
    expect(moveFocus([e('a'), e('b'), e('c')].slice(0, count), focus, move)).toBe(expected);
  });

  it('keeps a menu near the corner 8 px inside the window', () => {
    expect(clampMenu(990, 790, 200, 300, 1000, 800)).toEqual({ x: 792, y: 492 });
    expect(clampMenu(10, 20, 200, 300, 1000, 800)).toEqual({ x: 10, y: 20 });
  });

  const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const free: KeyContext = { blocked: false, inControl: false, focused: true, inList: true };
  it.each<[Os, string, KeyAction | null, KeyLike, Partial<KeyContext>]>([
    ['linux', 'Ctrl+F, also from a field', 'search', key('f', { ctrlKey: true }), { inControl: true }],
    ['linux', 'Delete', 'trash', key('Delete'), {}],
    ['linux', 'Shift+Delete', 'delete', key('Delete', { shiftKey: true }), {}],
    ['linux', 'Delete without a focused row (the checked rows)', 'trash', key('Delete'), { focused: false }],
    ['linux', 'Delete in a field', null, key('Delete'), { inControl: true }],
    ['linux', 'Enter on a button', null, key('Enter'), { inControl: true }],
    ['linux', 'Space on a button', null, key(' '), { inControl: true }],
    ['linux', 'Shift+F10', 'menu', key('F10', { shiftKey: true }), {}],
    ['linux', 'the Menu key', 'menu', key('ContextMenu'), {}],
    ['linux', 'the Menu key without a focused row', null, key('ContextMenu'), { focused: false }],
    ['linux', 'F10 alone', null, key('F10'), {}],
    ['linux', 'Alt+Up', 'up', key('ArrowUp', { altKey: true }), {}],
    ['linux', 'Backspace', 'up', key('Backspace'), {}],
    ['linux', 'Up', 'previous', key('ArrowUp'), {}],
    ['linux', 'Down without a focused row', 'next', key('ArrowDown'), { focused: false }],
    ['linux', 'Home', 'first', key('Home'), {}],
    ['linux', 'End', 'last', key('End'), {}],
    ['linux', 'End without a focused row', 'last', key('End'), { focused: false }],
    ['linux', 'Ctrl+Home', 'first', key('Home', { ctrlKey: true }), {}],
    ['linux', 'Home outside the list (the page scrolls)', null, key('Home'), { inList: false }],
    ['linux', 'End in a field', null, key('End'), { inControl: true }],
    ['linux', 'Enter', 'open', key('Enter'), {}],
    ['linux', 'Enter without a focused row', null, key('Enter'), { focused: false }],
    ['linux', 'Space', 'quickLook', key(' '), {}],
    ['linux', 'X', 'toggle', key('X'), {}],
    ['linux', 'Ctrl+X', null, key('x', { ctrlKey: true }), {}],
    ['linux', 'Ctrl+F while the menu or the dialog is open', null, key('f', { ctrlKey: true }), { blocked: true }],
    ['macos', '⌘⌫', 'trash', key('Backspace', { metaKey: true }), {}],
    ['macos', '⌥⌘⌫', 'delete', key('Backspace', { metaKey: true, altKey: true }), {}],
    ['macos', '⌘↑', 'up', key('ArrowUp', { metaKey: true }), {}],
    ['macos', 'Ctrl+F, which is not the search there', null, key('f', { ctrlKey: true }), {}],
  ])('on %s, %s asks for %s', (os, _name, action, e, at) => {
    setPlatformInfo({ os });
    expect(explorerKey(e, { ...free, ...at })).toBe(action);
  });
});

describe('explorer rows in view', () => {
  // Rows of 36 px, 8 rendered beyond each edge.
  it.each([
    ['an empty list', 0, 0, 720, { start: 0, end: 0 }],
    ['at the top', 20_000, 0, 720, { start: 0, end: 28 }],
    ['scrolled 100 rows', 20_000, -3600, 720, { start: 92, end: 128 }],
    ['scrolled past half a row', 20_000, -3618, 720, { start: 92, end: 129 }],
    ['below the top of the view', 20_000, 360, 720, { start: 0, end: 18 }],
    ['a short list', 5, 0, 720, { start: 0, end: 5 }],
    ['scrolled to the end', 100, -2880, 720, { start: 72, end: 100 }],
  ])('%s', (_n, count, top, height, want) => {
    expect(rowsInView(count, top, height)).toEqual(want);
  });
  it.each([
    ['in view', 3, 0, 720, 0],
    ['above the view', 10, -720, 720, -360],
    ['below the view', 30, 0, 720, 396],
    ['the last row cut at the bottom', 19, 0, 700, 20],
  ])('a row %s scrolls by its distance', (_n, index, top, height, by) => {
    expect(scrollToRow(index, top, height)).toBe(by);
  });
});

describe('explorer keys and their targets', () => {
  it.each([
    ['a button', '<button>b</button>', 'button', true],
    ['the label inside a button', '<button><span>b</span></button>', 'span', true],
    ['a link', '<a href="#x">l</a>', 'a', true],
    ['a link without an address', '<a>l</a>', 'a', false],
    ['a tab', '<div role="tab">t</div>', 'div', true],
    ['a menu item', '<div role="menuitem">m</div>', 'div', true],
    ['a check box', '<input type="checkbox">', 'input', true],
    ['a drop-down list', '<select></select>', 'select', true],
    ['a row of the list', '<div role="row" tabindex="0"><span>n</span></div>', 'span', false],
    ['plain text', '<p>p</p>', 'p', false],
  ])('%s takes its own keys: %s', (_n, html, tag, own) => {
    document.body.innerHTML = html;
    expect(isControl(document.body.querySelector(tag))).toBe(own);
    document.body.innerHTML = '';
  });
  it('the body is no control', () => expect(isControl(document.body)).toBe(false));

  it.each<[boolean[], number, 1 | -1, number]>([
    [[false, false, false], -1, 1, 0],
    [[true, false, false], -1, 1, 1],
    [[false, false, false], 2, 1, 0],
    [[false, true, false], 0, 1, 2],
    [[false, false, true], 0, -1, 1],
    [[true, false, true], 1, 1, 1],
  ])('among %j the arrows lead from %i by %i to %i', (disabled, at, step, to) => {
    expect(nextItem(disabled, at, step)).toBe(to);
  });
});

describe('explorer crumbs, contents and properties', () => {
  it.each<[Os, string, string[], boolean[]]>([
    ['linux', '/home/u', ['/', '/home', '/home/u'], [false, true, true]],
    ['linux', '/', ['/'], [false]],
    ['windows', 'C:\\Users', ['C:\\', 'C:\\Users'], [false, true]],
  ])('on %s the crumbs of %s', (os, path, paths, chevrons) => {
    setPlatformInfo({ os });
    const trail = crumbTrail(path, os === 'windows' ? undefined : 'Système de fichiers');
    expect(trail.map((c) => c.path)).toEqual(paths);
    expect(trail.map((c) => c.chevron)).toEqual(chevrons);
  });

  it.each([
    ['a folder outside the scan, whose size cell says it', e('src', { kind: 'dir', extension: '', files: null, allocated: null }), ''],
    ['a folder of a size but no count', e('src', { kind: 'dir', extension: '', files: null }), '—'],
    ['a measured folder', e('src', { kind: 'dir', extension: '', files: 1234 }), '1\u202f234 fich.'],
    ['a file', e('a.tar.gz'), '.gz'],
    ['a file without extension', e('Makefile'), ''],
  ])('contents of %s', (_n, entry, text) => {
    expect(contentsText(entry)).toBe(text);
  });

  // Before any scan the folders of the home have no size: the count says
  // so rather than adding up to 0 bytes.
  const dir = (name: string, allocated: number | null) => e(name, { kind: 'dir', extension: '', allocated, files: null });
  it.each<[string, 'fr' | 'en', Entry[], string]>([
    ['nothing measured yet', 'en', [dir('a', null), dir('b', null)], '2 items · sizes not measured yet'],
    ['nothing measured yet, in French', 'fr', [dir('a', null), dir('b', null)], '2 éléments · tailles pas encore mesurées'],
    ['one row, not measured', 'en', [dir('a', null)], '1 item · size not measured yet'],
    ['every size known', 'en', [e('a', { allocated: 1024 }), dir('b', 2048)], '2 items · 3 KiB'],
    ['some sizes known', 'en', [e('a', { allocated: 1024 }), dir('b', null), dir('c', null)], '3 items · 1 KiB (+ 2 unmeasured)'],
    ['one size unknown, in French', 'fr', [e('a', { allocated: 1024 }), dir('b', null)], '2 éléments · 1 Kio (+ 1 non mesuré)'],
    ['an empty folder', 'en', [], '0 items · 0 bytes'],
  ])('the count of %s', (_n, lang, rows, line) => {
    setUiLanguage(lang);
    expect(countLine(rows)).toBe(line);
  });

  const props = (over: Partial<Properties>): Properties => ({ ...e('x'), mode: '644', hardLinks: 1, readable: true, ...over });
  const shown = (p: Properties) => Object.fromEntries(propertyRows(p).map((r) => [r.label, r.value]));
  it.each<[string, Partial<Properties>, Record<string, string | undefined>]>([
    [
      'a file with two hard links',
      { hardLinks: 2, extension: 'iso' },
      { Type: 'Fichier .iso', 'Liens physiques': '2', Fichiers: undefined },
    ],
    [
      'a folder, where hard links are not shown',
      { kind: 'dir', extension: '', hardLinks: 3, files: 2, dirs: 1, denied: 4 },
      { Type: 'Dossier', Fichiers: '2', 'Sous-dossiers': '1', Inaccessibles: '4', 'Liens physiques': undefined },
    ],
    ['a link', { kind: 'symlink', extension: '', symlinkTarget: '/t' }, { Type: 'Lien symbolique', Cible: '/t' }],
    [
      'an unmeasured unreadable file without mode',
      { allocated: null, logical: null, mode: '', readable: false },
      { 'Espace occupé': 'Non mesuré', 'Taille logique': 'Non mesurée', Permissions: 'accès refusé', Inaccessibles: undefined },
    ],
  ])('properties of %s', (_n, over, expected) => {
    const rows = shown(props(over));
    for (const [label, value] of Object.entries(expected)) expect([label, rows[label]]).toEqual([label, value]);
  });
});

const noSelection = () => ({ has: (path: string) => new Set<string>().has(path), add: () => {}, addMany: () => {}, remove: () => {}, removeMany: () => {}, toggle: () => {} });
const idleTree = { summary: null, progress: null, stalled: false, scanning: false, root: null, error: '', saveError: '', version: 0, start: () => {}, cancel: () => {}, refresh: () => {} };
const idleCleanup = { running: null, report: null, error: '', start: () => {}, cancel: () => {}, clear: () => {} };

// The head's box in a folder that holds a protected row: it can tick only
// the others, and says so, and a second click unticks what it ticked.
describe('the list’s Select all box', () => {
  function Harness() {
    const selection = useSelection();
    return (
      <InShell home="/home/u">
        <ExplorerScreen
          tree={idleTree}
          target={{ path: '/d' }}
          selection={selection}
          analyze={() => {}}
          cleanup={idleCleanup}
          settings={{ exclusions: [], isExcluded: () => false, setExclusions: async () => {} }}
        />
      </InShell>
    );
  }

  it('shows the tickable rows ticked, mixed or none, and unticks them all', async () => {
    setUiLanguage('en');
    const entries = [e('a'), e('b'), e('c'), e('d'), e('sys', { risk: { level: 'protege', reason: 'system', cloud: false } })];
    installBridge({ list_directory: () => ({ path: '/d', parent: '/', measured: true, unreadable: 0, entries }) });
    const view = render(<Harness />);
    await settle();
    const box = () => view.getByRole('checkbox', { name: 'Select all' }) as HTMLInputElement;
    const ticked = () =>
      [...view.container.querySelectorAll('.file-row[data-path][aria-selected="true"]')].map((r) => r.getAttribute('data-path'));
    const state = () => ({ checked: box().checked, mixed: box().indeterminate });
    expect(state()).toEqual({ checked: false, mixed: false });
    fireEvent.click(box());
    expect(ticked().sort()).toEqual(['/d/a', '/d/b', '/d/c', '/d/d']);
    expect(state()).toEqual({ checked: true, mixed: false });
    fireEvent.click(box());
    expect(ticked()).toEqual([]);
    expect(state()).toEqual({ checked: false, mixed: false });
    fireEvent.click(view.getByRole('checkbox', { name: 'Select b' }));
    expect(state()).toEqual({ checked: false, mixed: true });
    fireEvent.click(box());
    expect(ticked()).toHaveLength(4);
    expect(state()).toEqual({ checked: true, mixed: false });
  });
});

describe('explorer screen on a large folder', () => {
  const big = (n: number): Listing => ({
    path: '/big',
    parent: '/',
    measured: true,
    unreadable: 0,
    entries: Array.from({ length: n }, (_, i) => e(`f${i}.bin`, { path: `/big/f${i}.bin`, allocated: i })),
  });

  // How fast this goes is measured by bench/explorer_open.sh.
  it('filters and sorts 20,000 rows', () => {
    const rows = big(20_000).entries;
    const kept = sortEntries(filterEntries(rows, { text: '.bin', minSize: 1, minAgeDays: 0, showHidden: true }, NOW), {
      key: 'name',
      ascending: true,
    });
    expect(kept).toHaveLength(19_999);
    expect([kept[0].name, kept[1].name, kept[9].name, kept[19_998].name]).toEqual(['f1.bin', 'f2.bin', 'f10.bin', 'f19999.bin']);
  });

  // The native side: the first rows by size when asked, else all of them.
  const nativeListing = (listing: Listing) => (args: Record<string, unknown>) => {
    if (args.first === undefined) return listing;
    const sorted = [...listing.entries].sort((a, b) => (b.allocated ?? -1) - (a.allocated ?? -1));
    return { ...listing, entries: sorted.slice(0, args.first as number), total: listing.entries.length };
  };
  const screenOn = (path: string, selection = noSelection()) =>
    render(
      <InShell home="/home/u">
        <ExplorerScreen
          tree={idleTree}
          target={{ path }}
          selection={selection}
          analyze={() => {}}
          cleanup={idleCleanup}
          settings={{ exclusions: [], isExcluded: () => false, setExclusions: async () => {} }}
        />
      </InShell>,
    );
  const rendered = (view: ReturnType<typeof render>) =>
    [...view.container.querySelectorAll('.file-row[data-path]')].map((r) => r.getAttribute('data-path'));

  it('paints the first rows by size, then the whole folder, rendering only the rows in view', async () => {
    const listing = big(20_000);
    let release = () => {};
    const whole = new Promise<void>((ok) => (release = ok));
    const bridge = installBridge({
      list_directory: async (args) => {
        if (args.first === undefined) await whole;
        return nativeListing(listing)(args);
      },
    });
    const view = screenOn('/big');
    await settle();
    // The rest is asked for once the first rows are painted.
    await act(() => new Promise((ok) => setTimeout(ok, 60)));
    expect(bridge.sent('list_directory')).toEqual([{ path: '/big', first: 100, by: 'size', ascending: false }, { path: '/big' }]);
    expect(rendered(view)[0]).toBe('/big/f19999.bin');
    expect(view.getByTestId('row-count').textContent).toBe('…');
    expect((view.getByRole('checkbox', { name: 'Tout sélectionner' }) as HTMLInputElement).disabled).toBe(true);
    await act(async () => release());
    await settle();
    expect(view.getByTestId('row-count').textContent).toContain('20');
    const grid = view.getByRole('grid');
    expect(grid.getAttribute('aria-rowcount')).toBe('20001');
    const shown = rendered(view);
    expect(shown.length).toBeGreaterThan(10);
    expect(shown.length).toBeLessThan(60);

    // Scrolled 100 rows down: the rows there are rendered, in their place.
    const body = view.container.querySelector('.file-rows') as HTMLElement;
    body.getBoundingClientRect = () => ({ top: -3600, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) });
    await act(async () => void window.dispatchEvent(new Event('scroll')));
    const after = view.container.querySelector('.file-row[data-path]') as HTMLElement;
    expect(Number(after.getAttribute('aria-rowindex'))).toBeGreaterThan(85);
    expect(rendered(view)).toContain('/big/f19899.bin');
  }, 30_000);

  it('asks a small folder once, and under a sort by name asks for every row at once', async () => {
    const bridge = installBridge({ list_directory: nativeListing(big(12)) });
    const view = screenOn('/big');
    await settle();
    expect(bridge.sent('list_directory')).toEqual([{ path: '/big', first: 100, by: 'size', ascending: false }]);
    expect(rendered(view)).toHaveLength(12);
    expect(view.getByTestId('row-count').textContent).toContain('12');
    // A change of sort reads nothing again; the next folder comes whole.
    fireEvent.click(view.getByRole('button', { name: 'Nom' }));
    expect(bridge.sent('list_directory')).toHaveLength(1);
    fireEvent.click(view.getByTitle(/Dossier parent/));
    await settle();
    expect(bridge.sent('list_directory').at(-1)).toEqual({ path: '/' });
  });

  it('is a grid: column heads with the sort marked, a roving focus that the arrows move, ticked rows selected', async () => {
    installBridge({ list_directory: nativeListing(big(50)) });
    const ticked = new Set(['/big/f48.bin']);
    const view = screenOn('/big', { ...noSelection(), has: (p: string) => ticked.has(p) });
    await settle();
    const heads = view.getAllByRole('columnheader');
    expect(heads.map((h) => h.getAttribute('aria-sort'))).toEqual([null, null, 'descending', null, null, null]);
    const rows = () => [...view.container.querySelectorAll<HTMLElement>('.file-row[data-path]')];
    expect(rows().map((r) => r.tabIndex).filter((t) => t === 0)).toHaveLength(1);
    expect(rows()[0].tabIndex).toBe(0);
    expect(rows()[1].getAttribute('aria-selected')).toBe('true');
    expect(rows()[0].getAttribute('aria-selected')).toBe('false');
    expect(rows()[0].querySelectorAll('[role="gridcell"]')).toHaveLength(6);
    expect((rows()[0].querySelector('input') as HTMLInputElement).tabIndex).toBe(-1);
    act(() => rows()[0].focus());
    fireEvent.keyDown(rows()[0], { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement as Element, { key: 'ArrowDown' });
    expect(document.activeElement?.getAttribute('data-path')).toBe('/big/f47.bin');
    expect(rows().filter((r) => r.tabIndex === 0).map((r) => r.getAttribute('data-path'))).toEqual(['/big/f47.bin']);
    fireEvent.click(view.getByRole('button', { name: /Nom/ }));
    expect(view.getAllByRole('columnheader').map((h) => h.getAttribute('aria-sort'))[1]).toBe('ascending');
  });

  it('moves the focus to the last row with End and to the first with Home; outside the list they are the page’s', async () => {
    installBridge({ list_directory: nativeListing(big(20)) });
    const view = screenOn('/big');
    await settle();
    const focused = () => document.activeElement?.getAttribute('data-path');
    const heading = view.getByRole('heading', { level: 1 });
    act(() => heading.focus());
    expect(fireEvent.keyDown(heading, { key: 'End' })).toBe(true);
    expect(document.activeElement).toBe(heading);
    const first = view.container.querySelector<HTMLElement>('.file-row[data-path="/big/f19.bin"]')!;
    act(() => first.focus());
    expect(fireEvent.keyDown(first, { key: 'End' })).toBe(false);
    expect(focused()).toBe('/big/f0.bin');
    fireEvent.keyDown(document.activeElement as Element, { key: 'ArrowUp' });
    expect(focused()).toBe('/big/f1.bin');
    fireEvent.keyDown(document.activeElement as Element, { key: 'Home' });
    expect(focused()).toBe('/big/f19.bin');
  });
});

describe('explorer context menu and protected rows', () => {
  const listing: Listing = {
    path: '/d',
    parent: '/',
    measured: true,
    unreadable: 0,
    entries: [
      e('Excluded', { kind: 'dir', extension: '', path: '/d/Excluded', allocated: 30, risk: { level: 'protege', reason: 'Excluded from cleanups by you', cloud: false } }),
      e('inner.txt', { path: '/d/Excluded/inner.txt', allocated: 20 }),
      e('free.txt', { path: '/d/free.txt', allocated: 10 }),
      e('caf\uFFFD cr\uFFFDme.txt', { path: '/d/caf\uFFFD cr\uFFFDme.txt', allocated: 10, unrepresentable: true }),
    ],
  };
  const mount = (exclusions: string[], setExclusions: (p: string[]) => Promise<void>, aiLabel: string | null = null) => {
    window.__VONTREL_IPC__ = {
      invoke: (cmd: string) =>
        cmd === 'list_directory'
          ? Promise.resolve(listing)
          : cmd === 'ai_status' && aiLabel !== null
            ? Promise.resolve({ label: aiLabel, configured: true })
            : Promise.reject('no'),
      transformCallback: () => 1,
      unregisterCallback: () => {},
    };
    const tree = { summary: null, progress: null, stalled: false, scanning: false, root: null, error: '', saveError: '', version: 0, start: () => {}, cancel: () => {}, refresh: () => {} };
    return render(
      <InShell home="/home/u">
        <ExplorerScreen
          tree={tree}
          target={{ path: '/d' }}
          selection={noSelection()}
          analyze={() => {}}
          cleanup={{ running: null, report: null, error: '', start: () => {}, cancel: () => {}, clear: () => {} }}
          settings={{ exclusions, isExcluded: (p) => exclusions.some((x) => p === x || p.startsWith(`${x}/`)), setExclusions }}
        />
      </InShell>,
    );
  };
  const menuFor = async (view: ReturnType<typeof render>, path: string) => {
    fireEvent.contextMenu(view.container.querySelector(`.file-row[data-path="${path}"]`) as Element);
    return [...view.container.querySelectorAll('[role="menuitem"]')] as HTMLButtonElement[];
  };

  it('opens on the focused row with Shift+F10 or the Menu key, moves with the arrows and gives the focus back', async () => {
    setUiLanguage('en');
    const view = mount([], async () => {});
    await act(async () => {});
    const row = view.container.querySelector('.file-row[data-path="/d/free.txt"]') as HTMLElement;
    for (const key of [{ key: 'F10', shiftKey: true }, { key: 'ContextMenu' }]) {
      act(() => row.focus());
      fireEvent.keyDown(row, key);
      const items = [...view.container.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
      expect(items.length).toBeGreaterThan(3);
      expect(document.activeElement).toBe(items[0]);
      fireEvent.keyDown(items[0], { key: 'ArrowDown' });
      expect(document.activeElement).toBe(items[1]);
      fireEvent.keyDown(items[1], { key: 'ArrowUp' });
      fireEvent.keyDown(items[0], { key: 'ArrowUp' });
      expect(document.activeElement).toBe(items.filter((i) => !i.disabled).at(-1));
      fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
      expect(view.container.querySelector('[role="menu"]')).toBeNull();
      expect(document.activeElement).toBe(row);
    }
  });

  // The page has such a name with its invalid bytes replaced, which names no
  // item: the row says why it cannot be ticked and offers no cleanup.
  it('a row whose name is no text cannot be ticked, says why, and offers no cleanup', async () => {
    setUiLanguage('en');
    const view = mount([], async () => {});
    await act(async () => {});
    const odd = '/d/caf\uFFFD cr\uFFFDme.txt';
    const box = view.container.querySelector(`.file-row[data-path="${odd}"] input`) as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(box.title).toBe('Its name cannot be represented: rename it from the file manager to be able to clean it up.');
    const items = await menuFor(view, odd);
    for (const label of [platform.reveal, 'Quick Look', 'Explain with AI…', 'Exclude from cleanups', 'Add to selection', 'Move to the Trash', 'Delete permanently…'])
      expect(items.find((i) => i.textContent?.startsWith(label))?.disabled, label).toBe(true);
    // The menu focused the row; the Delete key then asks for nothing.
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(view.container.querySelector('[role="menu"]')).toBeNull();
    expect(view.container.querySelector('.file-row.focused')?.getAttribute('data-path')).toBe(odd);
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect(view.queryByRole('dialog')).toBeNull();
  });

  // Its properties cannot be read by that name: the panel shows its row, the
  // reason it cannot be ticked, and no action that would clean it up.
  it('the panel of a row whose name is no text gives the reason and no cleanup action', async () => {
    setUiLanguage('en');
    const view = mount([], async () => {});
    await act(async () => {});
    const odd = '/d/caf\uFFFD cr\uFFFDme.txt';
    fireEvent.click(view.container.querySelector(`.file-row[data-path="${odd}"]`) as Element);
    await act(async () => {});
    const panel = view.getByTestId('properties');
    expect(within(panel).getByRole('heading').textContent).toBe('caf\uFFFD cr\uFFFDme.txt');
    expect(within(panel).getByTestId('protected-note').textContent).toBe(
      'Its name cannot be represented: rename it from the file manager to be able to clean it up.',
    );
    const buttons = within(panel).queryAllByRole('button').map((b) => b.textContent ?? '');
    for (const label of ['Add to selection', 'Move to', 'Delete permanently', platform.reveal, 'Explain'])
      expect(buttons.filter((b) => b.startsWith(label)), label).toEqual([]);
    // What only the item itself could tell is left out.
    expect(panel.textContent).toContain('Space used');
    expect(panel.textContent).not.toContain('Permissions');
  });

  it.each([
    ['Mistral AI', 'Explain with Mistral AI…'],
    [null, 'Explain with AI…'],
  ])('names the AI provider in use (%s) in its explanation entry', async (label, entry) => {
    setUiLanguage('en');
    const view = mount([], async () => {}, label);
    await act(async () => {});
    const items = await menuFor(view, '/d/free.txt');
    expect(items.map((i) => i.textContent)).toContain(entry);
  });

  it('opens a folder on a double click of the main button only', async () => {
    setUiLanguage('en');
    const view = mount([], async () => {});
    await act(async () => {});
    const row = () => view.container.querySelector('.file-row[data-path="/d/Excluded"]') as HTMLElement;
    const crumbs = () => view.container.querySelector('.crumbs')?.textContent ?? '';
    fireEvent.doubleClick(row(), { button: 2 });
    // A right click, then a left one at the same place: the engine's double click.
    fireEvent.mouseDown(row(), { button: 2, detail: 1 });
    fireEvent.mouseDown(row(), { button: 0, detail: 2 });
    fireEvent.doubleClick(row(), { button: 0, detail: 2 });
    await act(async () => {});
    expect(crumbs()).not.toContain('Excluded');
    fireEvent.mouseDown(row(), { button: 0, detail: 1 });
    fireEvent.mouseDown(row(), { button: 0, detail: 2 });
    fireEvent.doubleClick(row(), { button: 0 });
    await act(async () => {});
    expect(crumbs()).toContain('Excluded');
  });

  it('offers to stop excluding an excluded path, and disables excluding a path inside it', async () => {
    setUiLanguage('en');
    const sent: string[][] = [];
    const view = mount(['/d/Excluded'], async (p) => {
      sent.push(p);
    });
    await act(async () => {});
    const row = view.container.querySelector('.file-row[data-path="/d/Excluded"] input') as HTMLInputElement;
    expect(row.disabled).toBe(true);
    let items = await menuFor(view, '/d/Excluded');
    const stop = items.find((i) => i.textContent === 'Stop excluding from cleanups');
    expect(items.find((i) => i.textContent === 'Add to selection')?.disabled).toBe(true);
    expect(items.find((i) => i.textContent?.startsWith('Move to'))?.disabled).toBe(true);
    fireEvent.click(stop as Element);
    expect(sent).toEqual([[]]);
    items = await menuFor(view, '/d/Excluded/inner.txt');
    expect(items.find((i) => i.textContent === 'Exclude from cleanups')?.disabled).toBe(true);
    items = await menuFor(view, '/d/free.txt');
    fireEvent.click(items.find((i) => i.textContent === 'Exclude from cleanups') as Element);
    expect(sent[1]).toEqual(['/d/Excluded', '/d/free.txt']);
  });
});

describe('explorer cleanup of checked rows', () => {
  const listing: Listing = {
    path: '/d',
    parent: '/',
    measured: true,
    unreadable: 0,
    entries: [e('old.iso', { path: '/d/old.iso', fingerprint: 'fp-iso', allocated: 4096 }), e('keep.txt', { path: '/d/keep.txt' })],
  };

  it('a permanent delete asked from the action bar runs its dry run as a delete and needs the typed word', async () => {
    setUiLanguage('en');
    const bridge = installBridge({
      list_directory: () => listing,
      simulate_cleanup: () => ({
        action: 'delete',
        items: [{ path: '/d/old.iso', allowed: true, refusal: null, risk: null, isDir: false, allocated: 4096, files: 1, warnings: [] }],
        allowed: 1,
        refused: 0,
        allowedBytes: 4096,
        allowedFiles: 1,
      }),
    });
    const started: unknown[][] = [];
    const tree = { summary: null, progress: null, stalled: false, scanning: false, root: null, error: '', saveError: '', version: 0, start: () => {}, cancel: () => {}, refresh: () => {} };
    const view = render(
      <InShell home="/home/u">
        <ExplorerScreen
          tree={tree}
          target={{ path: '/d' }}
          selection={{ ...noSelection(), has: (p: string) => p === '/d/old.iso' }}
          analyze={() => {}}
          cleanup={{ running: null, report: null, error: '', start: (...a) => void started.push(a), cancel: () => {}, clear: () => {} }}
          settings={{ exclusions: [], isExcluded: () => false, setExclusions: async () => {} }}
        />
      </InShell>,
    );
    await settle();
    fireEvent.click(view.getByRole('button', { name: 'Delete permanently…' }));
    await settle();
    expect(bridge.sent('simulate_cleanup')).toEqual([{ items: [{ path: '/d/old.iso', fingerprint: 'fp-iso' }], action: 'delete' }]);
    const dialog = view.getByRole('dialog', { name: 'Delete “old.iso”?' });
    const go = within(dialog).getByRole('button', { name: 'Delete permanently' }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: 'DELETE' } });
    expect(go.disabled).toBe(false);
    fireEvent.click(go);
    expect(started).toEqual([[[{ path: '/d/old.iso', fingerprint: 'fp-iso' }], 'delete', 'DELETE']]);
  });
});

describe('explorer AI orders', () => {
  const sub = e('sub', { kind: 'dir', extension: '', path: '/d/sub', allocated: 40 });
  const listings: Record<string, Listing> = {
    '/d': { path: '/d', parent: '/', measured: true, unreadable: 0, entries: [sub, e('a.txt', { path: '/d/a.txt' })] },
    '/d/sub': { path: '/d/sub', parent: '/d', measured: true, unreadable: 0, entries: [e('inner.txt', { path: '/d/sub/inner.txt' })] },
  };
  const props = (entry: Entry): Properties => ({ ...entry, accessedUnix: null, mode: '755', hardLinks: 1, readable: true }) as Properties;
  const answer = {
    explanation: { what: 'Un dossier de travail.', origin: 'Vous', consequence: 'Perdu.', recommendation: 'verifier', confidence: 'moyenne', advice: 'Gardez-le.' },
    model: 'm',
    dateUnix: 1714521600,
    inputTokens: 1,
    outputTokens: 1,
    costUsd: 0,
    cached: false,
  };

  // An order of the menu is used once: the folder opened and left, or the
  // map view and back, mount the panel again for the same item, and it
  // shows the answer given instead of the dialog.
  it('opens the sending dialog once per order, and shows the answer when coming back', async () => {
    setUiLanguage('en');
    let saved: typeof answer | null = null;
    const bridge = installBridge({
      list_directory: (a) => listings[a.path as string],
      properties: (a) => props([...listings['/d'].entries, ...listings['/d/sub'].entries].find((x) => x.path === a.path) as Entry),
      ai_status: () => ({ configured: true, consent: true, provider: 'custom', label: 'Local', model: 'm', baseUrl: '', needsKey: false, keyHint: null, region: 'local', policy: '', showNames: true }),
      ai_cached: () => saved,
      ai_preview: () => ({ path: '~/d/sub' }),
      ai_explain: () => {
        saved = { ...answer, cached: true };
        return answer;
      },
    });
    const view = render(
      <InShell home="/home/u">
        <ExplorerScreen
          tree={idleTree}
          target={{ path: '/d' }}
          selection={noSelection()}
          analyze={() => {}}
          cleanup={idleCleanup}
          settings={{ exclusions: [], isExcluded: () => false, setExclusions: async () => {} }}
        />
      </InShell>,
    );
    await settle();
    fireEvent.contextMenu(view.container.querySelector('.file-row[data-path="/d/sub"]') as Element);
    fireEvent.click(view.getByRole('menuitem', { name: 'Explain with Local…' }));
    await settle();
    await settle();
    expect(bridge.sent('ai_preview')).toEqual([{ path: '/d/sub' }]);
    fireEvent.click(view.getByTestId('ai-send'));
    await settle();
    expect(view.getByTestId('ai-answer').textContent).toContain('Un dossier de travail.');

    const comeBack = [
      async () => {
        fireEvent.keyDown(document.body, { key: 'Enter' });
        await settle();
        fireEvent.keyDown(document.body, { key: 'Backspace' });
      },
      async () => {
        fireEvent.click(view.getByRole('radio', { name: 'Size map' }));
        await settle();
        fireEvent.click(view.getByRole('radio', { name: 'List' }));
      },
    ];
    for (const step of comeBack) {
      await step();
      await settle();
      await settle();
      expect(view.queryByTestId('ai-preview')).toBeNull();
      expect(view.getByTestId('ai-answer').textContent).toContain('Un dossier de travail.');
    }
    expect(bridge.sent('ai_preview')).toHaveLength(1);
    expect(bridge.sent('ai_explain')).toHaveLength(1);

    // A new order opens it again.
    fireEvent.contextMenu(view.container.querySelector('.file-row[data-path="/d/sub"]') as Element);
    fireEvent.click(view.getByRole('menuitem', { name: 'Explain with Local…' }));
    await settle();
    expect(bridge.sent('ai_preview')).toHaveLength(2);
  });
});

describe('explorer focus after a cleanup', () => {
  const before: Listing = {
    path: '/d',
    parent: '/',
    measured: true,
    unreadable: 0,
    entries: ['a.bin', 'b.bin', 'c.bin', 'd.bin'].map((n, i) => e(n, { path: `/d/${n}`, allocated: 40 - i })),
  };
  // The cleaned rows leave the listing at the next version.
  const after: Listing = { ...before, entries: before.entries.filter((r) => r.path !== '/d/b.bin' && r.path !== '/d/c.bin') };
  let stopKeeping = () => {};
  afterEach(() => {
    stopKeeping();
    vi.restoreAllMocks();
  });

  const mount = () => {
    let version = 0;
    installBridge({
      list_directory: () => (version === 0 ? before : after),
      simulate_cleanup: () => ({
        action: 'trash',
        items: [{ path: '/d/b.bin', allowed: true, refusal: null, risk: null, isDir: false, allocated: 39, files: 1, warnings: [] }],
        allowed: 1,
        refused: 0,
        allowedBytes: 39,
        allowedFiles: 1,
      }),
    });
    stopKeeping = keepFocus();
    const screen = (v: number) => (
      <InShell home="/home/u">
        <ExplorerScreen
          tree={{ ...idleTree, version: v }}
          target={{ path: '/d' }}
          selection={noSelection()}
          analyze={() => {}}
          cleanup={idleCleanup}
          settings={{ exclusions: [], isExcluded: () => false, setExclusions: async () => {} }}
        />
      </InShell>
    );
    const view = render(screen(0));
    // The focus it moves leaves the view where it is.
    const cleaned = async () => {
      const focus = vi.spyOn(HTMLElement.prototype, 'focus');
      version = 1;
      view.rerender(screen(1));
      await settle();
      await settle();
      expect(focus.mock.calls.filter(([how]) => how?.preventScroll !== true)).toEqual([]);
      focus.mockRestore();
    };
    return { view, cleaned };
  };
  const row = (view: ReturnType<typeof render>, path: string) => view.container.querySelector(`.file-row[data-path="${path}"]`) as HTMLElement;
  // The focus is on a row of the list that is still there.
  const onARow = () => {
    const at = document.activeElement as HTMLElement | null;
    return { role: at?.getAttribute('role'), path: at?.getAttribute('data-path'), kept: after.entries.some((r) => r.path === at?.dataset.path) };
  };

  it.each([
    ['given to the grid itself, the focus goes on to its Tab stop', false, 'row'],
    ['a press of the pointer on the grid’s own ground leaves it there', true, 'grid'],
  ])('%s', async (_what, press, role) => {
    const { view } = mount();
    await settle();
    const grid = view.getByRole('grid');
    const focus = vi.spyOn(HTMLElement.prototype, 'focus');
    if (press) fireEvent.pointerDown(grid);
    act(() => grid.focus());
    expect(document.activeElement?.getAttribute('role')).toBe(role);
    if (!press) expect(document.activeElement).toBe(row(view, '/d/a.bin'));
    expect(focus.mock.calls.slice(1).filter(([how]) => how?.preventScroll !== true)).toEqual([]);
    focus.mockRestore();
  });

  // Cleaned while the dialog asked for it is open, or once it closed and gave
  // the focus back to its row.
  it.each([
    ['a row cleaned while it holds the focus', 'none'],
    ['the dialog closing once its opener row is gone', 'closed after'],
    ['the row the closing dialog gave the focus back to, cleaned then', 'closed before'],
  ])('%s leaves the focus on a row of the list', async (_what, dialog) => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux' });
    const { view, cleaned } = mount();
    await settle();
    act(() => row(view, '/d/b.bin').focus());
    fireEvent.click(row(view, '/d/b.bin'));
    if (dialog === 'none') {
      await cleaned();
    } else {
      fireEvent.keyDown(row(view, '/d/b.bin'), { key: 'Delete' });
      await settle();
      const box = view.getByRole('dialog');
      expect(box.contains(document.activeElement)).toBe(true);
      if (dialog === 'closed after') {
        await cleaned();
        expect(row(view, '/d/b.bin')).toBeNull();
      }
      fireEvent.click(within(box).getByRole('button', { name: 'Cancel' }));
      await settle();
      if (dialog === 'closed before') {
        expect(document.activeElement).toBe(row(view, '/d/b.bin'));
        await cleaned();
      }
    }
    await settle();
    expect(view.queryByRole('dialog')).toBeNull();
    expect(onARow()).toMatchObject({ role: 'row', kept: true });
  });
});
