import '../screens.css';
import './archive.css';
import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  CircleCheck,
  CircleX,
  Cloud,
  FileArchive,
  FilePlus2,
  FolderPlus,
  HardDrive,
  ListPlus,
  RefreshCw,
  SquareArrowOutUpRight,
  TriangleAlert,
  X,
} from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { Alert, EmptyState, ProgressBar } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { CleanupPanel } from '../../cleanup';
import { messageOf } from '../../hooks/operation';
import type { Archive, Cleanup, Compression } from '../../hooks';
import { chooseFolder, choosePaths } from '../dialogs';
import {
  destinationKindLabels,
  folderPlace,
  isCloudKind,
  progressValue,
  reResolve,
  samePlace,
  shownPlaces,
  tooBig,
  totalOf,
  verifiedOriginals,
  zipName,
  zipOutcomeTone,
  zipTarget,
  type Place,
} from './archive';

interface Props {
  archive: Archive<Entry>;
  compression: Compression;
  selection: { items: Entry[] };
  cleanup: Cleanup;
  home: string;
}

const files$ = (n: number) =>
  plural(n, `${formatCount(n)} fichier vérifié`, `${formatCount(n)} fichiers vérifiés`, `${formatCount(n)} file verified`, `${formatCount(n)} files verified`);

// Gathers items, a destination, then a verified copy or a verified ZIP
// archive of them; the originals whose copy was verified go to the shared
// cleanup panel, through the dry run and its confirmation.
export function ArchiveScreen({ archive, compression, selection, cleanup, home }: Props) {
  const [places, setPlaces] = useState<Place[] | null>(null);
  const [chosen, setChosen] = useState<Place | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [error, setError] = useState('');
  const [name, setName] = useState(() => `${tr('Archive Vontrel', 'Vontrel Archive')}.zip`);

  const items = archive.items;
  const total = totalOf(items);
  const zip = compression.zip;
  const busy = archive.running || compression.running;
  const estimate = compression.estimate;
  const needed = zip && estimate ? estimate.total.compressed : total;
  const big = tooBig(chosen, needed);
  const paths = useMemo(() => items.map((i) => i.path), [items]);

  const load = useCallback(() => {
    if (!insideAppWindow()) return;
    api.archiveDestinations().then(
      (list) => {
        setPlaces(list);
        setChosen((c) => reResolve(c, list));
      },
      (e) => setError(messageOf(e)),
    );
  }, []);
  useEffect(load, [load]);

  // The ZIP's savings follow the list; the shared slot is left alone while a
  // compression runs.
  const { estimateFor } = compression;
  useEffect(() => {
    if (zip && !compression.running) estimateFor(paths);
  }, [zip, paths, compression.running, estimateFor]);

  const addPicked = async (picked: string[]) => {
    if (picked.length === 0) return;
    setMeasuring(true);
    setError('');
    try {
      const rows = await Promise.all(picked.map((p) => api.appEntry(p)));
      archive.add(rows);
    } catch (e) {
      setError(messageOf(e));
    }
    setMeasuring(false);
  };
  const pick = async (directory: boolean) => {
    if (!insideAppWindow()) return;
    const title = directory ? tr('Dossiers à archiver', 'Folders to archive') : tr('Fichiers à archiver', 'Files to archive');
    try {
      await addPicked(await choosePaths(title, directory));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const pickDestination = async () => {
    if (!insideAppWindow()) return;
    try {
      const folder = await chooseFolder(tr('Dossier de destination', 'Destination folder'));
      if (folder) setChosen(folderPlace(folder));
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const target = zipName(name);
  const start = () => {
    if (!chosen) return;
    if (zip) {
      if (target) compression.start(paths, zipTarget(chosen.path, target), isCloudKind(chosen.kind));
    } else {
      archive.start(chosen.path);
    }
  };
  const shownError = error || archive.error || compression.error;
  const originals = verifiedOriginals(archive.report, compression.report);
  const labels = destinationKindLabels();

  return (
    <div className="archive-screen">
      <ScreenHeader
        eyebrow={tr('ARCHIVAGE', 'ARCHIVE')}
        title={tr('Archiver avant de libérer', 'Archive before freeing')}
        subtitle={tr(
          'Copiez vos fichiers volumineux vers pCloud, Google Drive ou un disque externe. Vontrel vérifie chaque copie avant de vous proposer de libérer l’espace.',
          'Copy your large files to pCloud, Google Drive or an external drive. Vontrel checks every copy before offering to free the space.',
        )}
      />
      {shownError && <Alert>{shownError}</Alert>}

      <section className="panel" data-panel="items">
        <div className="panel-head">
          <div>
            <h2>{tr('1. Éléments à archiver', '1. Items to archive')}</h2>
            <span className="muted">
              {items.length > 0
                ? `${formatCount(items.length)} ${plural(items.length, 'élément', 'éléments', 'item', 'items')} · ${formatBytes(total)}`
                : tr('Ajoutez des fichiers ou des dossiers.', 'Add files or folders.')}
            </span>
          </div>
          <div className="button-row tight">
            {selection.items.length > 0 && (
              <button type="button" className="secondary small-btn" disabled={busy} onClick={() => archive.add(selection.items)}>
                <ListPlus size={14} aria-hidden="true" />
                {tr(`Reprendre la sélection (${selection.items.length})`, `Use the selection (${selection.items.length})`)}
              </button>
            )}
            <button type="button" className="secondary small-btn" disabled={busy || measuring} onClick={() => void pick(false)}>
              <FilePlus2 size={14} aria-hidden="true" />
              {tr('Fichiers…', 'Files…')}
            </button>
            <button type="button" className="secondary small-btn" disabled={busy || measuring} onClick={() => void pick(true)}>
              <FolderPlus size={14} aria-hidden="true" />
              {tr('Dossiers…', 'Folders…')}
            </button>
          </div>
        </div>
        <div className="file-table compact-list">
        {items.map((item) => (
          <div key={item.path} className="file-row archive-item" data-path={item.path}>
            <div className="file-name stacked">
              <strong className="ellipsis" title={item.path}>
                {item.name}
              </strong>
              <span className="muted">{shortenHome(item.path, home)}</span>
            </div>
            <span className="right">{formatBytes(item.allocated)}</span>
            <button type="button" className="icon-btn" title={tr('Retirer', 'Remove')} disabled={busy} onClick={() => archive.remove(item.path)}>
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        ))}
        </div>
        {items.length === 0 && (
          <EmptyState>
            {tr(
              'Astuce : depuis Analyse › Fichiers volumineux, ajoutez des éléments à la sélection, puis reprenez-les ici.',
              'Tip: from Analysis › Large files, add items to the selection, then use them here.',
            )}
          </EmptyState>
        )}
        {measuring && <p className="muted">{tr('Mesure des éléments…', 'Measuring items…')}</p>}
      </section>

      <section className="panel" data-panel="destination">
        <div className="panel-head">
          <div>
            <h2>{tr('2. Destination', '2. Destination')}</h2>
            <span className="muted">
              {tr(
                'Dossiers synchronisés de pCloud et Google Drive, disques externes, ou tout autre dossier.',
                'pCloud and Google Drive synced folders, external drives, or any other folder.',
              )}
            </span>
          </div>
          <div className="button-row tight">
            <button type="button" className="icon-btn" title={tr('Actualiser', 'Refresh')} onClick={load}>
              <RefreshCw size={15} aria-hidden="true" />
            </button>
            <button type="button" className="secondary small-btn" onClick={() => void pickDestination()}>
              <FolderPlus size={14} aria-hidden="true" />
              {tr('Autre dossier…', 'Other folder…')}
            </button>
          </div>
        </div>
        <div className="dest-grid">
          {shownPlaces(places, chosen).map((place) => {
            const Icon = isCloudKind(place.kind) ? Cloud : HardDrive;
            const selected = samePlace(place, chosen);
            return (
              <button
                key={`${place.kind}:${place.path}`}
                type="button"
                className={selected ? 'dest-card selected' : 'dest-card'}
                aria-pressed={selected}
                data-destination={place.path}
                disabled={busy}
                onClick={() => setChosen(place)}
              >
                <Icon size={18} aria-hidden="true" />
                <span>
                  <strong>{place.name}</strong>
                  <span className="muted">
                    {labels[place.kind]}
                    {place.availableBytes !== null ? tr(` · ${formatBytes(place.availableBytes)} libres`, ` · ${formatBytes(place.availableBytes)} free`) : ''}
                  </span>
                  <span className="muted" title={place.path}>
                    {shortenHome(place.path, home)}
                  </span>
                </span>
              </button>
            );
          })}
        </div>
        {places !== null && places.length === 0 && (
          <p className="muted">
            {tr(
              'Aucun pCloud Drive, Google Drive ni disque externe détecté : installez l’application du service ou branchez un disque, puis actualisez. Vous pouvez aussi choisir un dossier.',
              'No pCloud Drive, Google Drive or external drive found: install the service’s app or connect a drive, then refresh. You can also choose a folder.',
            )}
          </p>
        )}
        {chosen?.note && (
          <p className="info-line">
            <Cloud size={14} aria-hidden="true" />
            {chosen.note}
          </p>
        )}
        {big && (
          <Alert kind="warning">
            {tr(`Espace insuffisant dans cette destination : ${formatBytes(needed)} nécessaires.`, `Not enough space in this destination: ${formatBytes(needed)} needed.`)}
          </Alert>
        )}
      </section>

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
        {archive.report && <CopyReport report={archive.report} home={home} />}
        {compression.report && <ZipReport report={compression.report} home={home} />}
      </section>

      {originals.length > 0 && (
        <section className="panel" data-panel="free">
          <div className="panel-head">
            <div>
              <h2>{tr('4. Libérer l’espace', '4. Free the space')}</h2>
              <span className="muted">
                {plural(
                  originals.length,
                  `${formatCount(originals.length)} original archivé et vérifié`,
                  `${formatCount(originals.length)} originaux archivés et vérifiés`,
                  `${formatCount(originals.length)} original archived and verified`,
                  `${formatCount(originals.length)} originals archived and verified`,
                )}
                {' · '}
                {formatBytes(originals.reduce((s, o) => s + o.bytes, 0))}
              </span>
            </div>
          </div>
          <CleanupPanel
            items={originals.map(({ path, fingerprint }) => ({ path, fingerprint }))}
            version={(archive.report?.items.length ?? 0) + (compression.report?.items.length ?? 0)}
            cleanup={cleanup}
            home={home}
            hint={tr(
              'Un original modifié depuis sa copie est refusé. Les originaux vont dans la Corbeille : vous pourrez les restaurer.',
              `An original changed since its copy is refused. Originals go to ${platform.theTrash}: you can restore them.`,
            )}
          />
          {cleanup.report && !cleanup.running && (
            <button
              type="button"
              className="text-btn"
              onClick={() => {
                archive.reset();
                compression.reset();
              }}
            >
              {tr('Commencer un nouvel archivage', 'Start a new archive')}
            </button>
          )}
        </section>
      )}
    </div>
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

function CopyReport({ report, home }: { report: NonNullable<Archive<Entry>['report']>; home: string }) {
  const failures = report.items.filter((i) => i.outcome !== 'verified').length;
  return (
    <div className="archive-report" data-report="copy">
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
              <span className="muted">{item.archivedTo ? `→ ${shortenHome(item.archivedTo, home)}` : shortenHome(item.path, home)}</span>
            </div>
            <div className="result-notes">{item.message ?? files$(item.files)}</div>
            <div className="result-size right">{item.archivedTo && <Reveal path={item.archivedTo} />}</div>
          </div>
        );
      })}
    </div>
  );
}

function ZipReport({ report, home }: { report: NonNullable<Compression['report']>; home: string }) {
  const verified = report.items.filter((i) => i.outcome === 'verified').length;
  return (
    <div className="archive-report" data-report="zip">
      {report.cancelled && <Alert kind="warning">{tr('Arrêtée : aucune archive n’a été gardée.', 'Stopped: no archive was kept.')}</Alert>}
      <Figures
        figures={[
          [tr('Éléments vérifiés', 'Verified items'), `${verified} / ${report.items.length}`],
          ['Archive', report.archive ? baseName(report.archive) : '—', report.archive ?? undefined],
          [tr('Taille de l’archive', 'Archive size'), formatBytes(report.archiveBytes)],
          [tr('Libérable', 'Can be freed'), formatBytes(report.saved)],
        ]}
      />
      {report.items.map((item) => {
        const tone = zipOutcomeTone(item.outcome);
        const Icon = item.outcome === 'verified' ? CircleCheck : item.outcome === 'partial' ? TriangleAlert : CircleX;
        return (
          <div key={item.path} className={item.outcome === 'verified' ? 'result-row' : 'result-row refused'} data-path={item.path}>
            <Icon size={16} className={tone} aria-hidden="true" />
            <div className="result-path">
              <strong title={item.path}>{baseName(item.path)}</strong>
              <span className="muted">{shortenHome(item.path, home)}</span>
            </div>
            <div className="result-notes">{item.message ?? files$(item.files)}</div>
            <div className="result-size right">{formatBytes(item.allocated)}</div>
          </div>
        );
      })}
      {report.archive && (
        <p className="info-line">
          <FileArchive size={14} aria-hidden="true" />
          <span title={report.archive}>{shortenHome(report.archive, home)}</span>
          <Reveal path={report.archive} />
        </p>
      )}
    </div>
  );
}
