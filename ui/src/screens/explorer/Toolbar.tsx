import type { Ref } from 'react';
import { Search } from 'lucide-react';
import { tr } from '../../foundations/language';
import { shortcuts } from '../../foundations/platform';
import { ageFilters, sizeFilters, type Filters } from './rows';

interface Props {
  filters: Filters;
  onChange: (filters: Filters) => void;
  // The filter field, which the search shortcut focuses.
  fieldRef: Ref<HTMLInputElement>;
  // The count of the rows and their size (`countLine`), null while only the
  // folder's first rows are here.
  count: string | null;
}

interface ChoiceProps {
  label: string;
  options: Array<{ label: string; value: number }>;
  value: number;
  onChange: (value: number) => void;
}

function Choice({ label, options, value, onChange }: ChoiceProps) {
  return (
    <label className="field">
      {label}
      <select value={value} onChange={(e) => onChange(Number(e.target.value))}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The filters over the folder's rows, and how many rows they keep.
export function Toolbar({ filters, onChange, fieldRef, count }: Props) {
  const set = (change: Partial<Filters>) => onChange({ ...filters, ...change });
  return (
    <div className="toolbar">
      <label className="search">
        <Search size={15} aria-hidden="true" />
        <input
          ref={fieldRef}
          value={filters.text}
          placeholder={tr(`Nom ou .extension (${shortcuts.labels.search})`, `Name or .extension (${shortcuts.labels.search})`)}
          onChange={(e) => set({ text: e.target.value })}
        />
      </label>
      <Choice
        label={tr('Taille minimale', 'Minimum size')}
        options={sizeFilters()}
        value={filters.minSize}
        onChange={(minSize) => set({ minSize })}
      />
      <Choice
        label={tr('Ancienneté', 'Age')}
        options={ageFilters()}
        value={filters.minAgeDays}
        onChange={(minAgeDays) => set({ minAgeDays })}
      />
      <label className="toggle">
        <input type="checkbox" checked={filters.showHidden} onChange={(e) => set({ showHidden: e.target.checked })} />
        {tr('Éléments masqués', 'Hidden items')}
      </label>
      <span className="toolbar-info" data-testid="row-count">
        {count ?? '…'}
      </span>
    </div>
  );
}
