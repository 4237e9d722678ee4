import { formatBytes } from '../foundations/format';
import { tr } from '../foundations/language';

export interface PieItem {
  label: string;
  value: number;
}

export const PIE_COLOURS = ['#178577', '#5b7fd6', '#d98c2b', '#9a5bc4', '#2aa4c5', '#c4566b', '#6f9a3a', '#8a8f99'];

// The first seven items, then one "Other" slice for the rest when it weighs anything.
export function pieSlices(items: PieItem[]): PieItem[] {
  const slices = items.slice(0, 7);
  const rest = items.slice(7).reduce((sum, item) => sum + item.value, 0);
  if (rest > 0) slices.push({ label: tr('Autres', 'Other'), value: rest });
  return slices;
}

const RADIUS = 60;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function PieChart({ items, size = 170 }: { items: PieItem[]; size?: number }) {
  const slices = pieSlices(items);
  const sum = slices.reduce((a, s) => a + s.value, 0);
  const total = sum === 0 ? 1 : sum;
  let offset = 0;
  return (
    <div className="donut">
      <svg width={size} height={size} viewBox="0 0 160 160" role="img" aria-label={tr('Répartition', 'Breakdown')}>
        <circle cx="80" cy="80" r={RADIUS} fill="none" stroke="#e8eeed" strokeWidth="22" />
        {slices.map((slice, i) => {
          const length = (CIRCUMFERENCE * slice.value) / total;
          const arc = (
            <circle
              key={slice.label}
              cx="80"
              cy="80"
              r={RADIUS}
              fill="none"
              stroke={PIE_COLOURS[i % PIE_COLOURS.length]}
              strokeWidth="22"
              strokeDasharray={`${length} ${CIRCUMFERENCE - length}`}
              strokeDashoffset={-offset}
              transform="rotate(-90 80 80)"
              data-length={length}
            >
              <title>{tr(`${slice.label} : ${formatBytes(slice.value)}`, `${slice.label}: ${formatBytes(slice.value)}`)}</title>
            </circle>
          );
          offset += length;
          return arc;
        })}
      </svg>
      <div className="donut-legend">
        {slices.map((slice, i) => (
          <div key={slice.label}>
            <i style={{ background: PIE_COLOURS[i % PIE_COLOURS.length] }} />
            <span>{slice.label}</span>
            <strong>{formatBytes(slice.value)}</strong>
            <span className="share">
              {Math.round((100 * slice.value) / total)}
              {tr(' %', '%')}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}
