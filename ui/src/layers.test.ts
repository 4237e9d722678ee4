// The page's layers: every import of a module goes to its own folder or to a
// lower layer, and a screen reaches another screen only through what the
// screens share at the root of screens/. Tests and their support are free.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const rank: Record<string, number> = {
  assets: 0,
  foundations: 0,
  components: 1,
  hooks: 1,
  styles: 1,
  cleanup: 2,
  selection: 3,
  screens: 4,
  shell: 5,
  'main.tsx': 6,
};

// The folder a module belongs to, and for a screen its own folder.
function place(path: string): { layer: string; screen: string | null } {
  const parts = path.replace(/^\.\//, '').split('/');
  const screen = parts[0] === 'screens' && parts.length > 2 ? parts[1] : null;
  return { layer: parts[0], screen };
}

function wrongImports(path: string, text: string): string[] {
  const from = place(path);
  const wrong: string[] = [];
  for (const m of text.matchAll(/(?:from|import)\s+'(\.[^']*)'/g)) {
    const target = new URL(m[1], `file:///src/${path.replace(/^\.\//, '')}`).pathname.replace(/^\/src\//, './');
    const to = place(target);
    const sameLayer = to.layer === from.layer;
    const lower = (rank[to.layer] ?? Infinity) < (rank[from.layer] ?? -1);
    const otherScreen = sameLayer && to.screen !== null && to.screen !== from.screen;
    if ((!sameLayer && !lower) || otherScreen) wrong.push(`${path} imports ${target}`);
  }
  return wrong;
}

describe('page layers', () => {
  it('has every module in a known layer', () => {
    expect(Object.keys(sources)).toEqual(expect.arrayContaining(['./foundations/api.ts', './shell/AppShell.tsx', './main.tsx']));
    expect(Object.keys(sources).map((p) => place(p).layer).filter((l) => !(l in rank))).toEqual([]);
  });

  it('imports only its own folder and lower layers', () => {
    expect(Object.entries(sources).flatMap(([path, text]) => wrongImports(path, text))).toEqual([]);
  });

  it.each([
    ['a hook reaching a component', './hooks/useThing.ts', "import { Alert } from '../components/Basics';", 1],
    ['a foundation reaching a hook', './foundations/thing.ts', "import { useEvent } from '../hooks/useEvent';", 1],
    ['one screen reaching another', './screens/search/SearchScreen.tsx', "import { rows } from '../explorer/rows';", 1],
    ['a screen using the screens’ shared modules', './screens/search/SearchScreen.tsx', "import { latestOnly } from '../dialogs';", 0],
    ['the shell composing a screen', './shell/AppShell.tsx', "import { ExplorerScreen } from '../screens/explorer/ExplorerScreen';", 0],
  ])('tells %s', (_name, path, text, count) => {
    expect(wrongImports(path, text)).toHaveLength(count);
  });
});
