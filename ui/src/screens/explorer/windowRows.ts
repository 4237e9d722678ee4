// The rows of a long list that are in view: the list renders those (and a
// few around them) between two spacers that keep its whole height, so a
// folder of 20,000 rows costs what a screenful costs.
import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';

export const rowHeight = 36;
// Rows rendered beyond each edge of the view.
const overscan = 8;

export interface RowWindow {
  start: number;
  end: number;
}

// The rows of `count` that a list whose top edge is `top` (from the top of
// the view, negative once scrolled past) shows in a view `height` high.
export function rowsInView(count: number, top: number, height: number, row = rowHeight, extra = overscan): RowWindow {
  if (count === 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, -top) / row);
  const last = Math.ceil(Math.max(0, height - top) / row);
  const start = Math.max(0, Math.min(count, first - extra));
  const end = Math.max(start, Math.min(count, last + extra));
  return { start, end };
}

// The part of the view where the list's rows can be seen: the list's own
// scroller cut by the window (the whole window while the scroller is not
// laid out).
export function viewOf(scroller: HTMLElement | null): { top: number; height: number } {
  const box = scroller?.getBoundingClientRect();
  if (!box || box.height === 0) return { top: 0, height: window.innerHeight };
  const top = Math.max(box.top, 0);
  return { top, height: Math.max(0, Math.min(box.bottom, window.innerHeight) - top) };
}

// Follows the scrolling and the window's size for the rows of `body`, which
// scroll in `scroller`.
export function useRowWindow(
  body: RefObject<HTMLElement>,
  scroller: RefObject<HTMLElement>,
  count: number,
): { window: RowWindow; update: () => void } {
  const [win, setWin] = useState<RowWindow>(() => rowsInView(count, 0, typeof window === 'undefined' ? 800 : window.innerHeight));
  const update = useCallback(() => {
    const el = body.current;
    if (!el) return;
    const view = viewOf(scroller.current);
    const next = rowsInView(count, el.getBoundingClientRect().top - view.top, view.height);
    setWin((w) => (w.start === next.start && w.end === next.end ? w : next));
  }, [body, scroller, count]);
  useLayoutEffect(() => {
    update();
    window.addEventListener('scroll', update, { capture: true, passive: true });
    window.addEventListener('resize', update);
    return () => {
      window.removeEventListener('scroll', update, { capture: true });
      window.removeEventListener('resize', update);
    };
  }, [update]);
  return { window: win, update };
}

// The distance to scroll so that row `index` of a list whose top edge is
// `top` (from the top of the view) is wholly in a view `height` high; 0 when
// it already is.
export function scrollToRow(index: number, top: number, height: number, row = rowHeight): number {
  const y = top + index * row;
  if (y < 0) return y;
  if (y + row > height) return y + row - height;
  return 0;
}
