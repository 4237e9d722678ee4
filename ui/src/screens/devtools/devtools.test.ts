import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { ContainerImage, GitProject, IdeItem, IdeProduct, Rebuildable, ToolResult } from '../../foundations/records';
import {
  DAY,
  actionFailureText,
  actionResultText,
  cargoAction,
  cargoProject,
  folderTag,
  imageAction,
  measuredSize,
  rebuildableGroups,
  shortImageId,
  unusedImagesLine,
  checksAfterLoad,
  commitAgeText,
  gitCleanup,
  projectAge,
  shownProjects,
  type CleanMode,
} from './devtools';

afterEach(() => setUiLanguage('fr'));

const NOW = 2_000_000_000;
const risk = { level: 'cache' as const, reason: '', cloud: false };

const project = (name: string, days: number | null, synced: boolean, rebuildable: number[] = []): GitProject => ({
  name,
  path: `/h/code/${name}`,
  kind: 'dir',
  allocated: 1000,
  extension: '',
  risk,
  fingerprint: `f-${name}`,
  lastCommitUnix: days === null ? null : NOW - days * DAY,
  branch: 'main',
  hasRemote: true,
  dirty: 0,
  untracked: 0,
  ignored: 0,
  unpushed: 0,
  stashes: 0,
  synced,
  warnings: [],
  rebuildable: rebuildable.map((bytes, i) => ({
    name: `dep${i}`,
    path: `/h/code/${name}/dep${i}`,
    kind: 'dir',
    allocated: bytes,
    extension: '',
    risk,
    fingerprint: `f-${name}-${i}`,
  })),
  rebuildableBytes: rebuildable.reduce((a, b) => a + b, 0),
});

describe('age of the last commit', () => {
  it.each([
    [null, 'fr', 'Aucun commit'],
    [0, 'en', 'Today'],
    [1, 'fr', 'Il y a 1 jour'],
    [1, 'en', '1 day ago'],
    [2, 'fr', 'Il y a 2 jours'],
    [59, 'en', '59 days ago'],
    [60, 'en', '2 months ago'],
    [729, 'fr', 'Il y a 24 mois'],
    [730, 'en', '2 years ago'],
  ] as const)('%s days in %s: %s', (days, lang, text) => {
    setUiLanguage(lang);
    expect(commitAgeText(days)).toBe(text);
  });

  it('counts whole days', () => {
    expect(projectAge({ lastCommitUnix: NOW - DAY + 1 }, NOW)).toBe(0);
    expect(projectAge({ lastCommitUnix: null }, NOW)).toBeNull();
  });
});

describe('shown projects', () => {
  const list = [project('old', 400, true), project('recent', 10, false), project('none', null, false)];
  it.each([
    [0, ['old', 'recent', 'none']],
    [30, ['old', 'none']],
    [180, ['old', 'none']],
    [500, ['none']],
  ])('filter %s days', (age, names) => {
    expect(shownProjects(list, age, NOW).map((p) => p.name)).toEqual(names);
  });
});

describe('what a git cleanup removes', () => {
  const shown = [project('a', 400, true, [300, 200]), project('b', 400, false, [50]), project('c', 400, true)];
  it.each<[CleanMode, string[], string[], string[], number]>([
    ['rebuildable', ['a', 'b'], ['/h/code/a/dep0', '/h/code/a/dep1', '/h/code/b/dep0'], [], 550],
    ['rebuildable', ['c'], [], [], 0],
    ['whole', ['a', 'b', 'c'], ['/h/code/a', '/h/code/c'], ['b'], 2000],
    ['whole', ['b'], [], ['b'], 0],
  ])('%s of %j', (mode, checked, paths, leftOut, bytes) => {
    const plan = gitCleanup(shown, new Set(checked.map((n) => `/h/code/${n}`)), mode);
    expect(plan.items.map((i) => i.path)).toEqual(paths);
    expect(plan.leftOut.map((p) => p.name)).toEqual(leftOut);
    expect(plan.bytes).toBe(bytes);
  });

  it('never counts a checked project that the filter hides', () => {
    const plan = gitCleanup([shown[0]], new Set(['/h/code/a', '/h/code/b']), 'rebuildable');
    expect(plan.chosen.map((p) => p.name)).toEqual(['a']);
  });
});

describe('editor data checks', () => {
  const item = (path: string, recommended: boolean, status: IdeItem['status'] = 'old', level = risk.level): IdeItem => ({
    name: path,
    path,
    kind: 'dir',
    allocated: 10,
    extension: '',
    risk: { ...risk, level },
    fingerprint: 'x',
    itemKind: 'cache',
    version: '1.0',
    status,
    recommended,
    note: '',
  });
  const product = (running: boolean, items: IdeItem[]): IdeProduct => ({
    name: 'P',
    family: 'jetbrains',
    installedVersion: null,
    items,
    reclaimable: 0,
    running,
  });
  const items = [
    item('/rec', true),
    item('/keep', false),
    item('/current', false, 'current'),
    item('/protected', true, 'old', 'protege' as never),
  ];

  it.each<[string, boolean, Array<[string, boolean]>, string[]]>([
    ['the recommendations', false, [], ['/rec']],
    ['an untick kept over a reload', false, [['/rec', false]], []],
    ['a tick kept over a reload', false, [['/keep', true]], ['/rec', '/keep']],
    ['never an installed or protected folder', false, [['/current', true], ['/protected', true]], ['/rec']],
    ['no tick of the user on an open product', true, [['/keep', true]], ['/rec']],
  ])('%s', (_, running, choices, paths) => {
    expect([...checksAfterLoad([product(running, items)], new Map(choices))]).toEqual(paths);
  });
});

const rebuildable = (project: string, path: string, kind: string, ecosystem: string, gib: number): Rebuildable => ({
  project,
  path,
  kind,
  ecosystem,
  bytes: gib * 1024 ** 3,
  partial: false,
  modifiedUnix: null,
});
const done = (freedBytes: number, output = '', ran = true): ToolResult => ({ freedBytes, output, ran, review: [] });
const image = (id: string): ContainerImage => ({ id, name: 'web:1', size: '12MB', referenced: false });
const HEX = '0123456789abcdef'.repeat(4);

describe('texts of the developer tools screen', () => {
  it.each<[string, 'fr' | 'en', () => unknown, unknown]>([
    ['a build folder cut at "/"', 'en', () => cargoAction(rebuildable('app', '/h/code/app/target', 'target', 'Rust', 1)).target, '/h/code/app'],
    ['a build folder cut at "\\"', 'en', () => cargoAction(rebuildable('app', 'C:\\code\\app\\target', 'target', 'Rust', 1)).target, 'C:\\code\\app'],
    ['only the last "target" is cut', 'en', () => cargoProject('/h/target/app/target'), '/h/target/app'],
    ['the cargo clean sentence', 'fr', () => cargoAction(rebuildable('app', '/h/app/target', 'target', 'Rust', 1.5)).text, 'Supprime le dossier target de «\u00a0app\u00a0» (1,5 Gio). La prochaine compilation repartira de zéro.'],
    ['an image id', 'en', () => shortImageId(`sha256:${HEX}`), '0123456789ab'],
    ['one image without a container', 'fr', () => unusedImagesLine(1, 3), '1 image sans conteneur sur 3'],
    ['two images without a container', 'fr', () => unusedImagesLine(2, 3), '2 images sans conteneur sur 3'],
    ['the one image, without a container', 'en', () => unusedImagesLine(1, 1), '1 of 1 image without a container'],
    ['no image without a container', 'en', () => unusedImagesLine(0, 3), '0 of 3 images without a container'],
    ['a short image id', 'en', () => shortImageId('sha256:abc'), 'abc'],
    ['an image deletion', 'en', () => [imageAction(image(`sha256:${HEX}`)).title, imageAction(image(`sha256:${HEX}`)).target], ['Image web:1', `sha256:${HEX}`]],
    ['a whole size', 'en', () => measuredSize(1.5 * 1024 ** 3, false), { text: '1.5 GiB' }],
    ['a partial size', 'en', () => measuredSize(1.5 * 1024 ** 3, true), { text: '≥ 1.5 GiB', title: 'Incomplete measurement: access denied to some files' }],
    ['a partial size in French', 'fr', () => measuredSize(2 * 1024 ** 3, true).text, '≥ 2 Gio'],
    [
      'rebuildables by ecosystem, largest first',
      'en',
      () =>
        rebuildableGroups([
          rebuildable('a', '/a/target', 'target', 'Rust', 4),
          rebuildable('b', '/b/node_modules', 'node_modules', 'Node', 3),
          rebuildable('c', '/c/node_modules', 'node_modules', 'Node', 2),
          rebuildable('d', '/d/.venv', '.venv', 'Python', 4),
        ]).map((g) => [g.ecosystem, g.bytes / 1024 ** 3, g.items.map((i) => i.project).join()]),
      [
        ['Node', 5, 'b,c'],
        ['Rust', 4, 'a'],
        ['Python', 4, 'd'],
      ],
    ],
    ['a known folder tag', 'en', () => ['protege', 'cache', 'attention', 'personnel'].map((r) => folderTag(r).label), ['Protected', 'Cache', 'Caution', 'Caution']],
    ['a result with a freed size', 'en', () => actionResultText('cargo clean · app', done(2048)), 'cargo clean · app: done, 2 KiB freed.'],
    ['a result with a freed size in French', 'fr', () => actionResultText('cargo clean · app', done(2048)), 'cargo clean · app\u00a0: terminé, 2 Kio libérés.'],
    ['a result that freed nothing', 'en', () => actionResultText('npm cache clean --force', done(0)), 'npm cache clean --force: done.'],
    ['a tool that was not run', 'en', () => actionResultText('cargo clean · app', done(0, 'Not run.', false)), 'cargo clean · app: Not run.'],
    ['a refusal', 'fr', () => actionFailureText('Image web:1', 'Cette image n\'existe plus.'), 'Image web:1\u00a0: Cette image n\'existe plus.'],
  ])('%s (%s)', (_name, lang, text, want) => {
    setUiLanguage(lang);
    expect(text()).toEqual(want);
  });
});
