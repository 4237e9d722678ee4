import { afterEach, describe, expect, it } from 'vitest';
import { baseName, isInside, parentDir, pathPieces, pathSegments, samePath, shortenHome } from './paths';
import { setPlatformInfo, type Os } from './platform';

afterEach(() => setPlatformInfo({}));

type Row = [Os, string, () => unknown, unknown];
const rows: Row[] = [
  ['linux', 'baseName of a file', () => baseName('/home/ana/a.txt'), 'a.txt'],
  ['linux', 'baseName ignores a trailing separator', () => baseName('/home/ana/'), 'ana'],
  ['linux', 'baseName of the root is the path', () => baseName('/'), '/'],
  ['linux', 'baseName splits on backslashes too', () => baseName('C:\\Users\\A'), 'A'],
  ['linux', 'parentDir', () => parentDir('/home/ana/a.txt'), '/home/ana'],
  ['linux', 'parentDir of a top folder', () => parentDir('/home'), '/'],
  ['linux', 'parentDir without separator', () => parentDir('file'), 'file'],
  ['windows', 'parentDir to a bare drive', () => parentDir('C:\\Users'), 'C:\\'],
  ['linux', 'isInside', () => isInside('/home/ana/x', '/home/ana'), true],
  ['linux', 'isInside the root itself', () => isInside('/home/ana', '/home/ana'), true],
  ['linux', 'isInside needs a separator after the root', () => isInside('/home/anabel', '/home/ana'), false],
  ['linux', 'isInside is case-sensitive on Linux', () => isInside('/Home/Ana/x', '/home/ana'), false],
  ['windows', 'isInside ignores case on Windows', () => isInside('C:\\Users\\A\\x', 'c:\\users\\a'), true],
  ['linux', 'isInside of a folder ending with a separator', () => isInside('/home/ana/x', '/home/ana/'), true],
  ['linux', 'isInside over doubled separators', () => isInside('/home//ana/./x', '/home/ana'), true],
  ['linux', 'isInside of the root folder', () => isInside('/boot', '/'), true],
  ['linux', 'isInside: /boot does not hold /bootstrap', () => isInside('/bootstrap', '/boot'), false],
  ['linux', 'isInside: a parent is not inside its child', () => isInside('/home', '/home/ana'), false],
  ['linux', 'isInside: an empty root holds nothing', () => isInside('/home/ana', ''), false],
  ['linux', 'isInside: a relative path is not under the root folder', () => isInside('a/b', '/'), false],
  ['windows', 'samePath on Windows', () => samePath('C:\\A', 'c:\\a'), true],
  ['linux', 'samePath on Linux', () => samePath('/A', '/a'), false],
  ['linux', 'shortenHome under home', () => shortenHome('/home/ana/Documents', '/home/ana'), '~/Documents'],
  ['linux', 'shortenHome of home', () => shortenHome('/home/ana', '/home/ana'), '~'],
  ['linux', 'shortenHome of a sibling', () => shortenHome('/home/anabel', '/home/ana'), '/home/anabel'],
  ['linux', 'shortenHome without home', () => shortenHome('/home/ana/x', ''), '/home/ana/x'],
  ['linux', 'shortenHome of a home ending with a separator', () => shortenHome('/home/ana/x', '/home/ana/'), '~/x'],
  [
    'linux',
    'pathSegments',
    () => pathSegments('/home/ana/'),
    [
      { label: 'home', path: '/home' },
      { label: 'ana', path: '/home/ana' },
    ],
  ],
  ['linux', 'pathSegments of the root', () => pathSegments('/'), []],
  [
    'windows',
    'pathSegments with a drive',
    () => pathSegments('C:\\Users\\A'),
    [
      { label: 'C:', path: 'C:\\' },
      { label: 'Users', path: 'C:\\Users' },
      { label: 'A', path: 'C:\\Users\\A' },
    ],
  ],
];

describe('the places a path may break over lines', () => {
  // Names are the pieces a line keeps whole; `_` marks a run of spaces.
  it.each([
    ['a path, after each separator', '/home/ana/node_modules/pkg', ['/', 'home/', 'ana/', 'node_modules/', 'pkg']],
    ['a path shortened to the home', '~/project/node_modules', ['~/', 'project/', 'node_modules']],
    ['a name with hyphens, whole', '~/Work/export-des-contacts-2024.csv', ['~/', 'Work/', 'export-des-contacts-2024.csv']],
    ['a folder ending with a separator', '/h/dir/', ['/', 'h/', 'dir/']],
    ['doubled separators', '/h//x', ['/', 'h/', '/', 'x']],
    ['a path of another system', 'C:\\Users\\A', ['C:\\', 'Users\\', 'A']],
    ['a message that names a path, its words whole', 'Already included in /h/project.', ['Already', '_', 'included', '_', 'in', '_', '/', 'h/', 'project.']],
    ['a name with spaces, broken at them', '/h/Relevé de compte.pdf', ['/', 'h/', 'Relevé', '_', 'de', '_', 'compte.pdf']],
    ['a name alone', 'node_modules', ['node_modules']],
    ['nothing', '', []],
  ])('%s', (_name, text, pieces) => {
    expect(pathPieces(text).map((p) => (p.space ? '_' : p.text))).toEqual(pieces);
    expect(pathPieces(text).every((p) => p.space === /^\s+$/.test(p.text))).toBe(true);
    expect(pathPieces(text).map((p) => p.text).join('')).toBe(text);
  });
});

describe('path functions', () => {
  it.each(rows)('on %s: %s', (os, _name, run, expected) => {
    setPlatformInfo({ os });
    expect(run()).toEqual(expected);
  });
});
