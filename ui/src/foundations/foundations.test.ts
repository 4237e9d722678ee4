import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextId } from './ids';
import { previewable, toneOf, wholeListTick, type Entry } from './items';
import { browserLanguage, frenchOf, frenchSpacing, loadLanguage, plural, setUiLanguage, tr, uiLanguage, type Language } from './language';
import { platform, setPlatformInfo, shortcuts } from './platform';
import { isDevProfile, loadProfile } from './profile';

afterEach(() => {
  setUiLanguage('fr');
  setPlatformInfo({});
  delete window.__VONTREL_IPC__;
});

describe('plural', () => {
  it.each<[Language, number, string]>([
    ['fr', 0, 'fichier'],
    ['fr', 1, 'fichier'],
    ['fr', 2, 'fichiers'],
    ['en', 0, 'files'],
    ['en', 1, 'file'],
    ['en', 2, 'files'],
  ])('%s with %i gives %s', (language, n, expected) => {
    setUiLanguage(language);
    expect(plural(n, 'fichier', 'fichiers', 'file', 'files')).toBe(expected);
  });
});

describe('French typography', () => {
  const nbsp = '\u00a0';
  const thin = '\u202f';
  it.each([
    ['a colon', 'Origine : un cache', `Origine${nbsp}: un cache`],
    ['a question mark', 'Vider la Corbeille ?', `Vider la Corbeille${thin}?`],
    ['an exclamation and a semicolon', 'Fait ! Rien ; tout', `Fait${thin}! Rien${thin}; tout`],
    ['guillemets', 'le fichier « a.txt »', `le fichier «${nbsp}a.txt${nbsp}»`],
    ['signs without a space before them', 'https://exemple.fr/a?b=1 10:30', 'https://exemple.fr/a?b=1 10:30'],
    ['spaces already fixed', `Origine${nbsp}: x`, `Origine${nbsp}: x`],
  ])('%s', (_what, text, want) => {
    expect(frenchSpacing(text)).toBe(want);
  });

  it('is applied to the French texts as they are made, never to the English ones', () => {
    expect(tr('Origine : x', 'Origin : x')).toBe(`Origine${nbsp}: x`);
    expect(plural(2, 'a : 1', 'b : 2', 'c', 'd')).toBe(`b${nbsp}: 2`);
    setUiLanguage('en');
    expect(tr('Origine : x', 'Origin : x')).toBe('Origin : x');
  });

  it.each([
    ['Anthropic (Claude)', 'd’Anthropic (Claude)'],
    ['OpenAI (ChatGPT)', 'd’OpenAI (ChatGPT)'],
    ['Ollama (local)', 'd’Ollama (local)'],
    ['Mistral AI', 'de Mistral AI'],
    ['Google Gemini', 'de Google Gemini'],
  ])('"de" before %s', (name, want) => {
    expect(frenchOf(name)).toBe(want);
  });
});

describe('nextId', () => {
  it('increases within one millisecond and when the clock steps back', () => {
    const a = nextId(5_000_000_000_000);
    expect(nextId(5_000_000_000_000)).toBe(a + 1);
    expect(nextId(4_000_000_000_000)).toBe(a + 2);
    expect(nextId(6_000_000_000_000)).toBe(6_000_000_000_000);
  });
});

describe('toneOf', () => {
  const entry = (over: Partial<Entry>): Entry =>
    ({ name: 'x', path: '/x', kind: 'file', allocated: 1, extension: '', fingerprint: '', risk: { level: 'personnel', reason: '', cloud: false }, ...over }) as Entry;
  it.each<[string, Partial<Entry>, string]>([
    ['a folder named Tool.app', { name: 'Tool.app', kind: 'dir' }, 'app'],
    ['a plain folder', { name: 'photos.2023', kind: 'dir' }, 'dir'],
    ['a file named Makefile', { name: 'Makefile' }, 'file'],
    ['a file by its extension', { name: 'film.MKV', extension: 'mkv' }, 'video'],
    ['a file by its name when the extension is empty', { name: 'Scan.PDF' }, 'doc'],
    ['a protected movie', { name: 'a.mp4', extension: 'mp4', risk: { level: 'protege', reason: '', cloud: false } }, 'protege'],
    ['a cache folder', { kind: 'dir', risk: { level: 'cache', reason: '', cloud: false } }, 'cache'],
  ])('%s', (_name, over, tone) => {
    expect(toneOf(entry(over))).toBe(tone);
  });
});

// The box over a list counts the rows it can tick: with a protected row in
// the list it still shows them all ticked, and can untick them.
describe('wholeListTick', () => {
  const row = (path: string, level: 'protege' | 'personnel' = 'personnel', unrepresentable = false) => ({
    path,
    risk: { level, reason: '', cloud: false },
    unrepresentable,
  });
  const rows = [row('/a'), row('/b'), row('/sys', 'protege'), row('/caf\uFFFD', 'personnel', true)];
  it.each<[string, typeof rows, string[], { all: boolean; mixed: boolean; disabled: boolean }, string[]]>([
    ['none ticked', rows, [], { all: false, mixed: false, disabled: false }, ['/a', '/b']],
    ['some ticked', rows, ['/a'], { all: false, mixed: true, disabled: false }, ['/a', '/b']],
    ['every tickable row ticked, the others aside', rows, ['/a', '/b'], { all: true, mixed: false, disabled: false }, ['/a', '/b']],
    ['only rows that cannot be ticked', rows.slice(2), [], { all: false, mixed: false, disabled: true }, []],
    ['an empty list', [], [], { all: false, mixed: false, disabled: true }, []],
  ])('%s', (_name, list, ticked, state, pickable) => {
    const { rows: counted, ...shown } = wholeListTick(list, (p) => ticked.includes(p));
    expect(shown).toEqual(state);
    expect(counted.map((r) => r.path)).toEqual(pickable);
  });
});

describe('previewable', () => {
  it.each<[string, Entry['kind'], string, boolean]>([
    ['a film', 'file', 'mkv', true],
    ['a photo in capitals', 'file', 'JPG', true],
    ['a text', 'file', 'txt', true],
    ['a vector drawing, which may carry scripts', 'file', 'svg', false],
    ['a disc image', 'file', 'iso', false],
    ['an archive', 'file', 'zip', false],
    ['a file without extension', 'file', '', false],
    ['a folder', 'dir', '', false],
    ['a link to a film', 'symlink', 'mp4', false],
  ])('%s: %s', (_name, kind, extension, expected) => {
    expect(previewable({ kind, extension })).toBe(expected);
  });
});

describe('start-up loaders outside the application window', () => {
  it.each([
    ['fr-CA', 'fr'],
    ['de-DE', 'en'],
    ['FR', 'fr'],
  ])('browser language %s gives %s', (browser, language) => {
    expect(browserLanguage(browser)).toBe(language);
  });

  it('keep the developer profile and the default platform, and set the document language', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-DE');
    await loadLanguage();
    await loadProfile();
    expect(uiLanguage).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(isDevProfile()).toBe(true);
    expect(platform.name).toBe('macOS');
    vi.restoreAllMocks();
  });
});

describe('start-up loaders inside the window', () => {
  it('take the resolved language, and fall back to French when it cannot be read', async () => {
    const answers: Record<string, () => Promise<unknown>> = {
      get_language: async () => ({ choice: '', resolved: 'en' }),
    };
    window.__VONTREL_IPC__ = {
      invoke: (cmd) => answers[cmd](),
      transformCallback: () => 0,
      unregisterCallback: () => {},
    };
    await loadLanguage();
    expect(uiLanguage).toBe('en');
    answers.get_language = async () => {
      throw 'settings unreadable';
    };
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadLanguage();
    expect(uiLanguage).toBe('fr');
    expect(log).toHaveBeenCalledWith('Langue illisible, français par défaut :', 'settings unreadable');
    vi.restoreAllMocks();
  });
});

describe('platform view', () => {
  const key = (over: Partial<KeyboardEvent>) =>
    ({ key: '', metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...over }) as KeyboardEvent;
  it('derives Linux labels and keys', () => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux', fileManager: 'the file manager', apps: false });
    expect([platform.name, platform.reveal, platform.rootLabel, platform.trash]).toEqual([
      'Linux',
      'Show in file manager',
      'File system',
      'Trash',
    ]);
    expect(platform.apps).toBe(false);
    expect(shortcuts.isTrash(key({ key: 'Delete' }))).toBe(true);
    expect(shortcuts.isTrash(key({ key: 'Delete', shiftKey: true }))).toBe(false);
    expect(shortcuts.isDelete(key({ key: 'Delete', shiftKey: true }))).toBe(true);
    expect(shortcuts.labels.delete).toBe('Shift+Del');
  });
  it('keeps a default for a field the record does not carry', () => {
    setPlatformInfo({ os: 'windows' });
    expect(platform.snapshots).toBe(true);
    setUiLanguage('en');
    expect(platform.theTrash).toBe('the Recycle Bin');
  });
});
