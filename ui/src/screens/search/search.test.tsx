import { cleanup as unmount, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RiskLevel } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import { setProfile } from '../../foundations/profile';
import type { AiStatus, SearchHit, SearchResult, SearchSpec } from '../../foundations/records';
import { useCleanup } from '../../hooks';
import { installBridge, settle, type Answer, type MockBridge } from '../../testing/mockBridge';
import { SearchScreen } from './SearchScreen';
import { listOf, numberOf, orderedHits, resultHeading, searchLocations, withField, withoutRemoved, defaultSearchSpec } from './searchQuery';
import { InShell } from '../../testing/shell';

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
// The AI advisor's commands of a test; without them no provider is set up.
let ai: Record<string, Answer>;
beforeEach(() => {
  setUiLanguage('en');
  setProfile('general');
  answers = [];
  ai = {};
  bridge = installBridge({
    ai_status: (args) => ai.ai_status?.(args) ?? null,
    set_ai_consent: (args) => ai.set_ai_consent?.(args) ?? null,
    ai_interpret_search: (args) => ai.ai_interpret_search?.(args) ?? null,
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
  return <InShell home="/h"><SearchScreen cleanup={cleanup} explore={(p, f) => explored.push([p, f])} /></InShell>;
}

describe('search hits', () => {
  const h = (name: string, allocated: number, activityUnix: number) => ({ ...hit(`/h/${name}`), name, allocated, activityUnix });
  const hits = [h('notes-10', 5, 1), h('notes-2', 5, 1), h('big', 9, 3), h('notes-1', 5, 1)];
  it.each([
    ['size', ['big', 'notes-1', 'notes-2', 'notes-10']],
    ['oldest', ['notes-1', 'notes-2', 'notes-10', 'big']],
    ['newest', ['big', 'notes-1', 'notes-2', 'notes-10']],
  ] as const)('sorted by %s keep the native order, ties in natural name order', (sort, want) => {
    expect(orderedHits(hits, sort).map((x) => x.name)).toEqual(want);
  });
});

describe('search screen', () => {
  it('keeps what is typed in a number field: erased, then 50, it shows 50 and searches with 50', async () => {
    answers.push(() => result([]));
    render(<Harness />);
    await settle();
    const field = document.querySelector('[data-field="olderThanDays"]') as HTMLInputElement;
    expect(field.value).toBe('0');
    for (const typed of ['', '5', '50']) fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe('50');
    fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: '7' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await settle();
    expect(bridge.sent('run_search')[0].spec).toMatchObject({ olderThanDays: 7 });
  });

  // Enter in a field submits the filters' form, as the button does.
  it.each([
    ['a number field', 'minSizeMib', '5', { minSizeMib: 5 }],
    ['the extensions', 'extensions', 'pdf, jpg', { extensions: ['pdf', 'jpg'] }],
    ['the name', 'nameContains', 'report', { nameContains: ['report'] }],
  ])('Enter in %s runs the search with what is typed, once while it runs', async (_name, key, typed, want) => {
    let resolve: (r: SearchResult) => void = () => {};
    answers.push(() => new Promise((ok) => (resolve = ok)));
    render(<Harness />);
    await settle();
    const field = document.querySelector(`[data-field="${key}"]`) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.submit(field.form as HTMLFormElement);
    await settle();
    expect(bridge.sent('run_search').map((a) => a.spec)).toEqual([{ ...defaultSearchSpec, ...want }]);
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    fireEvent.submit(field.form as HTMLFormElement);
    await settle();
    expect(bridge.sent('run_search')).toHaveLength(1);
    resolve(result([hit('/h/report.pdf')]));
    await settle();
    expect(screen.getByTestId('search-results').textContent).toContain('report.pdf');
  });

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

    // Hits of one size come in natural name order.
    const [docsExplore, pdfExplore] = screen.getAllByTitle('Show in Explorer');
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

  it('marks the hits with the order they were searched in, not the one the form now says', async () => {
    answers.push(() => result([hit('/h/a')]));
    render(<Harness />);
    await settle();
    fireEvent.change(screen.getByLabelText('Sort'), { target: { value: 'oldest' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await settle();
    const hits = () => document.querySelector('.search-hits')?.getAttribute('data-sort');
    expect(hits()).toBe('oldest');
    fireEvent.change(screen.getByLabelText('Sort'), { target: { value: 'size' } });
    expect(hits()).toBe('oldest');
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


const aiStatus = (consent: boolean): AiStatus => ({
  configured: true,
  consent,
  provider: 'anthropic',
  label: 'Claude',
  model: 'a-model',
  baseUrl: 'https://example.invalid/v1',
  needsKey: true,
  keyHint: '••••4321',
  region: 'us',
  policy: '',
  showNames: false,
});
const videos: SearchSpec = {
  ...defaultSearchSpec,
  location: 'downloads',
  minSizeMib: 1024,
  extensions: ['mp4', 'mkv'],
  explanation: 'Large videos in your downloads.',
};
const sentenceField = () => screen.getByLabelText('Your search') as HTMLInputElement;
const sentenceButton = () =>
  within(screen.getByTestId('search-sentence')).getByRole('button', { name: 'Search' }) as HTMLButtonElement;
const typeSentence = (text: string) => fireEvent.change(sentenceField(), { target: { value: text } });
// Enter in the field submits its form.
const pressEnter = () => fireEvent.submit(sentenceField().form as HTMLFormElement);
const field = (name: string) => (document.querySelector(`[data-field="${name}"]`) as HTMLInputElement).value;
const sentCommands = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== 'ai_status');

describe('search by sentence', () => {
  it('asks for consent, then the provider’s filters fill the form and search this computer', async () => {
    ai.ai_status = () => aiStatus(false);
    let interpreted: (v: unknown) => void = () => {};
    ai.ai_interpret_search = () => new Promise((ok) => (interpreted = ok));
    answers.push(() => result([hit('/h/Downloads/film.mkv')]));
    answers.push(() => result([]));
    render(<Harness />);
    await settle();
    expect(screen.getByText(/Claude turns it into filters, and Vontrel searches this computer/)).toBeTruthy();
    // Until a spec exists the filters stay hidden.
    expect(screen.queryByTestId('search-filters')).toBeNull();
    expect(sentenceField().maxLength).toBe(500);
    expect(sentenceField().placeholder).toBe('E.g. videos over 1 GB in my downloads');

    // A chip fills the field and searches nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Zip archives older than 6 months' }));
    expect(sentenceField().value).toBe('Zip archives older than 6 months');
    expect(sentCommands()).toEqual([]);

    // Cancel sends nothing.
    typeSentence(' big videos ');
    pressEnter();
    expect(screen.getByRole('dialog', { name: 'Send your question to Claude?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sentCommands()).toEqual([]);

    fireEvent.click(sentenceButton());
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain(
      'Only your question goes to Claude, straight from your computer; no file names, no paths, no contents:',
    );
    expect(screen.getByTestId('ai-preview').textContent).toBe(' big videos ');
    expect(dialog.textContent).toContain('Typical cost: less than one US cent per question.');
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'I agree that Vontrel sends this kind of data to Claude when I ask.' }));
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Claude is interpreting your request…')).toBeTruthy();
    expect(sentenceButton().disabled).toBe(true);
    expect(sentCommands()).toEqual(['set_ai_consent', 'ai_interpret_search']);
    expect(bridge.sent('set_ai_consent')[0]).toEqual({ consent: true });
    // The sentence goes as typed.
    expect(bridge.sent('ai_interpret_search')[0]).toEqual({ query: ' big videos ' });

    interpreted({ spec: videos, costUsd: 0.0123 });
    await settle();
    expect(bridge.sent('run_search')[0].spec).toEqual(videos);
    expect(screen.queryByText('Claude is interpreting your request…')).toBeNull();
    const filters = screen.getByTestId('search-filters');
    expect(filters.textContent).toContain('Large videos in your downloads. · ≈ $0.012');
    expect([field('location'), field('minSizeMib'), field('extensions')]).toEqual(['downloads', '1024', 'mp4, mkv']);
    expect(screen.getByText('1 result')).toBeTruthy();

    // Searching again with these filters asks the AI nothing.
    fireEvent.click(within(filters).getByRole('button', { name: 'Search again with these filters' }));
    await settle();
    expect(bridge.sent('run_search').map((a) => a.spec)).toEqual([videos, videos]);
    expect(bridge.sent('ai_interpret_search')).toHaveLength(1);
    expect(screen.getByText('No results with these filters.')).toBeTruthy();

    // The consent is now given: the next sentence goes at once.
    fireEvent.click(sentenceButton());
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.sent('ai_interpret_search')).toHaveLength(2);
    expect(bridge.sent('set_ai_consent')).toHaveLength(1);
  });

  it('with consent given, a sentence is interpreted at once', async () => {
    ai.ai_status = () => aiStatus(true);
    ai.ai_interpret_search = () => ({ spec: videos, costUsd: 0.002 });
    answers.push(() => result([hit('/h/Downloads/film.mkv')]));
    render(<Harness />);
    await settle();
    typeSentence('videos');
    pressEnter();
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sentCommands()).toEqual(['ai_interpret_search', 'run_search']);
    expect(screen.getByTestId('search-filters').textContent).toContain('Large videos in your downloads. · < $0.01');
  });

  it('an interpretation that ends after the screen was left searches nothing', async () => {
    ai.ai_status = () => aiStatus(true);
    let interpreted: (v: unknown) => void = () => {};
    ai.ai_interpret_search = () => new Promise((ok) => (interpreted = ok));
    render(<Harness />);
    await settle();
    typeSentence('videos');
    pressEnter();
    await settle();
    unmount();
    interpreted({ spec: videos, costUsd: 0 });
    await settle();
    expect(bridge.sent('ai_interpret_search')).toHaveLength(1);
    expect(bridge.sent('run_search')).toHaveLength(0);
  });

  it('a failed interpretation shows the message, clears the result and keeps the filters', async () => {
    ai.ai_status = () => aiStatus(true);
    const replies: Array<() => unknown> = [
      () => ({ spec: videos, costUsd: 0.05 }),
      () => {
        throw 'The model did not understand the request: rephrase it or try another model.';
      },
    ];
    ai.ai_interpret_search = () => (replies.shift() as () => unknown)();
    answers.push(() => result([hit('/h/Downloads/film.mkv')]));
    render(<Harness />);
    await settle();
    typeSentence('videos');
    pressEnter();
    await settle();
    expect(screen.getByText('1 result')).toBeTruthy();
    typeSentence('something vague');
    pressEnter();
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The model did not understand the request: rephrase it or try another model.');
    expect(screen.queryByTestId('search-results')).toBeNull();
    expect(screen.getByTestId('search-filters').textContent).toContain('Large videos in your downloads. · ≈ $0.05');
    expect(field('extensions')).toBe('mp4, mkv');
    expect(bridge.sent('run_search')).toHaveLength(1);
    expect(sentenceButton().disabled).toBe(false);
  });

  it('a refused consent sends no question', async () => {
    ai.ai_status = () => aiStatus(false);
    ai.set_ai_consent = () => {
      throw 'settings.json is read-only';
    };
    render(<Harness />);
    await settle();
    typeSentence('videos');
    pressEnter();
    fireEvent.click(screen.getByRole('checkbox', { name: /I agree/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('settings.json is read-only');
    expect(bridge.sent('ai_interpret_search')).toHaveLength(0);
    expect(screen.queryByTestId('search-filters')).toBeNull();
    // Not consented yet: the next sentence asks again, with the box unticked.
    expect(sentenceButton().disabled).toBe(false);
    pressEnter();
    expect((screen.getByRole('checkbox', { name: /I agree/ }) as HTMLInputElement).checked).toBe(false);
  });

  it('a blank sentence cannot be submitted', async () => {
    ai.ai_status = () => aiStatus(true);
    render(<Harness />);
    await settle();
    expect(sentenceButton().disabled).toBe(true);
    typeSentence('   ');
    expect(sentenceButton().disabled).toBe(true);
    pressEnter();
    await settle();
    expect(sentCommands()).toEqual([]);
  });

  it.each([
    ['no provider', () => ({ ...aiStatus(false), configured: false })],
    [
      'a failed status',
      () => {
        throw 'no status';
      },
    ],
  ])('with %s there is no sentence and the filters show from the start', async (_name, status) => {
    setProfile('dev');
    ai.ai_status = status;
    render(<Harness />);
    await settle();
    expect(screen.queryByLabelText('Your search')).toBeNull();
    expect(screen.getByTestId('search-filters')).toBeTruthy();
    expect(screen.getByText(/Natural-language search is unavailable without an API key/)).toBeTruthy();
    expect(screen.getByText('Find your files by location, size, age, type or name. Everything stays on this computer.')).toBeTruthy();
  });

  it.each([
    ['general', 'E.g. videos over 1 GB in my downloads', 'Photos over 10 MB taken more than two years ago'],
    ['dev', 'E.g. my projects abandoned for a year', 'My projects abandoned for a year'],
  ] as const)('the %s profile’s placeholder and first example', async (profile, placeholder, first) => {
    setProfile(profile);
    ai.ai_status = () => aiStatus(true);
    render(<Harness />);
    await settle();
    expect(sentenceField().placeholder).toBe(placeholder);
    expect(within(screen.getByTestId('search-sentence')).getAllByRole('button')[1].textContent).toBe(first);
  });
});
