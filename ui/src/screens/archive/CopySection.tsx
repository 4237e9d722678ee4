import { useState } from 'react';
import { Cloud, FileArchive, HardDrive } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { formatBytes, formatCount } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { baseName } from '../../foundations/paths';
import { ProgressBar } from '../../components/Basics';
import type { Archive, Compression } from '../../hooks';
import { isCloudKind, progressValue, zipName, zipTarget, type Place } from './archive';
import { CopyReport, ZipReport } from './ArchiveReports';

// The copy or the ZIP archive, its progress and its report.
export function CopySection({ archive, compression, paths, total, chosen, big, busy }: {
  archive: Archive<Entry>;
  compression: Compression;
  paths: string[];
  total: number;
  chosen: Place | null;
  big: boolean;
  busy: boolean;
}) {
  const [name, setName] = useState(() => `${tr('Archive Vontrel', 'Vontrel Archive')}.zip`);
  const items = archive.items;
  const zip = compression.zip;
  const target = zipName(name);
  const start = () => {
    if (!chosen) return;
    if (zip) {
      if (target) compression.start(paths, zipTarget(chosen.path, target), isCloudKind(chosen.kind));
    } else {
      archive.start(chosen.path);
    }
  };

  return (
    <section className="panel" data-panel="copy">
      <div className="panel-head">
        <div>
          <h2>{tr('3. Copier et vérifier', '3. Copy and verify')}</h2>
          <span className="muted">
            {zip
              ? tr(
                  'Les éléments sont compressés dans une seule archive ZIP, relue entièrement et comparée à l’original par empreinte avant de recevoir son nom. Vos originaux restent en place.',
                  'The items are packed into one ZIP archive, read back whole and compared with the original by checksum before it gets its name. Your originals stay in place.',
                )
              : tr(
                  'Chaque fichier est copié, relu puis comparé à l’original par empreinte. Vos originaux restent en place.',
                  'Each file is copied, read back and compared with the original by checksum. Your originals stay in place.',
                )}
          </span>
        </div>
      </div>
      <RadioGroup
        label={tr('Façon d’archiver', 'How to archive')}
        className="mode-grid mode-cards"
        optionClass="mode-card"
        options={(
          [
            ['copy', tr('Copie vérifiée', 'Verified copy'), tr('Les fichiers tels quels, dans « Vontrel Archive ».', 'The files as they are, in “Vontrel Archive”.'), HardDrive],
            ['zip', tr('Archive ZIP vérifiée', 'Verified ZIP archive'), tr('Un seul fichier compressé, plus petit.', 'One compressed file, smaller.'), FileArchive],
          ] as const
        ).map(([id, label, text, Icon]) => ({
          value: id,
          attrs: { 'data-mode': id },
          label: (
            <>
              <Icon size={20} aria-hidden="true" />
              <strong>{label}</strong>
              <span className="muted small">{text}</span>
            </>
          ),
        }))}
        value={compression.mode}
        disabled={busy}
        onChange={compression.setMode}
      />
      {zip && <ZipEstimate compression={compression} />}
      {zip && (
        <label className="archive-name">
          {tr('Nom de l’archive', 'Archive name')}
          <input value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
        </label>
      )}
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
      ) : compression.progress ? (
        <ProgressBar
          value={progressValue(compression.progress.doneBytes, compression.progress.totalBytes)}
          onCancel={compression.cancel}
          cancelLabel={tr('Arrêter', 'Stop')}
          label={
            <>
              {compression.progress.phase === 'verify' ? tr('Vérification', 'Verifying') : tr('Compression', 'Compressing')} ·{' '}
              <strong>{`${formatBytes(compression.progress.doneBytes)} / ${formatBytes(compression.progress.totalBytes)}`}</strong>
              {compression.progress.current ? ` · ${baseName(compression.progress.current)}` : ''}
            </>
          }
        />
      ) : (
        <div className="button-row">
          <button
            type="button"
            className="primary"
            data-action="archive"
            disabled={items.length === 0 || !chosen || big || (zip && (!target || compression.estimating))}
            onClick={start}
          >
            {zip ? <FileArchive size={15} aria-hidden="true" /> : <Cloud size={15} aria-hidden="true" />}
            {zip ? tr('Créer l’archive ZIP', 'Create the ZIP archive') : tr('Archiver', 'Archive')}
            {items.length > 0 ? ` ${formatBytes(total)}` : ''}
            {chosen ? tr(` vers ${chosen.name}`, ` to ${chosen.name}`) : ''}
          </button>
          {!chosen && <span className="muted">{tr('Choisissez une destination.', 'Choose a destination.')}</span>}
        </div>
      )}
      {archive.report && <CopyReport report={archive.report} />}
      {compression.report && <ZipReport report={compression.report} />}
    </section>
  );
}

function ZipEstimate({ compression }: { compression: Compression }) {
  const p = compression.estimateProgress;
  const e = compression.estimate;
  if (p) {
    return (
      <p className="muted" data-estimate="running">
        {tr('Estimation du gain…', 'Estimating the saving…')}{' '}
        {p.totalBytes > 0 ? `${formatCount(p.doneBytes)} / ${formatCount(p.totalBytes)}` : ''}
      </p>
    );
  }
  if (!e) return null;
  return (
    <p className="info-line" data-estimate="done">
      <FileArchive size={14} aria-hidden="true" />
      {tr(
        `Archive estimée : ${formatBytes(e.total.compressed)} pour ${formatBytes(e.total.allocated)} sur le disque · gain estimé ${formatBytes(e.saved)}`,
        `Estimated archive: ${formatBytes(e.total.compressed)} for ${formatBytes(e.total.allocated)} on disk · estimated saving ${formatBytes(e.saved)}`,
      )}
    </p>
  );
}
