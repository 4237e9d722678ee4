// The pieces every settings section is made of: the section's panel, a
// one-of-few choice and a switch.
import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import type { SectionId } from './settings';

export function Section({ id, icon: Icon, title, text, children }: { id: SectionId; icon: LucideIcon; title: string; text?: string; children: ReactNode }) {
  return (
    <section className="panel settings-section" id={id} data-section={id}>
      <div className="panel-head">
        <div>
          <h2>
            <Icon size={18} className="green" aria-hidden="true" /> {title}
          </h2>
          {text && <p className="muted small">{text}</p>}
        </div>
      </div>
      {children}
    </section>
  );
}

export function Segmented<T extends string | number>({
  label,
  choices,
  selected,
  disabled,
  onPick,
  extra,
  returnPoint,
}: {
  label: string;
  choices: Array<{ value: T; label: string }>;
  selected: T | null;
  disabled?: boolean;
  onPick: (value: T) => void;
  extra?: string;
  // The name by which a reload the choice makes brings the focus back here.
  returnPoint?: string;
}) {
  return (
    <RadioGroup
      label={label}
      className={extra ? `segmented ${extra}` : 'segmented'}
      options={choices}
      value={selected}
      disabled={disabled}
      onChange={onPick}
      attrs={returnPoint ? { 'data-return-point': returnPoint } : undefined}
    />
  );
}

export function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="toggle setting-toggle">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}
