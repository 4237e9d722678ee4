import type { CSSProperties } from 'react';

// Each paper bit flies out with its own delay and to its own side.
const PAPERS = [
  { cx: 20, cy: 27, r: 1.6, d: '0s', x: '5px' },
  { cx: 18.4, cy: 30.4, r: 1.4, d: '0.22s', x: '8px' },
  { cx: 24, cy: 15, r: 1.1, d: '0.42s', x: '11px' },
];

// A small figure sweeping paper bits into a bin, drawn while the trash is
// being emptied. The motion lives in the style sheet.
export function SweeperFigure({ height = 30 }: { height?: number }) {
  return (
    <svg
      className="sweeper"
      viewBox="0 0 48 34"
      height={height}
      width={(height * 48) / 34}
      aria-hidden="true"
      focusable="false"
    >
      <g className="sweeper-body" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
        <circle cx="10" cy="7" r="3.2" fill="currentColor" stroke="none" />
        <path d="M10 10.5 L10 21" />
        <path d="M10 21 L6.5 31 M10 21 L13.5 31" />
        <path d="M10 13.5 L18 17 M10 14.5 L19 20" />
      </g>
      <g className="sweeper-bin" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round">
        <path fill="var(--sweep-bin)" d="M24 14 L42 14 L39.5 32 L26.5 32 Z" />
        <path d="M30 11.5 L36 11.5" fill="none" strokeLinecap="round" />
        <path d="M30.5 17.5 L31 28.5 M35.5 17.5 L35 28.5" fill="none" strokeLinecap="round" />
      </g>
      {PAPERS.map((p) => (
        <circle key={p.d} className="sweeper-paper" cx={p.cx} cy={p.cy} r={p.r} style={{ '--d': p.d, '--x': p.x } as CSSProperties} />
      ))}
    </svg>
  );
}
