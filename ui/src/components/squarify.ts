// Squarified treemap layout: values sorted largest first, one rectangle per
// value in input order, filling a W × H area.
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

function worstRatio(row: number[], side: number): number {
  const s = row.reduce((a, b) => a + b, 0);
  const max = Math.max(...row);
  const min = Math.min(...row);
  return Math.max((side * side * max) / (s * s), (s * s) / (side * side * min));
}

export function squarify(values: number[], W = 1000, H = 420): Rect[] {
  const total = values.reduce((a, b) => a + b, 0);
  if (values.length === 0) return [];
  const areas = values.map((v) => (total > 0 ? (v / total) * W * H : 0));
  const out: Rect[] = [];
  const free = { x: 0, y: 0, w: W, h: H };
  let row: number[] = [];

  const layRow = () => {
    const s = row.reduce((a, b) => a + b, 0);
    if (free.w >= free.h) {
      const colW = free.h > 0 ? s / free.h : 0;
      let y = free.y;
      for (const area of row) {
        const h = colW > 0 ? area / colW : 0;
        out.push({ x: free.x, y, w: colW, h });
        y += h;
      }
      free.x += colW;
      free.w -= colW;
    } else {
      const stripH = free.w > 0 ? s / free.w : 0;
      let x = free.x;
      for (const area of row) {
        const w = stripH > 0 ? area / stripH : 0;
        out.push({ x, y: free.y, w, h: stripH });
        x += w;
      }
      free.y += stripH;
      free.h -= stripH;
    }
    row = [];
  };

  let i = 0;
  while (i < areas.length) {
    const area = areas[i];
    const side = Math.min(free.w, free.h);
    if (row.length === 0 || worstRatio([...row, area], side) <= worstRatio(row, side)) {
      row.push(area);
      i += 1;
    } else {
      layRow();
    }
  }
  if (row.length > 0) layRow();
  return out;
}
