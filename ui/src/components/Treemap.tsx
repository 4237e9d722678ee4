import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { formatBytes } from '../foundations/format';
import { toneLabels, toneOf, type Entry, type Tone } from '../foundations/items';
import { tr } from '../foundations/language';
import { EmptyState } from './Basics';
import { squarify } from './squarify';

export interface TreemapItem {
  key: string;
  label: string;
  value: number;
  tone: Tone;
  children?: TreemapItem[];
}

export const TONE_COLOURS: Record<Tone, string> = {
  dir: '#1d8a7b',
  file: '#5b7fd6',
  protege: '#8a9a9a',
  cache: '#c98a2e',
  video: '#7a5bd6',
  image: '#cf5d8e',
  audio: '#3f9fd6',
  archive: '#8f6a45',
  app: '#2f6fd6',
  doc: '#3f9a68',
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
const tip = (item: TreemapItem) => `${item.label} — ${formatBytes(item.value)}`;

interface Props {
  items: TreemapItem[];
  onSelect: (key: string) => void;
  onOpen: (key: string) => void;
  selected?: string | null;
  legend?: boolean;
}

export function Treemap({ items, onSelect, onOpen, selected, legend = true }: Props) {
  const top = treemapTopItems(items);
  if (top.length === 0) {
    return <EmptyState>{tr('Aucune taille mesurée dans ce dossier.', 'No sizes measured in this folder.')}</EmptyState>;
  }
  const rects = squarify(top.map((item) => item.value), W, H);
  const drawn = drawnItems(top, rects);
  const onKey = (key: string) => (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter') onOpen(key);
    else if (e.key === ' ') {
      e.preventDefault();
      onSelect(key);
    }
  };
  return (
    <>
      <div className="treemap" role="list">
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
              tabIndex={0}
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
              onDoubleClick={() => onOpen(item.key)}
              onKeyDown={onKey(item.key)}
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
  return (
    <div style={{ position: 'absolute', left: 0, right: 0, top: pct(BAND, parent.h), height: pct(innerH, parent.h) }}>
      {kids.map((kid, i) => {
        const r = rects[i];
        return (
          <button
            type="button"
            key={kid.key}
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
            onDoubleClick={stop(() => onOpen(kid.key))}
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
