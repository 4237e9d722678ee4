import { Cloud } from 'lucide-react';
import { formatBytes } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { baseName } from '../../foundations/paths';
import { ProgressBar } from '../../components/Basics';
import type { Archive } from '../../hooks';
import { progressValue, type Place } from './archive';
import { CopyReport } from './ArchiveReports';

// The verified copy, its progress and its report.
export function CopySection({ archive, total, chosen, big, busy }: {
  archive: Archive<Entry>;
  total: number;
  chosen: Place | null;
  big: boolean;
  busy: boolean;
}) {
  const items = archive.items;
  return (
    <section className="panel" data-panel="copy">
      <div className="panel-head">
        <div>
          <h2>{tr('3. Copier et vérifier', '3. Copy and verify')}</h2>
          <span className="muted">
            {tr(
              'Chaque fichier est copié, relu puis comparé à l’original par empreinte. Vos originaux restent en place.',
              'Each file is copied, read back and compared with the original by checksum. Your originals stay in place.',
            )}
          </span>
        </div>
      </div>
      {archive.progress ? (
        <ProgressBar
          value={progressValue(archive.progress.doneBytes, archive.progress.totalBytes)}
          onCancel={archive.cancel}
          cancelLabel={tr('Arrêter', 'Stop')}
          label={
            <>
              {tr('Copie', 'Copying')} · <strong>{`${formatBytes(archive.progress.doneBytes)} / ${formatBytes(archive.progress.totalBytes)}`}</strong>
              {archive.progress.current ? ` · ${baseName(archive.progress.current)}` : ''}
            </>
          }
        />
      ) : (
        <div className="button-row">
          <button
            type="button"
            className="primary"
            data-action="archive"
            disabled={items.length === 0 || !chosen || big || busy}
            onClick={() => chosen && archive.start(chosen.path)}
          >
            <Cloud size={15} aria-hidden="true" />
            {tr('Archiver', 'Archive')}
            {items.length > 0 ? ` ${formatBytes(total)}` : ''}
            {chosen ? tr(` vers ${chosen.name}`, ` to ${chosen.name}`) : ''}
          </button>
          {!chosen && <span className="muted">{tr('Choisissez une destination.', 'Choose a destination.')}</span>}
        </div>
      )}
      {archive.report && <CopyReport report={archive.report} />}
    </section>
  );
}
