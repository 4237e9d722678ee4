import type { ReactNode } from 'react';
import { CircleCheck, CircleSlash, CircleX, type LucideIcon } from 'lucide-react';
import { PathText } from '../components/Basics';
import { tr } from '../foundations/language';
import { baseName, shortenHome } from '../foundations/paths';
import type { Outcome } from '../hooks/useCleanup';
import { useShell } from '../hooks/useShell';

export const cleanupOutcomes: Record<Outcome, { label: () => string; icon: LucideIcon; tone: string }> = {
  done: { label: () => tr('Traité', 'Done'), icon: CircleCheck, tone: 'green' },
  skipped: { label: () => tr('Ignoré', 'Skipped'), icon: CircleSlash, tone: 'amber' },
  failed: { label: () => tr('Échec', 'Failed'), icon: CircleX, tone: 'red' },
};

interface RowProps {
  icon: LucideIcon;
  tone: string;
  path: string;
  notes: ReactNode;
  size?: ReactNode;
  dimmed?: boolean;
  compact?: boolean;
  // Under the name, the whole path as it is (else shortened; none when compact).
  fullPath?: boolean;
}

const empty = (notes: ReactNode) => notes === null || notes === undefined || notes === '' || (Array.isArray(notes) && notes.length === 0);

export function ResultRow({ icon: Icon, tone, path, notes, size, dimmed, compact, fullPath }: RowProps) {
  const { home } = useShell();
  const bare = empty(notes);
  return (
    <div className={`result-row${dimmed ? ' refused' : ''}${compact ? ' compact' : ''}${bare ? ' bare' : ''}`} data-path={path}>
      <Icon size={16} className={tone} aria-hidden="true" />
      <div className="result-path">
        <strong title={path}>{baseName(path)}</strong>
        {fullPath ? (
          <span className="muted">
            <PathText path={path} />
          </span>
        ) : (
          !compact && (
            <span className="muted">
              <PathText path={shortenHome(path, home)} />
            </span>
          )
        )}
      </div>
      <div className="result-notes">{typeof notes === 'string' ? <PathText path={notes} /> : notes}</div>
      {!compact && <div className="result-size right">{size}</div>}
    </div>
  );
}

// A list of result rows that scrolls within its height: a Tab stop of its
// own, so that the keys reach it and scroll it.
export function ResultList({ label, className, testId, children }: { label: string; className?: string; testId?: string; children: ReactNode }) {
  return (
    <div className={className ? `result-list ${className}` : 'result-list'} role="group" aria-label={label} tabIndex={0} data-testid={testId}>
      {children}
    </div>
  );
}

// `warn` marks a figure that needs a look (items refused).
export function Figure({ label, value, warn = false }: { label: string; value: ReactNode; warn?: boolean }) {
  return (
    <div className={warn ? 'figure warn' : 'figure'}>
      <span className="metric-label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
