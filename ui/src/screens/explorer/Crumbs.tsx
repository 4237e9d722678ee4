import { ArrowUp, ChevronRight } from 'lucide-react';
import { tr } from '../../foundations/language';
import { platform, shortcuts } from '../../foundations/platform';
import { crumbTrail } from './place';

interface Props {
  path: string;
  // The parent button is disabled at the file-system root.
  canGoUp: boolean;
  onUp: () => void;
  onCrumb: (path: string) => void;
}

export function Crumbs({ path, canGoUp, onUp, onCrumb }: Props) {
  return (
    <div className="crumbs">
      <button
        type="button"
        className="icon-btn"
        disabled={!canGoUp}
        title={tr(`Dossier parent (${shortcuts.labels.up})`, `Parent folder (${shortcuts.labels.up})`)}
        onClick={onUp}
      >
        <ArrowUp size={16} aria-hidden="true" />
      </button>
      {crumbTrail(path, platform.rootLabel).flatMap((c) => [
        ...(c.chevron ? [<ChevronRight key={`>${c.path}`} size={14} aria-hidden="true" />] : []),
        <button key={c.path} type="button" className="crumb" title={c.path} onClick={() => onCrumb(c.path)}>
          {c.label}
        </button>,
      ])}
    </div>
  );
}
