import { createContext, useContext, type ReactNode } from 'react';
import { Activity } from 'lucide-react';
import { tr } from '../foundations/language';

// The shell puts the tab bar of a sectioned screen here; the header shows it.
export const SectionTabsContext = createContext<ReactNode>(null);

interface Props {
  eyebrow?: string;
  title: string;
  subtitle?: ReactNode;
  actions?: ReactNode;
}

export function ScreenHeader({ eyebrow, title, subtitle, actions }: Props) {
  const tabs = useContext(SectionTabsContext);
  return (
    <>
      <div className="heading">
        <div className="heading-row">
          <div className="eyebrow">
            <Activity size={14} aria-hidden="true" />
            {(eyebrow ?? tr('ANALYSE DU STOCKAGE', 'STORAGE SCAN')).toUpperCase()}
          </div>
          <h1 tabIndex={-1}>{title}</h1>
          {subtitle !== undefined && <p>{subtitle}</p>}
        </div>
        {actions && <div className="heading-actions">{actions}</div>}
      </div>
      {tabs}
    </>
  );
}
