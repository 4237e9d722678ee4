import { describe, expect, it } from 'vitest';
import { squarify, type Rect } from './squarify';

const close = (actual: Rect[], expected: Rect[]) => {
  expect(actual).toHaveLength(expected.length);
  actual.forEach((r, i) => {
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(r[k]).toBeCloseTo(expected[i][k], 9);
  });
};

describe('squarify', () => {
  it('lays the worked example out in columns, then a strip', () => {
    close(squarify([6, 6, 4, 3, 2, 2, 1], 6, 4), [
      { x: 0, y: 0, w: 3, h: 2 },
      { x: 0, y: 2, w: 3, h: 2 },
      { x: 3, y: 0, w: 12 / 7, h: 7 / 3 },
      { x: 33 / 7, y: 0, w: 9 / 7, h: 7 / 3 },
      { x: 3, y: 7 / 3, w: 1.2, h: 5 / 3 },
      { x: 4.2, y: 7 / 3, w: 1.2, h: 5 / 3 },
      { x: 5.4, y: 7 / 3, w: 0.6, h: 5 / 3 },
    ]);
  });

  it.each([
    ['a single value covers the whole area', [5], [{ x: 0, y: 0, w: 1000, h: 420 }]],
    [
      'two equal values sit side by side',
      [7, 7],
      [
        { x: 0, y: 0, w: 500, h: 420 },
        { x: 500, y: 0, w: 500, h: 420 },
      ],
    ],
  ])('%s', (_name, values, expected) => {
    close(squarify(values as number[]), expected as Rect[]);
  });

  it('fills the area exactly, whatever the values', () => {
    const rects = squarify([900, 500, 300, 120, 80, 40, 9, 1]);
    const area = rects.reduce((s, r) => s + r.w * r.h, 0);
    expect(area).toBeCloseTo(1000 * 420, 6);
    expect(rects[0].w * rects[0].h).toBeCloseTo((900 / 1950) * 420000, 6);
  });
});
