import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { GitProject, IdeItem, IdeProduct } from '../../foundations/records';
import {
  DAY,
  actionResultText,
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

describe('result of an action', () => {
  it.each([
    [{ freedBytes: 0, output: '', ran: true, review: [] }, 'en', 'npm cache clean --force: done.'],
    [{ freedBytes: 2048, output: '', ran: true, review: [] }, 'en', 'npm cache clean --force: done, 2 KiB freed.'],
    [{ freedBytes: 2048, output: '', ran: true, review: [] }, 'fr', 'npm cache clean --force : terminé, 2 Kio libérés.'],
    [{ freedBytes: 0, output: 'Not run.', ran: false, review: [] }, 'en', 'npm cache clean --force: Not run.'],
  ] as const)('%j in %s', (result, lang, text) => {
    setUiLanguage(lang);
    expect(actionResultText('npm cache clean --force', { ...result, review: [] })).toBe(text);
  });
});
