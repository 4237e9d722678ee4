import { useId } from 'react';

interface Props {
  size?: number;
  label?: string;
  intro?: boolean;
}

// Eight pixels around the mark's upper right, drifting like dust lifted by a broom.
const PIXELS: Array<[number, number, string]> = [
  [330, 40, '#45d2a7'],
  [380, 80, '#2ac5a4'],
  [300, 95, '#7fe0c2'],
  [410, 140, '#45d2a7'],
  [350, 150, '#2ac5a4'],
  [420, 30, '#9fd8c9'],
  [270, 35, '#2ac5a4'],
  [395, 200, '#7fe0c2'],
];

// The application mark: five shapes and eight pixels.
export function LogoMark({ size = 32, label, intro = false }: Props) {
  const uid = useId().replace(/:/g, '');
  const a = `vm-a-${uid}`;
  const b = `vm-b-${uid}`;
  return (
    <svg
      className={intro ? 'vloader intro' : 'vloader'}
      width={size}
      height={(size * 470) / 460}
      viewBox="0 0 460 470"
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <defs>
        <linearGradient id={a} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#2ac5a4" />
          <stop offset="1" stopColor="#178577" />
        </linearGradient>
        <linearGradient id={b} x1="0" y1="1" x2="1" y2="0">
          <stop offset="0" stopColor="#126e62" />
          <stop offset="1" stopColor="#45d2a7" />
        </linearGradient>
      </defs>
      <g className="vloader-mark">
        <path d="M40 120 L130 120 L230 360 L185 450 Z" fill={`url(#${a})`} />
        <path d="M230 360 L330 120 L420 120 L275 450 L185 450 Z" fill={`url(#${b})`} />
        <path d="M130 120 L185 120 L250 280 L230 360 Z" fill="#0f3a35" opacity="0.55" />
        <circle cx="230" cy="420" r="18" fill="#e7f4f1" opacity="0.9" />
        <rect x="60" y="90" width="340" height="14" rx="7" fill={`url(#${a})`} opacity="0.7" />
      </g>
      {PIXELS.map(([x, y, colour], i) => (
        <rect
          key={i}
          className="vloader-px"
          style={{ ['--i' as string]: i }}
          x={x}
          y={y}
          width="26"
          height="26"
          rx="6"
          fill={colour}
        />
      ))}
    </svg>
  );
}

export function Spinner({ text, size = 40 }: { text: string; size?: number }) {
  return (
    <div className="waiting" role="status">
      <LogoMark size={size} />
      <span>{text}</span>
    </div>
  );
}
