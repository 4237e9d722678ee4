// What a verified copy reports, item by item.
import { CircleCheck, CircleX, SquareArrowOutUpRight } from 'lucide-react';
import { PathText } from '../../components/Basics';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { useShell, type Archive } from '../../hooks';

const files$ = (n: number) =>
  plural(n, `${formatCount(n)} fichier vérifié`, `${formatCount(n)} fichiers vérifiés`, `${formatCount(n)} file verified`, `${formatCount(n)} files verified`);

function Reveal({ path }: { path: string }) {
  return (
    <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(path)}>
      <SquareArrowOutUpRight size={14} aria-hidden="true" />
    </button>
  );
}

function Figures({ figures }: { figures: Array<[string, string, string?]> }) {
  return (
    <div className="stat-grid archive-figures">
      {figures.map(([label, value, title]) => (
        <div key={label} className="figure">
          <span className="metric-label">{label}</span>
          <strong title={title}>{value}</strong>
        </div>
      ))}
    </div>
  );
}

export function CopyReport({ report }: { report: NonNullable<Archive<Entry>['report']> }) {
  const { home } = useShell();
  const failures = report.items.filter((i) => i.outcome !== 'verified').length;
  return (
    <div className="archive-report" data-report="copy" data-landing tabIndex={-1}>
      <Figures
        figures={[
          [tr('Copies vérifiées', 'Verified copies'), `${report.verified} / ${report.items.length}`],
          [tr('Archivé', 'Archived'), formatBytes(report.bytes)],
          [tr('Échecs', 'Failures'), formatCount(failures)],
          ['Destination', baseName(report.destination), report.destination],
        ]}
      />
      {report.items.map((item) => {
        const ok = item.outcome === 'verified';
        const Icon = ok ? CircleCheck : CircleX;
        return (
          <div key={item.path} className={ok ? 'result-row' : 'result-row refused'} data-path={item.path}>
            <Icon size={16} className={ok ? 'green' : 'red'} aria-hidden="true" />
            <div className="result-path">
              <strong title={item.path}>{baseName(item.path)}</strong>
              <span className="muted">
                {item.archivedTo && '→ '}
                <PathText path={shortenHome(item.archivedTo ?? item.path, home)} />
              </span>
            </div>
            <div className="result-notes">{item.message ?? files$(item.files)}</div>
            <div className="result-size right">{item.archivedTo && <Reveal path={item.archivedTo} />}</div>
          </div>
        );
      })}
    </div>
  );
}
