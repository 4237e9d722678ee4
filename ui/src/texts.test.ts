// The page's texts as written in its sources: one apostrophe, the
// typographic one, in both languages.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// The code without its comments, whose own English may use either.
const code = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');

// The straight apostrophes between two letters, each with its place.
export const straightApostrophes = (file: string, text: string): string[] =>
  code(text)
    .split('\n')
    .flatMap((line, i) => ([...line.matchAll(/\p{L}\\?'\p{L}/gu)].length > 0 ? [`${file}:${i + 1}: ${line.trim()}`] : []));

describe('texts of the page', () => {
  it('reads the real sources', () => {
    expect(Object.keys(sources)).toContain('./shell/AppShell.tsx');
  });

  it('writes the typographic apostrophe, never the straight one', () => {
    expect(Object.entries(sources).flatMap(([file, text]) => straightApostrophes(file, text))).toEqual([]);
  });

  it.each([
    ["tr('l\\'explorateur', 'the Explorer')", 1],
    ['const a = "Vontrel\'s";', 1],
    ["tr('l’explorateur', 'Vontrel’s')", 0],
    ["// the screen's own comment\nconst a = 1;", 0],
    ["const k = e.key === 'a' ? 'b' : 'c';", 0],
  ])('finds the straight apostrophes of %s', (text, count) => {
    expect(straightApostrophes('x.ts', text)).toHaveLength(count);
  });
});
