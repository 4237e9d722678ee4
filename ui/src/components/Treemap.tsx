import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { formatBytes } from '../foundations/format';
import { toneLabels, toneOf, type Entry, type Tone } from '../foundations/items';
import { tr } from '../foundations/language';
import { EmptyState } from './Basics';
import { useMainDoubleClick } from './pointer';
import { squarify } from './squarify';

export interface TreemapItem {
  key: string;
  label: string;
  value: number;
  tone: Tone;
  children?: TreemapItem[];
}

// The colour of each tone: the theme's palette holds them (--tone-*).
export const TONE_COLOURS: Record<Tone, string> = {
  dir: 'var(--tone-dir)',
  file: 'var(--tone-file)',
  protege: 'var(--tone-protege)',
  cache: 'var(--tone-cache)',
  video: 'var(--tone-video)',
  image: 'var(--tone-image)',
  audio: 'var(--tone-audio)',
  archive: 'var(--tone-archive)',
  app: 'var(--tone-app)',
  doc: 'var(--tone-doc)',
};

// The layout's units: the map's box keeps the proportion 1000 : 420 at any
// width, and every rectangle is placed in percentages of it.
const W = 1000;
const H = 420;
const BAND = 22;

// Non-empty items, largest first (stable), at most `limit`.
function largest(items: TreemapItem[], limit: number): TreemapItem[] {
  return items
    .filter((item) => item.value > 0)
    .map((item, i) => ({ item, i }))
    .sort((a, b) => b.item.value - a.item.value || a.i - b.i)
    .slice(0, limit)
    .map(({ item }) => item);
}

export const treemapTopItems = (items: TreemapItem[]): TreemapItem[] => largest(items, 80);

// The children a tile shows nested: those with a size, in a tile wider than
// 150 and higher than 95 units; otherwise none. A folder of one file shows
// that file as soon as the tile has room for its name band and the file's
// label, so that no folder is drawn as an empty block of its own colour.
export function nestedChildren(item: TreemapItem, rect: { w: number; h: number }): TreemapItem[] {
  const kids = largest(item.children ?? [], 30);
  if (kids.length === 1) return rect.w > 80 && rect.h > BAND + 34 ? kids : [];
  return kids.length >= 2 && rect.w > 150 && rect.h > 95 ? kids : [];
}

// The tiles as drawn: each top item with the children it shows nested, and
// none when it shows none, so that the legend counts the colours on screen.
export function drawnItems(top: TreemapItem[], rects: Array<{ w: number; h: number }>): TreemapItem[] {
  return top.map((item, i) => {
    const kids = nestedChildren(item, rects[i]);
    const { children: _all, ...own } = item;
    return kids.length > 0 ? { ...own, children: kids } : own;
  });
}

const pct = (part: number, whole: number) => `${(part / whole) * 100}%`;

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The tile an arrow key leads to from tile `from`, or null when none lies
// that way: among the tiles wholly on that side, those beside the tile
// (sharing part of its span across the move) come first, then the nearest
// along the move, then the one whose centre is best in line.
export function tileInDirection(rects: Rect[], from: number, key: string): number | null {
  const r = rects[from];
  if (!r) return null;
  const horizontal = key === 'ArrowLeft' || key === 'ArrowRight';
  if (!horizontal && key !== 'ArrowUp' && key !== 'ArrowDown') return null;
  const forward = key === 'ArrowRight' || key === 'ArrowDown';
  const eps = 1e-6;
  let best: number | null = null;
  let bestScore: [number, number, number] = [Infinity, Infinity, Infinity];
  rects.forEach((o, i) => {
    if (i === from) return;
    const [start, size, oStart, oSize] = horizontal ? [r.x, r.w, o.x, o.w] : [r.y, r.h, o.y, o.h];
    const [across, acrossSize, oAcross, oAcrossSize] = horizontal ? [r.y, r.h, o.y, o.h] : [r.x, r.w, o.x, o.w];
    const along = forward ? oStart - (start + size) : start - (oStart + oSize);
    if (along < -eps) return;
    const gap = Math.max(0, Math.max(across, oAcross) - Math.min(across + acrossSize, oAcross + oAcrossSize));
    const offset = Math.abs(across + acrossSize / 2 - (oAcross + oAcrossSize / 2));
    const score: [number, number, number] = [gap > eps ? 1 : 0, Math.max(0, along), offset];
    const better =
      score[0] < bestScore[0] ||
      (score[0] === bestScore[0] && (score[1] < bestScore[1] - eps || (Math.abs(score[1] - bestScore[1]) <= eps && score[2] < bestScore[2])));
    if (better) {
      best = i;
      bestScore = score;
    }
  });
  return best;
}

// The key a map's keys move among: the tile that had the focus last, else
// the selected one, else the first.
export function mapTabStop(keys: string[], current: string | null, selected: string | null | undefined): string | undefined {
  if (current !== null && keys.includes(current)) return current;
  if (selected && keys.includes(selected)) return selected;
  return keys[0];
}
const tip = (item: TreemapItem) => `${item.label} — ${formatBytes(item.value)}`;

interface Props {
  items: TreemapItem[];
  onSelect: (key: string) => void;
  onOpen: (key: string) => void;
  selected?: string | null;
  legend?: boolean;
}

// The map is one Tab stop: the arrow keys move the focus among its tiles
// (Home and End to the first and the last), Enter opens the focused tile and
// Space selects it. The nested tiles answer the pointer only.
export function Treemap({ items, onSelect, onOpen, selected, legend = true }: Props) {
  const [current, setCurrent] = useState<string | null>(null);
  const press = useMainDoubleClick();
  const list = useRef<HTMLDivElement | null>(null);
  // The map held the focus and its tile went (another folder is shown): the
  // focus stays in the map, on its Tab stop.
  const held = useRef(false);
  useLayoutEffect(() => {
    if (!held.current || !list.current || (document.activeElement !== document.body && document.activeElement !== null)) return;
    list.current.querySelector<HTMLElement>('.tile[tabindex="0"]')?.focus({ preventScroll: true });
  });
  const top = treemapTopItems(items);
  if (top.length === 0) {
    return <EmptyState>{tr('Aucune taille mesurée dans ce dossier.', 'No sizes measured in this folder.')}</EmptyState>;
  }
  const rects = squarify(top.map((item) => item.value), W, H);
  const drawn = drawnItems(top, rects);
  const stop = mapTabStop(
    drawn.map((item) => item.key),
    current,
    selected,
  );
  const onKey = (key: string, at: number) => (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
    const next =
      e.key === 'Home' ? 0 : e.key === 'End' ? drawn.length - 1 : tileInDirection(rects, at, e.key);
    if (e.key === 'Enter') onOpen(key);
    else if (e.key === ' ') onSelect(key);
    else if (next === null && !e.key.startsWith('Arrow')) return;
    // The keys are the map's, not the screen's.
    e.preventDefault();
    e.stopPropagation();
    if (next === null || next === at) return;
    setCurrent(drawn[next].key);
    (e.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.focus();
  };
  return (
    <>
      <div
        className="treemap"
        role="list"
        aria-label={tr('Carte des tailles', 'Size map')}
        ref={list}
        onFocus={() => (held.current = true)}
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) held.current = false;
        }}
      >
        {drawn.map((item, i) => {
          const r = rects[i];
          const kids = item.children ?? [];
          const nested = kids.length > 0;
          const showLabel = r.w > 70 && r.h > 34;
          const label = (
            <span className="tile-label">
              <span className="tile-name">{item.label}</span>
              <small>{formatBytes(item.value)}</small>
            </span>
          );
          return (
            <div
              key={item.key}
              role="listitem"
              tabIndex={item.key === stop ? 0 : -1}
              title={tip(item)}
              className={['tile', nested ? 'parent' : '', selected === item.key ? 'selected' : ''].filter(Boolean).join(' ')}
              style={{
                left: pct(r.x, W),
                top: pct(r.y, H),
                width: pct(r.w, W),
                height: pct(r.h, H),
                background: TONE_COLOURS[item.tone],
                ['--h' as string]: r.h,
              }}
              onClick={() => onSelect(item.key)}
              onMouseDown={press.down}
              onDoubleClick={(e) => {
                if (press.isMain(e)) onOpen(item.key);
              }}
              onFocus={() => setCurrent(item.key)}
              onKeyDown={onKey(item.key, i)}
            >
              {nested ? (
                <>
                  <div className="tile-band">{r.w > 70 && label}</div>
                  <NestedTiles parent={r} value={item.value} kids={kids} selected={selected} onSelect={onSelect} onOpen={onOpen} />
                </>
              ) : (
                showLabel && label
              )}
            </div>
          );
        })}
      </div>
      {legend && <TreemapLegend items={drawn} />}
    </>
  );
}

interface NestedProps {
  parent: { w: number; h: number };
  // The parent's own size: what its shown children leave of it keeps the
  // parent's colour, so that every colour covers its share of the map.
  value: number;
  kids: TreemapItem[];
  selected?: string | null;
  onSelect: (key: string) => void;
  onOpen: (key: string) => void;
}

// The areas of the shown children inside their parent, in the children's
// order, with the parent's remainder (when it has one) laid out among them.
export function nestedRects(kids: TreemapItem[], value: number, w: number, h: number) {
  const rest = value - kids.reduce((sum, k) => sum + k.value, 0);
  const parts = kids.map((k, i) => ({ v: k.value, i }));
  if (rest > 0) parts.push({ v: rest, i: -1 });
  parts.sort((a, b) => b.v - a.v || (a.i === -1 ? 1 : b.i === -1 ? -1 : a.i - b.i));
  const laid = squarify(parts.map((p) => p.v), w, h);
  const rects = new Array<(typeof laid)[number]>(kids.length);
  parts.forEach((p, j) => {
    if (p.i >= 0) rects[p.i] = laid[j];
  });
  return rects;
}

function NestedTiles({ parent, value, kids, selected, onSelect, onOpen }: NestedProps) {
  const innerH = parent.h - BAND;
  const rects = nestedRects(kids, value, parent.w, innerH);
  const stop = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  const press = useMainDoubleClick();
  return (
    <div style={{ position: 'absolute', left: 0, right: 0, top: pct(BAND, parent.h), height: pct(innerH, parent.h) }}>
      {kids.map((kid, i) => {
        const r = rects[i];
        return (
          <button
            type="button"
            key={kid.key}
            tabIndex={-1}
            title={tip(kid)}
            className={selected === kid.key ? 'tile-inner selected' : 'tile-inner'}
            style={{
              left: pct(r.x, parent.w),
              top: pct(r.y, innerH),
              width: pct(r.w, parent.w),
              height: pct(r.h, innerH),
              background: TONE_COLOURS[kid.tone],
            }}
            onClick={stop(() => onSelect(kid.key))}
            onMouseDown={press.down}
            onDoubleClick={(e) => {
              e.stopPropagation();
              if (press.isMain(e)) onOpen(kid.key);
            }}
          >
            {r.w > 80 && r.h > 30 && (
              <span className="tile-label">
                <span className="tile-name">{kid.label}</span>
                <small>{formatBytes(kid.value)}</small>
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

// Per-tone totals of the tiles as drawn; a parent gives the children it shows
// to their own tones and keeps only its remainder.
export function legendTotals(top: TreemapItem[]): Array<{ tone: Tone; total: number }> {
  const totals = new Map<Tone, number>();
  const add = (tone: Tone, v: number) => totals.set(tone, (totals.get(tone) ?? 0) + v);
  for (const item of top) {
    const kids = item.children ?? [];
    if (kids.length > 0) {
      let sum = 0;
      for (const kid of kids) {
        add(kid.tone, kid.value);
        sum += kid.value;
      }
      if (item.value - sum > 0) add(item.tone, item.value - sum);
    } else {
      add(item.tone, item.value);
    }
  }
  const all = [...totals.values()].reduce((a, b) => a + b, 0);
  return [...totals.entries()]
    .filter(([, total]) => total > 0 && total >= all * 0.005)
    .sort((a, b) => b[1] - a[1])
    .map(([tone, total]) => ({ tone, total }));
}

// `items`: the tiles as drawn (`drawnItems`).
export function TreemapLegend({ items }: { items: TreemapItem[] }) {
  return (
    <div className="treemap-legend">
      {legendTotals(items).map(({ tone, total }) => (
        <span key={tone}>
          <i className="swatch" style={{ background: TONE_COLOURS[tone] }} />
          {toneLabels[tone]()} <strong>{formatBytes(total)}</strong>
        </span>
      ))}
    </div>
  );
}

export function toTreemapItems(entries: Entry[], children: Map<string, Entry[]>): TreemapItem[] {
  const one = (e: Entry): TreemapItem => ({ key: e.path, label: e.name, value: e.allocated ?? 0, tone: toneOf(e) });
  return entries.map((e) => {
    const kids = children.get(e.path);
    return kids ? { ...one(e), children: kids.map(one) } : one(e);
  });
}

// The folders worth a second level: at least 4 % of the listing, largest first.
export function childFolders(entries: Entry[], measured: boolean, limit: number): string[] {
  if (!measured) return [];
  const sum = entries.reduce((a, e) => a + (e.allocated ?? 0), 0);
  return entries
    .filter((e) => e.kind === 'dir' && (e.allocated ?? 0) >= sum * 0.04)
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (b.e.allocated ?? 0) - (a.e.allocated ?? 0) || a.i - b.i)
    .slice(0, limit)
    .map(({ e }) => e.path);
}

export function useTreemapChildren(entries: Entry[], measured: boolean, limit = 8): Map<string, Entry[]> {
  const [map, setMap] = useState<Map<string, Entry[]>>(() => new Map());
  const paths = childFolders(entries, measured, limit);
  const key = paths.join('\n');
  const current = useRef(key);
  current.current = key;
  useEffect(() => {
    if (paths.length === 0 || !insideAppWindow()) {
      setMap(new Map());
      return;
    }
    let shown = true;
    Promise.all(
      paths.map((path) =>
        api.listDirectory(path).then(
          (listing) => listing.entries.filter((e) => (e.allocated ?? 0) > 0),
          (): Entry[] => [],
        ),
      ),
    ).then((lists) => {
      if (!shown || current.current !== key) return;
      setMap(new Map(paths.map((path, i) => [path, lists[i]])));
    });
    return () => {
      shown = false;
    };
    // The folder set is the key: the reads run again only when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return map;
}
