import { RefreshCw, X } from 'lucide-react';
import { tr } from '../foundations/language';
import { Alert, ProgressBar } from '../components/Basics';
import type { Overview } from '../hooks';

// The overview measure's progress, error and warnings.
export function MeasureCard({ overview }: { overview: Overview }) {
  const { report, loading, deep, error, warnings, progress } = overview;
  const done = report?.done ?? 0;
  const total = report && report.total !== 0 ? String(report.total) : '…';
  return (
    <div className="measure-card" data-testid="measure-card">
      {error && <Alert>{error}</Alert>}
      {loading && (
        <ProgressBar
          value={progress}
          label={
            <>
              {tr('Mesure en cours… ', 'Measuring… ')}
              <strong>
                {done} / {total}
              </strong>
              {tr(' éléments', ' items')}
            </>
          }
        />
      )}
      {!loading && deep && (
        <ProgressBar
          value={progress}
          label={
            <>
              {tr('Mesure des projets en arrière-plan… ', 'Measuring projects in the background… ')}
              <strong>
                {done} / {total}
              </strong>
            </>
          }
        />
      )}
      {warnings.map((w) => (
        <Alert key={w} kind="warning">
          {w}
        </Alert>
      ))}
    </div>
  );
}

// Refresh, or cancel while the measure runs.
export function MeasureButton({ overview }: { overview: Overview }) {
  if (overview.loading || overview.deep)
    return (
      <button type="button" className="secondary" onClick={overview.cancel}>
        <X size={15} aria-hidden="true" />
        {tr('Annuler', 'Cancel')}
      </button>
    );
  return (
    <button type="button" className="secondary" onClick={overview.refresh}>
      <RefreshCw size={15} aria-hidden="true" />
      {tr('Actualiser', 'Refresh')}
    </button>
  );
}
