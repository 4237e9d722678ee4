import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Entry } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import type { ScanSummary } from '../../foundations/records';
import { installBridge, settle } from '../../testing/mockBridge';
import { InShell } from '../../testing/shell';
import { categoryOfExtension, customPending, customThreshold, groupRows, sortGroups, type Grouping } from './groups';
import { LargeFilesScreen } from './LargeFilesScreen';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  delete window.__VONTREL_IPC__;
});

const f = (path: string, allocated: number): Entry => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return {
    name,
    path,
    kind: 'file',
    allocated,
    extension: dot < 0 ? '' : name.slice(dot + 1),
    risk: { level: 'personnel', reason: '', cloud: false },
    fingerprint: 'x',
  };
};

describe('custom threshold', () => {
  it.each([
    ['12,5', 13_107_200],
    ['10', 10_485_760],
    ['9', null],
    ['abc', null],
    ['', null],
    ['1,5,2', null],
  ])('%s gives %s', (text, bytes) => {
    expect(customThreshold(text)).toBe(bytes);
  });

  it.each([
    ['12,5', 100 * 1048576, true],
    ['100', 100 * 1048576, false],
    ['9', 100 * 1048576, false],
    ['', 100 * 1048576, false],
  ])('%s typed under a threshold of %i bytes waits for Enter: %s', (text, threshold, pending) => {
    expect(customPending(text, threshold)).toBe(pending);
  });
});

describe('custom threshold field', () => {
  const summary: ScanSummary = {
    root: '/h',
    stats: { allocated: 0, logical: 0, files: 0, dirs: 0, denied: 0, cloudOnly: 0 },
    extensions: [],
    largeFiles: 0,
    finishedUnix: 0,
    durationMs: 0,
  };
  const idle = { running: null, report: null, error: '', start: () => {}, cancel: () => {}, clear: () => {} };

  // A threshold typed but not in force says that Enter applies it, and the
  // field names that hint; once applied, the hint goes.
  it.each([
    ['fr', 'Seuil personnalisé', 'Entrée pour appliquer'],
    ['en', 'Custom threshold', 'Enter to apply'],
  ] as const)('in %s, says that Enter applies what is typed', async (lang, label, hint) => {
    setUiLanguage(lang);
    const bridge = installBridge({ large_files: () => [] });
    const shownScreen = createElement(LargeFilesScreen, {
      tree: { summary, version: 0 },
      selection: { has: () => false, toggle: () => {} },
      explore: () => {},
      goScan: () => {},
      cleanup: idle,
    });
    render(createElement(InShell, { home: '/h', children: shownScreen }));
    await settle();
    const field = screen.getByRole('textbox', { name: new RegExp(label) });
    const shown = () => document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent;
    expect(shown()).toBe('');
    fireEvent.change(field, { target: { value: '12,5' } });
    expect(shown()).toBe(hint);
    expect(bridge.sent('large_files').map((a) => a.minBytes)).toEqual([100 * 1048576]);
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(bridge.sent('large_files').map((a) => a.minBytes)).toEqual([100 * 1048576, 13_107_200]);
    expect(shown()).toBe('');
  });
});

describe('categories of extensions', () => {
  it.each([
    ['raw', 'fr', 'Images'],
    ['mkv', 'en', 'Videos'],
    ['qcow2', 'en', 'Virtual disks'],
    ['xyz', 'fr', 'Autres'],
    ['', 'en', 'Other'],
  ] as const)('%s in %s is %s', (ext, lang, label) => {
    setUiLanguage(lang);
    expect(categoryOfExtension(ext)).toBe(label);
  });
});

describe('grouping large files', () => {
  const rows = [
    f('/a/movie.mkv', 900),
    f('/b/disk.img', 500),
    f('/b/shot.raw', 400),
    f('/a/clip.mp4', 300),
    f('/c/noext', 200),
    f('/b/more.img', 100),
  ];
  const view = (grouping: Grouping) => groupRows(rows, grouping).map((g) => [g.key, g.rows.map((r) => r.name), g.total]);
  it.each<[Grouping, unknown[]]>([
    ['none', [[null, rows.map((r) => r.name), 2400]]],
    [
      'folder',
      [
        ['/a', ['movie.mkv', 'clip.mp4'], 1200],
        ['/b', ['disk.img', 'shot.raw', 'more.img'], 1000],
        ['/c', ['noext'], 200],
      ],
    ],
    [
      'category',
      [
        ['Vidéos', ['movie.mkv', 'clip.mp4'], 1200],
        ['Disques virtuels', ['disk.img', 'more.img'], 600],
        ['Images', ['shot.raw'], 400],
        ['Autres', ['noext'], 200],
      ],
    ],
    [
      'extension',
      [
        ['.mkv', ['movie.mkv'], 900],
        ['.img', ['disk.img', 'more.img'], 600],
        ['.raw', ['shot.raw'], 400],
        ['.mp4', ['clip.mp4'], 300],
        ['Sans extension', ['noext'], 200],
      ],
    ],
  ])('by %s', (grouping, expected) => {
    expect(view(grouping)).toEqual(expected);
  });

  it('keeps groups of equal totals in the order of their first row', () => {
    const tie = [f('/x/a.zip', 5), f('/y/b.zip', 5)];
    expect(groupRows(tie, 'folder').map((g) => g.key)).toEqual(['/x', '/y']);
  });
});

describe('sorting large files by their column heads', () => {
  const dated = (path: string, allocated: number, modifiedUnix: number) => ({ ...f(path, allocated), modifiedUnix });
  const rows = [dated('/a/zeta.mkv', 900, 30), dated('/a/Alpha.mkv', 300, 10), dated('/b/beta.img', 500, 20), dated('/a/gamma.mp4', 100, 40)];
  const view = (key: 'name' | 'size' | 'date', ascending: boolean) =>
    sortGroups(groupRows(rows, 'category'), { key, ascending }).map((g) => [g.key, g.rows.map((r) => r.name)]);
  it.each([
    ['name', true, [['Vidéos', ['Alpha.mkv', 'gamma.mp4', 'zeta.mkv']], ['Disques virtuels', ['beta.img']]]],
    ['name', false, [['Vidéos', ['zeta.mkv', 'gamma.mp4', 'Alpha.mkv']], ['Disques virtuels', ['beta.img']]]],
    ['date', false, [['Vidéos', ['gamma.mp4', 'zeta.mkv', 'Alpha.mkv']], ['Disques virtuels', ['beta.img']]]],
    ['size', false, [['Vidéos', ['zeta.mkv', 'Alpha.mkv', 'gamma.mp4']], ['Disques virtuels', ['beta.img']]]],
  ] as const)('by %s, ascending %s, inside each group, the groups keeping their order', (key, ascending, expected) => {
    expect(view(key, ascending)).toEqual(expected);
  });
});
