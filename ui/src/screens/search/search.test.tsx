import { cleanup as unmount, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RiskLevel } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import { setProfile } from '../../foundations/profile';
import type { SearchHit, SearchResult } from '../../foundations/records';
import { useCleanup } from '../../hooks';
import { installBridge, settle, type MockBridge } from '../../testing/mockBridge';
import { SearchScreen } from './SearchScreen';
import { listOf, numberOf, resultHeading, searchLocations, withField, withoutRemoved, defaultSearchSpec } from './searchQuery';

const hit = (path: string, kind: 'file' | 'dir' = 'file', level: RiskLevel = 'personnel'): SearchHit => ({
  name: path.split('/').pop() as string,
  path,
  kind,
  allocated: 4096,
  extension: '',
  modifiedUnix: 1_700_000_000,
  risk: { level, reason: 'r', cloud: false },
  fingerprint: `fp:${path}`,
  activityUnix: 1_700_000_000,
  note: null,
});
const result = (hits: SearchHit[], truncated = false): SearchResult => ({ root: '/h', hits, truncated });

describe('search filters', () => {
  it.each([
    ['pdf, .jpg ,, ', ['pdf', '.jpg']],
    ['  ', []],
    ['a,b', ['a', 'b']],
  ])('the list of %j', (text, list) => expect(listOf(text)).toEqual(list));

  it.each([
    ['12', 12],
    ['', 0],
    ['-3', 0],
    ['2.7', 2],
    ['abc', 0],
  ])('the number of %j', (text, n) => expect(numberOf(text)).toBe(n));

  it('a field change keeps the rest of the search and its explanation', () => {
    const spec = { ...defaultSearchSpec, explanation: 'why', kind: 'file' as const };
    expect(withField(spec, 'minSizeMib', 5)).toEqual({ ...spec, minSizeMib: 5 });
    expect(withField(null, 'sort', 'oldest')).toEqual({ ...defaultSearchSpec, sort: 'oldest' });
  });

  it('projects are offered to the developer profile only, or when a search names them', () => {
    setProfile('general');
    expect(searchLocations().map((l) => l.key)).not.toContain('projects');
    expect(searchLocations('projects').map((l) => l.key)).toContain('projects');
    setProfile('dev');
    expect(searchLocations().map((l) => l.key)).toContain('projects');
  });

  it.each([
    ['a removed hit', ['/h/a.txt'], ['/h/b/c.txt', '/h/b']],
    ['a removed folder takes the hits inside it', ['/h/b'], ['/h/a.txt']],
    ['a folder with a longer name is another folder', ['/h/b/c'], ['/h/a.txt', '/h/b/c.txt', '/h/b']],
  ])('after a cleanup: %s', (_n, removed, left) => {
    const r = result([hit('/h/a.txt'), hit('/h/b/c.txt'), hit('/h/b', 'dir')]);
    expect(withoutRemoved(r, removed).hits.map((h) => h.path)).toEqual(left);
  });

  it('the heading says when the list was cut', () => {
    setUiLanguage('en');
    expect(resultHeading(result([hit('/a')], true))).toBe('1+ results');
    expect(resultHeading(result([hit('/a')]))).toBe('1 result');
    expect(resultHeading(result([]))).toBe('0 results');
    setUiLanguage('fr');
    expect(resultHeading(result([]))).toBe('0 résultat');
    expect(resultHeading(result([hit('/a'), hit('/b')]))).toBe('2 résultats');
    setUiLanguage('en');
  });
});

let bridge: MockBridge;
let answers: Array<(args: Record<string, unknown>) => unknown>;
beforeEach(() => {
  setUiLanguage('en');
  setProfile('general');
  answers = [];
  bridge = installBridge({
    run_search: (args) => (answers.shift() ?? (() => null))(args),
    // Every item allowed.
    simulate_cleanup: (args) => {
      const items = (args.items as Array<{ path: string }>).map((i) => ({
        path: i.path, allowed: true, refusal: null, risk: null, isDir: false, allocated: 1, files: 1, warnings: [],
      }));
      return { action: 'trash', items, allowed: items.length, refused: 0, allowedBytes: items.length, allowedFiles: items.length };
    },
  });
});
afterEach(() => {
  unmount();
  delete window.__VONTREL_IPC__;
  setUiLanguage('fr');
  setProfile('dev');
});

let explored: Array<[string, string | undefined]> = [];
function Harness() {
  const cleanup = useCleanup();
  return <SearchScreen cleanup={cleanup} home="/h" explore={(p, f) => explored.push([p, f])} />;
}

describe('search screen', () => {
  it('searches with the form, lists the hits, explores them and drops what a cleanup removed', async () => {
    explored = [];
    answers.push(() => result([hit('/h/docs/report.pdf'), hit('/h/docs', 'dir'), hit('/h/sys', 'file', 'protege')]));
    render(<Harness />);
    await settle();
    fireEvent.change(screen.getByLabelText('Type'), { target: { value: 'file' } });
    fireEvent.change(document.querySelector('[data-field="extensions"]') as Element, { target: { value: ' .PDF, txt,' } });
    fireEvent.change(document.querySelector('[data-field="minSizeMib"]') as Element, { target: { value: '2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await settle();
    expect(bridge.sent('run_search')[0].spec).toEqual({
      ...defaultSearchSpec,
      kind: 'file',
      extensions: ['.PDF', 'txt'],
      minSizeMib: 2,
    });
    expect((document.querySelector('[data-field="extensions"]') as HTMLInputElement).value).toBe(' .PDF, txt,');
    expect(screen.getByText('3 results')).toBeTruthy();
    expect((screen.getByRole('checkbox', { name: 'Select sys' }) as HTMLInputElement).disabled).toBe(true);

    const [pdfExplore, docsExplore] = screen.getAllByTitle('Show in Explorer');
    fireEvent.click(pdfExplore);
    fireEvent.click(docsExplore);
    expect(explored).toEqual([
      ['/h/docs', '/h/docs/report.pdf'],
      ['/h/docs', undefined],
    ]);
    // A folder has no Quick Look.
    expect(screen.getAllByTitle('Quick Look')).toHaveLength(2);

    fireEvent.click(screen.getByRole('checkbox', { name: 'Select report.pdf' }));
    expect(screen.getByTestId('search-ticked').textContent).toContain('1 selected');

    // A cleanup that removed the folder takes it and what it holds out of the list.
    fireEvent.click(screen.getByRole('button', { name: 'Delete…' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Move to the Trash' }));
    await settle();
    const opId = bridge.sent('start_cleanup')[0].opId;
    bridge.emit('cleanup', {
      opId,
      kind: 'done',
      report: { action: 'trash', done: 1, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 1, freedBytes: null, freeBefore: null, freeAfter: null,
        items: [{ path: '/h/docs', outcome: 'done', message: null, allocated: 1 }] },
    });
    expect(screen.getByText('1 result')).toBeTruthy();
    expect(document.querySelector('[data-path="/h/docs/report.pdf"]')).toBeNull();
  }, 30000);

  it('the shortcut sets its own search; Stop drops the late answer', async () => {
    let resolve: (r: SearchResult) => void = () => {};
    answers.push(() => new Promise((ok) => (resolve = ok)));
    render(<Harness />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'The largest files' }));
    await settle();
    expect(bridge.sent('run_search')[0].spec).toMatchObject({ kind: 'file', minSizeMib: 100, sort: 'size' });
    expect(screen.getByText('The largest files in your home folder (over 100 MB), largest first.')).toBeTruthy();
    expect(screen.getByText('Searching the disk…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(bridge.sent('cancel_search')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Search again with these filters' })).toBeTruthy();
    resolve(result([hit('/h/late')]));
    await settle();
    expect(screen.queryByTestId('search-results')).toBeNull();
  });

  it('a failure keeps the previous result; an empty one says so', async () => {
    answers.push(() => result([]));
    answers.push(() => {
      throw 'the disk is gone';
    });
    render(<Harness />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await settle();
    expect(screen.getByText('No results with these filters.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('the disk is gone');
    expect(screen.getByText('No results with these filters.')).toBeTruthy();
  });
});

