import { useEffect, useId, useRef, useState } from 'react';
import { Clock } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { formatBytes } from '../../foundations/format';
import { localeTag, tr } from '../../foundations/language';
import type { DiskSample } from '../../foundations/records';
import { GIB, chartModel, dayLines, daysAgo, monotonePath } from './dashboard';

const LEFT = 64;
const TOP = 14;
const RING = 54;
const PERIODS = [7, 30, 90] as const;

const locale = localeTag;
const shortDate = (unix: number) =>
  new Intl.DateTimeFormat(locale(), { day: 'numeric', month: 'short' }).format(new Date(unix * 1000));
const longDate = (unix: number) =>
  new Intl.DateTimeFormat(locale(), { day: 'numeric', month: 'long' }).format(new Date(unix * 1000));
const clock = (unix: number) =>
  new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(unix * 1000));

function lastReading(unix: number, now: number): string {
  const d = daysAgo(unix, now);
  const time = clock(unix);
  if (d === 0) return tr(`aujourd’hui à ${time}`, `today at ${time}`);
  if (d === 1) return tr(`hier à ${time}`, `yesterday at ${time}`);
  return tr(`le ${longDate(unix)} à ${time}`, `on ${longDate(unix)} at ${time}`);
}

// The used space of the system volume over the last days.
export function DiskHistoryChart({ samples }: { samples: DiskSample[] }) {
  const [period, setPeriod] = useState<number>(30);
  const [hover, setHover] = useState<number | null>(null);
  const [size, setSize] = useState({ w: 640, h: 260 });
  const plot = useRef<HTMLDivElement | null>(null);
  const gradient = useId();
  const now = Date.now() / 1000;
  const model = chartModel(samples, period, now);
  const plotted = model !== null;

  useEffect(() => {
    const el = plot.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize({ w: Math.max(260, r.width), h: r.height || 260 });
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [plotted]);

  const head = (
    <div className="trend-head">
      <h2>{tr('Évolution du stockage', 'Storage over time')}</h2>
    </div>
  );
  if (!model)
    return (
      <section className="trend" data-testid="disk-history">
        {head}
        <p className="trend-empty">
          {tr(
            'La courbe apparaîtra après quelques relevés (un par heure au plus, et après chaque nettoyage).',
            'The chart appears after a few readings (at most one per hour, plus one after each cleanup).',
          )}
        </p>
      </section>
    );

  const { w, h } = size;
  const x = (t: number) => LEFT + (w - 80) * Math.min(1, Math.max(0, (t - model.x0) / (model.x1 - model.x0)));
  const y = (v: number) => TOP + (h - 48) * (1 - (v - model.low) / Math.max(1, model.high - model.low));
  const points = model.shown.map((s) => [x(s.dateUnix), y(s.used)] as [number, number]);
  const line = monotonePath(points);
  const bottom = h - 34;
  const grid: number[] = [];
  for (let v = model.low; v <= model.high + 1; v += model.step) grid.push(v);
  const days = dayLines(model.x0, model.x1, w);
  const circumference = 2 * Math.PI * RING;
  const big = Math.abs(model.delta) >= GIB / 10;
  const sign = model.delta <= 0 ? '−' : '+';
  const since = model.thisWeek ? tr('cette semaine', 'this week') : tr(`depuis le ${shortDate(model.reference.dateUnix)}`, `since ${shortDate(model.reference.dateUnix)}`);
  const hovered = hover === null ? null : model.shown[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const px = e.clientX - box.left;
    let best = 0;
    points.forEach(([pxi], i) => {
      if (Math.abs(pxi - px) < Math.abs(points[best][0] - px)) best = i;
    });
    setHover(best);
  };

  return (
    <section className="trend" data-testid="disk-history">
      {head}
      <div className="trend-body">
        <div className="trend-ring">
          <div className="ring-wrap">
            <svg viewBox="0 0 140 140" width="160" height="160" role="img" aria-label={tr(`${model.percent} % de l’espace utilisé`, `${model.percent}% of space used`)}>
              <defs>
                <linearGradient id={`${gradient}-ring`} x1="0" y1="0" x2="1" y2="1">
                  <stop offset="0" stopColor="#4be08f" />
                  <stop offset="1" stopColor="#2ac5a4" />
                </linearGradient>
              </defs>
              <circle cx="70" cy="70" r={RING} className="ring-track" />
              <circle
                cx="70"
                cy="70"
                r={RING}
                className="ring-value"
                stroke={`url(#${gradient}-ring)`}
                strokeDasharray={`${(circumference * model.percent) / 100} ${circumference}`}
                transform="rotate(-90 70 70)"
              />
            </svg>
            <div className="ring-pct" aria-hidden="true">
              {model.percent}
              <small>%</small>
            </div>
          </div>
          <div className="ring-used">
            <strong>{formatBytes(model.last.used)}</strong> {tr('utilisés', 'used')}
          </div>
          <div className="ring-total">{tr(`sur ${formatBytes(model.last.total)}`, `of ${formatBytes(model.last.total)}`)}</div>
          <div className={`trend-delta ${big ? (model.delta <= 0 ? 'down' : 'up') : 'flat'}`} data-testid="history-change">
            {big ? `${sign} ${formatBytes(Math.abs(model.delta))} ${since}` : tr('Stable cette semaine', 'Stable this week')}
          </div>
        </div>
        <div className="trend-chart">
          <RadioGroup
            label={tr('Période', 'Period')}
            className="segmented trend-periods"
            options={PERIODS.map((n) => ({ value: n, label: tr(`${n} jours`, `${n} days`) }))}
            value={period}
            onChange={(n) => {
              setPeriod(n);
              setHover(null);
            }}
          />
          <div className="trend-plot" ref={plot}>
            <svg
              width={w}
              height={h}
              role="img"
              aria-label={tr('Espace utilisé au fil du temps', 'Used space over time')}
              onMouseMove={onMove}
              onMouseLeave={() => setHover(null)}
              data-testid="history-plot"
              data-points={points.length}
            >
              <defs>
                <linearGradient id={`${gradient}-area`} x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0" stopColor="#2ac5a4" stopOpacity="0.32" />
                  <stop offset="1" stopColor="#2ac5a4" stopOpacity="0" />
                </linearGradient>
              </defs>
              <g className="grid">
                {grid.map((v) => (
                  <line key={v} x1={LEFT} x2={w - 16} y1={y(v)} y2={y(v)} />
                ))}
                {days.map((t) => (
                  <line key={t} x1={x(t)} x2={x(t)} y1={TOP} y2={bottom} />
                ))}
              </g>
              <g className="axis">
                {grid.map((v) => (
                  <text key={v} x={LEFT - 10} y={y(v) + 4} textAnchor="end">
                    {`${new Intl.NumberFormat(locale(), { maximumFractionDigits: 0 }).format(v / GIB)} ${tr('Gio', 'GiB')}`}
                  </text>
                ))}
                {days.map((t) => (
                  <text key={t} x={x(t)} y={bottom + 18} textAnchor="middle">
                    {shortDate(t)}
                  </text>
                ))}
              </g>
              {points.length >= 2 && (
                <path d={`${line} L${points[points.length - 1][0].toFixed(1)},${bottom} L${points[0][0].toFixed(1)},${bottom} Z`} fill={`url(#${gradient}-area)`} />
              )}
              <path d={line} className="trend-line" data-testid="history-line" />
              <line x1={LEFT} x2={LEFT} y1={TOP} y2={bottom} className="axis-line" />
              <line x1={LEFT} x2={w - 16} y1={bottom} y2={bottom} className="axis-line" />
              {hovered && hover !== null && (
                <g>
                  <line x1={points[hover][0]} x2={points[hover][0]} y1={TOP} y2={bottom} className="hover-line" />
                  <circle cx={points[hover][0]} cy={points[hover][1]} r="7" className="hover-dot" />
                </g>
              )}
            </svg>
            {hovered && hover !== null && (
              <div className="trend-tip" style={{ left: Math.min(w - 90, Math.max(90, points[hover][0])), top: points[hover][1] }}>
                {shortDate(hovered.dateUnix)} · <strong>{formatBytes(hovered.used)}</strong>
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="trend-foot">
        <Clock size={14} aria-hidden="true" />
        {tr('Dernière mesure', 'Last reading')} {lastReading(model.last.dateUnix, now)}
      </div>
    </section>
  );
}
