import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../foundations/language';
import { Modal, PathText, RiskBadge, RiskNote, sizeBarPercent } from './Basics';
import { PieChart, pieSlices } from './PieChart';
import { SplashScreen } from './SplashScreen';
import { squarify } from './squarify';
import {
  Treemap,
  drawnItems,
  legendTotals,
  mapTabStop,
  nestedChildren,
  nestedRects,
  tileInDirection,
  treemapTopItems,
  type TreemapItem,
} from './Treemap';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  vi.useRealTimers();
});

const items = (n: number, value = (i: number) => n - i): TreemapItem[] =>
  Array.from({ length: n }, (_, i) => ({ key: `/k${i}`, label: `k${i}`, value: value(i), tone: 'file' as const }));

describe('ring chart', () => {
  it.each([
    [8, 8, true],
    [7, 7, false],
  ])('with %i items has %i slices, Other: %s', (n, slices, other) => {
    setUiLanguage('en');
    const result = pieSlices(items(n).map((i) => ({ label: i.label, value: i.value })));
    expect(result).toHaveLength(slices);
    expect(result.some((s) => s.label === 'Other')).toBe(other);
    if (other) expect(result[7].value).toBe(1);
  });

  it('draws zero-length arcs and 0 % shares when everything is empty', () => {
    const { container } = render(<PieChart items={[{ label: 'a', value: 0 }, { label: 'b', value: 0 }]} />);
    const arcs = [...container.querySelectorAll('circle[data-length]')];
    expect(arcs.map((a) => a.getAttribute('data-length'))).toEqual(['0', '0']);
    expect([...container.querySelectorAll('.share')].map((s) => s.textContent)).toEqual(['0 %', '0 %']);
  });
});

describe('size bar', () => {
  it.each([
    [1, 10_000, 1],
    [50, 100, 50],
    [0, 100, 0],
    [5, 0, 0],
    [null, 100, 0],
  ])('%s of %s fills %s %%', (value, max, p) => {
    expect(sizeBarPercent(value, max)).toBe(p);
  });
});

describe('treemap', () => {
  it('shows the empty state when nothing has a size', () => {
    render(<Treemap items={items(3, () => 0)} onSelect={() => {}} onOpen={() => {}} />);
    expect(screen.getByText('Aucune taille mesurée dans ce dossier.')).toBeTruthy();
    expect(document.querySelector('.treemap-legend')).toBeNull();
  });

  it('draws at most 80 tiles and its legend counts only those', () => {
    const many = items(81, () => 10);
    many[80] = { ...many[80], tone: 'video' };
    const { container } = render(<Treemap items={many} onSelect={() => {}} onOpen={() => {}} />);
    expect(container.querySelectorAll('.tile')).toHaveLength(80);
    expect(legendTotals(treemapTopItems(many)).map((t) => t.tone)).toEqual(['file']);
  });

  it('lays the tiles out over 1000 × 420 in percentages, whatever box it is drawn in', () => {
    // A tall box, as a map stretched to its panel's height would measure.
    class TallBox {
      constructor(private readonly cb: () => void) {}
      observe() {
        this.cb();
      }
      disconnect() {}
    }
    vi.stubGlobal('ResizeObserver', TallBox);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(640);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(804);
    try {
      const { container } = render(<Treemap items={items(2, () => 5)} onSelect={() => {}} onOpen={() => {}} />);
      const boxes = [...container.querySelectorAll<HTMLElement>('.tile')].map((t) => [t.style.left, t.style.top, t.style.width, t.style.height]);
      expect(boxes).toEqual([
        ['0%', '0%', '50%', '100%'],
        ['50%', '0%', '50%', '100%'],
      ]);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it('selects on click and Space, opens on double click and Enter', () => {
    const onSelect = vi.fn();
    const onOpen = vi.fn();
    render(<Treemap items={items(2)} onSelect={onSelect} onOpen={onOpen} selected="/k1" />);
    const tiles = screen.getAllByRole('listitem');
    expect(tiles[1].className).toContain('selected');
    fireEvent.click(tiles[0]);
    fireEvent.keyDown(tiles[0], { key: ' ' });
    fireEvent.doubleClick(tiles[1]);
    // A left and a right click close together: no opening.
    fireEvent.doubleClick(tiles[0], { button: 2 });
    fireEvent.keyDown(tiles[1], { key: 'Enter' });
    expect(onSelect.mock.calls).toEqual([['/k0'], ['/k0']]);
    expect(onOpen.mock.calls).toEqual([['/k1'], ['/k1']]);
  });

  // 6, 6, 4, 3, 2, 2, 1 over 6 × 4: the two sixes stacked on the left (0, 1),
  // 4 and 3 side by side at the top right (2, 3), the last three in a strip
  // under them (4, 5, 6).
  const laid = squarify([6, 6, 4, 3, 2, 2, 1], 6, 4);
  it.each([
    [0, 'ArrowRight', 2],
    [0, 'ArrowDown', 1],
    [1, 'ArrowUp', 0],
    [1, 'ArrowRight', 4],
    [2, 'ArrowRight', 3],
    [2, 'ArrowDown', 4],
    [3, 'ArrowDown', 6],
    [5, 'ArrowLeft', 4],
    [4, 'ArrowLeft', 1],
    [6, 'ArrowUp', 3],
    [3, 'ArrowRight', null],
    [0, 'ArrowUp', null],
    [0, 'Enter', null],
  ])('from tile %i, %s leads to %s', (from, key, want) => {
    expect(tileInDirection(laid, from, key)).toBe(want);
  });

  it.each([
    [['/a', '/b'], null, null, '/a'],
    [['/a', '/b'], null, '/b', '/b'],
    [['/a', '/b'], '/a', '/b', '/a'],
    [['/a', '/b'], '/gone', '/b', '/b'],
    [[], null, null, undefined],
  ])('among %j, with %s focused last and %s selected, the Tab stop is %s', (keys, current, selected, want) => {
    expect(mapTabStop(keys, current, selected)).toBe(want);
  });

  it('is one Tab stop whose arrows move the focus, and keeps its keys from the screen', () => {
    const onOpen = vi.fn();
    const screenKeys = vi.fn();
    window.addEventListener('keydown', screenKeys);
    render(<Treemap items={items(4)} onSelect={() => {}} onOpen={onOpen} />);
    const stops = () => [...document.querySelectorAll('.tile')].filter((t) => t.getAttribute('tabindex') === '0');
    expect(stops()).toHaveLength(1);
    const tiles = screen.getAllByRole('listitem');
    act(() => tiles[0].focus());
    fireEvent.keyDown(tiles[0], { key: 'End' });
    expect(document.activeElement).toBe(tiles[3]);
    expect(stops()).toEqual([tiles[3]]);
    fireEvent.keyDown(tiles[3], { key: 'Home' });
    expect(document.activeElement).toBe(tiles[0]);
    fireEvent.keyDown(tiles[0], { key: 'ArrowRight' });
    expect(document.activeElement).not.toBe(tiles[0]);
    const at = tiles.indexOf(document.activeElement as HTMLElement);
    fireEvent.keyDown(tiles[at], { key: 'Enter' });
    expect(onOpen.mock.calls).toEqual([[`/k${at}`]]);
    expect(screenKeys).not.toHaveBeenCalled();
    window.removeEventListener('keydown', screenKeys);
  });

  const kids: TreemapItem[] = [
    { key: '/a/x', label: 'x', value: 3, tone: 'video' },
    { key: '/a/y', label: 'y', value: 2, tone: 'doc' },
    { key: '/a/z', label: 'z', value: 0, tone: 'doc' },
  ];
  it.each([
    [151, 96, kids, 2],
    [150, 200, kids, 0],
    [151, 95, kids, 0],
    [400, 400, kids.slice(1), 1],
    [400, 400, kids.slice(2), 0],
  ])('a tile of %i × %i shows nested children: %#', (w, h, children, shown) => {
    expect(nestedChildren({ key: '/a', label: 'a', value: 5, tone: 'dir', children }, { w, h })).toHaveLength(shown);
  });

  it('draws the children of a large tile inside it', () => {
    const parent: TreemapItem = { key: '/a', label: 'a', value: 5, tone: 'dir', children: kids };
    const onSelect = vi.fn();
    const { container } = render(<Treemap items={[parent]} onSelect={onSelect} onOpen={() => {}} />);
    const inner = container.querySelectorAll('.tile-inner');
    expect(inner).toHaveLength(2);
    fireEvent.click(inner[1]);
    expect(onSelect.mock.calls).toEqual([['/a/y']]);
  });

  it('gives the children a parent shows to their own tones in the legend', () => {
    const parent: TreemapItem = { key: '/a', label: 'a', value: 10, tone: 'dir', children: kids.slice(0, 2) };
    expect(legendTotals(drawnItems([parent], [{ w: 400, h: 300 }]))).toEqual([
      { tone: 'dir', total: 5 },
      { tone: 'video', total: 3 },
      { tone: 'doc', total: 2 },
    ]);
  });

  it.each([
    ['with a remainder', 10, [0.3, 0.2]],
    ['without one', 5, [0.6, 0.4]],
  ])('gives each nested child its share of the parent, %s', (_name, value, shares) => {
    const rects = nestedRects(kids.slice(0, 2), value, 200, 100);
    expect(rects.map((r) => Number(((r.w * r.h) / 20000).toFixed(6)))).toEqual(shares);
  });

  it('counts a tile too small to show its children in the colour it is drawn in', () => {
    const folder: TreemapItem = { key: '/v', label: 'Videos', value: 10, tone: 'protege', children: [kids[0]] };
    const drawn = drawnItems([folder], [{ w: 70, h: 50 }]);
    expect(drawn[0].children).toBeUndefined();
    expect(legendTotals(drawn)).toEqual([{ tone: 'protege', total: 10 }]);
  });

  it('draws the one file of a folder inside it, in the file’s colour', () => {
    const folder: TreemapItem = { key: '/v', label: 'Videos', value: 10, tone: 'protege', children: [kids[0]] };
    const { container } = render(<Treemap items={[folder]} onSelect={() => {}} onOpen={() => {}} />);
    const inner = container.querySelectorAll<HTMLElement>('.tile-inner');
    expect(inner).toHaveLength(1);
    expect(inner[0].style.background).toBe('var(--tone-video)');
    expect([...container.querySelectorAll('.treemap-legend span')].map((e) => e.textContent)).toEqual([
      'Système et protégé 7 octets',
      'Vidéos 3 octets',
    ]);
  });
});

describe('modal', () => {
  it('closes on Escape from a text field inside it and on a press on the backdrop only', () => {
    const onClose = vi.fn();
    render(
      <Modal title="Confirmer" onClose={onClose}>
        <input aria-label="mot" />
      </Modal>,
    );
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText('mot'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  // A page with a side entry, an opener and, when open, a dialog of two
  // controls; inside it a second dialog can open.
  function Page({ inner = false }: { inner?: boolean }) {
    const [open, setOpen] = useState(false);
    const [second, setSecond] = useState(false);
    return (
      <div>
        <nav>
          <button type="button">entry</button>
        </nav>
        <button type="button" onClick={() => setOpen(true)}>
          opener
        </button>
        {open && (
          <Modal
            title="First"
            onClose={() => setOpen(false)}
            actions={
              <>
                <button type="button" onClick={() => setOpen(false)}>
                  cancel
                </button>
                <button type="button" onClick={() => setSecond(true)}>
                  more
                </button>
              </>
            }
          >
            <input aria-label="word" />
            {inner && second && (
              <Modal title="Second" onClose={() => setSecond(false)}>
                <button type="button">ok</button>
              </Modal>
            )}
          </Modal>
        )}
      </div>
    );
  }
  it('gives the focus at opening to its first control, not to a scrolled list before it', () => {
    render(
      <Modal title="List" onClose={() => {}} actions={<button type="button">close</button>}>
        <div role="group" aria-label="items" tabIndex={0}>
          a
        </div>
      </Modal>,
    );
    expect(document.activeElement?.textContent).toBe('close');
  });

  const tab = (shift = false) => fireEvent.keyDown(document.activeElement as Element, { key: 'Tab', shiftKey: shift });
  const name = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label') ?? document.activeElement?.textContent;

  it('holds the keyboard: first control focused, Tab wraps inside, the page inert, the focus back to the opener', () => {
    render(<Page />);
    const opener = screen.getByRole('button', { name: 'opener' });
    act(() => opener.focus());
    fireEvent.click(opener);
    expect(name()).toBe('word');
    expect(screen.getByRole('button', { name: 'entry' }).closest('[inert]')).not.toBeNull();
    expect(opener.closest('[inert]')).not.toBeNull();
    expect(screen.getByRole('dialog').closest('[inert]')).toBeNull();
    const seen = [];
    for (let i = 0; i < 4; i += 1) {
      tab();
      seen.push(name());
    }
    expect(seen).toEqual(['cancel', 'more', 'word', 'cancel']);
    tab(true);
    tab(true);
    expect(name()).toBe('more');
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('[inert]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('stacks: the inner dialog holds the keyboard until it closes, and Escape closes only the top one', () => {
    render(<Page inner />);
    fireEvent.click(screen.getByRole('button', { name: 'opener' }));
    const more = screen.getByRole('button', { name: 'more' });
    act(() => more.focus());
    fireEvent.click(more);
    expect(name()).toBe('ok');
    const first = screen.getByRole('dialog', { name: 'First' });
    expect(first.closest('[inert]')).not.toBeNull();
    tab();
    expect(name()).toBe('ok');
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Second' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'First' }).closest('[inert]')).toBeNull();
    expect(name()).toBe('more');
  });
});

// How a path is laid out for the lines to end between names: `|` stands for
// a place a line may end (after a separator, at a space), `[…]` for a name
// kept whole where it fits (a line would otherwise end at its hyphen).
describe('path text', () => {
  it.each([
    ['a path of plain names', '~/Documents/notes.txt', '~/|Documents/|notes.txt'],
    ['a name with hyphens', '~/Documents/export-des-contacts-2024.csv', '~/|Documents/|[export-des-contacts-2024.csv]'],
    ['a folder with a dash and a space', '/h/Rapport – final/a.pdf', '/|h/|Rapport| |[–]| |final/|a.pdf'],
    ['a message naming a hyphenated folder', 'Déjà inclus dans /h/mon-projet.', 'Déjà| |inclus| |dans| |/|h/|[mon-projet.]'],
  ])('%s', (_name, path, laid) => {
    const { container } = render(
      <p>
        <PathText path={path} />
      </p>,
    );
    const p = container.querySelector('p') as HTMLElement;
    const shown = [...p.childNodes]
      .map((n) => (n.nodeName === 'WBR' ? '|' : n instanceof HTMLElement ? `[${n.textContent}]` : /^\s+$/.test(n.textContent ?? '') ? '| |' : n.textContent))
      .join('')
      .replace(/\|\|/g, '|');
    expect(shown).toBe(laid);
    expect(p.textContent).toBe(path);
    expect([...p.querySelectorAll('span')].every((s) => s.className === 'path-name')).toBe(true);
  });
});

describe('risk badge and note', () => {
  it('labels the level, marks cloud items and notes only cautions and cloud items', () => {
    setUiLanguage('en');
    render(
      <>
        <RiskBadge risk={{ level: 'prudence', reason: 'Recent', cloud: true }} />
        <RiskNote risk={{ level: 'prudence', reason: 'Recent', cloud: false }} />
        <RiskNote risk={{ level: 'cache', reason: 'Quiet', cloud: false }} />
      </>,
    );
    const badge = screen.getByTitle('Recent');
    expect(badge.textContent).toBe('Caution · cloud');
    expect(badge.className).toContain('attention');
    expect(screen.queryByText('Quiet')).toBeNull();
    expect(document.querySelectorAll('.risk-note')).toHaveLength(1);
  });
});

describe('splash', () => {
  const setReduced = (reduced: boolean) => {
    window.matchMedia = ((q: string) => ({ matches: reduced && q.includes('reduce') })) as unknown as typeof window.matchMedia;
  };

  it.each([
    [false, 2000, 2200, 3200],
    [true, 0, 600, 1200],
  ])('reduced motion %s: minimum %i ms, out after %i ms, done after %i ms', (reduced, minimum, out, done) => {
    vi.useFakeTimers();
    setReduced(reduced);
    const onOut = vi.fn();
    const onDone = vi.fn();
    const { container, rerender } = render(<SplashScreen ready={false} onOut={onOut} onDone={onDone} />);
    const phase = () => container.querySelector('.splash')?.getAttribute('data-phase');
    act(() => vi.advanceTimersByTime(minimum + 500));
    expect(phase()).toBe('mark');
    expect(container.querySelector('.splash')?.className).toContain('wait');
    rerender(<SplashScreen ready onOut={onOut} onDone={onDone} />);
    expect(phase()).toBe('name');
    act(() => vi.advanceTimersByTime(out - 1));
    expect(onOut).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(phase()).toBe('out');
    expect(onOut).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(done - out - 1));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('calls app_ready two frames after mounting, inside the window', async () => {
    setReduced(false);
    const calls: string[] = [];
    window.__VONTREL_IPC__ = {
      invoke: async (cmd) => {
        calls.push(cmd);
        return null;
      },
      transformCallback: () => 0,
      unregisterCallback: () => {},
    };
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn));
    render(<SplashScreen ready={false} onOut={() => {}} onDone={() => {}} />);
    frames.shift()?.(0);
    expect(calls).toEqual([]);
    frames.shift()?.(0);
    expect(calls).toEqual(['app_ready']);
    vi.restoreAllMocks();
    delete window.__VONTREL_IPC__;
  });
});
