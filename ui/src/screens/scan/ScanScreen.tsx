import '../screens.css';
import { useEffect, useMemo, useState } from 'react';
import {
  Cloud,
  CodeXml,
  Folder,
  FolderOpen,
  FolderSearch,
  HardDrive,
  House,
  Library,
  Usb,
  type LucideIcon,
} from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCount, formatCountOf, formatDateTime } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { localeTag, plural, tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { Location } from '../../foundations/records';
import { Alert, EmptyState, ProgressBar, SizeBar } from '../../components/Basics';
import { PieChart } from '../../components/PieChart';
import { ScreenHeader } from '../../components/ScreenHeader';
import { chooseFolder, latestOnly } from '../dialogs';
import { useShell, type TreeScan } from '../../hooks';

export const locationIcons: Record<string, LucideIcon> = {
  personal: Folder,
  library: Library,
  projects: CodeXml,
  cloud: Cloud,
  home: House,
  disk: HardDrive,
  volume: Usb,
};

// The heaviest measured folders of a listing, at most ten.
export function heaviestFolders(entries: Entry[]): Entry[] {
  return entries
    .filter((e) => e.kind === 'dir' && e.allocated !== null && e.allocated !== 0)
    .sort((a, b) => (b.allocated ?? 0) - (a.allocated ?? 0))
    .slice(0, 10);
}

export const durationSeconds = (ms: number): string =>
  new Intl.NumberFormat(localeTag(), { maximumFractionDigits: 1 }).format(ms / 1000);

interface Props {
  tree: TreeScan;
  explore: (path: string) => void;
}

export function ScanScreen({ tree, explore }: Props) {
  const { home } = useShell();
  const [locations, setLocations] = useState<Location[]>([]);
  const [topEntries, setTopEntries] = useState<Entry[]>([]);
  const [listError, setListError] = useState('');
  const fresh = useMemo(latestOnly, []);
  const summary = tree.summary;

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.listLocations().then(
      (list) => alive && setLocations(list),
      (e) => alive && setListError(String(e)),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!summary || !insideAppWindow()) return;
    const current = fresh();
    api.listDirectory(summary.root).then(
      (listing) => current() && setTopEntries(heaviestFolders(listing.entries)),
      () => current() && setTopEntries([]),
    );
  }, [summary, tree.version, fresh]);

  const pick = () => {
    chooseFolder(tr('Choisir un dossier à analyser', 'Choose a folder to scan')).then(
      (path) => path && tree.start(path),
      () => {},
    );
  };
  const error = listError || tree.error;
  const stats = summary?.stats;

  return (
    <div className="scan-screen">
      <ScreenHeader
        title={tr('Analyse du stockage', 'Storage scan')}
        subtitle={tr(
          'Mesurez précisément un dossier, un disque ou un volume externe, sans rien modifier.',
          'Measure a folder, a disk or an external volume precisely, without changing anything.',
        )}
        actions={
          <button type="button" className="secondary" disabled={tree.scanning} onClick={pick}>
            <FolderOpen size={16} aria-hidden="true" />
            {tr('Choisir un dossier…', 'Choose a folder…')}
          </button>
        }
      />
      {error && <Alert>{error}</Alert>}
      {!tree.scanning && tree.saveError && <Alert kind="warning">{tree.saveError}</Alert>}
      {tree.scanning && tree.progress && (
        <ProgressBar
          value={null}
          cancelLabel={tr('Arrêter l’analyse', 'Stop the scan')}
          onCancel={tree.cancel}
          label={
            <>
              {tr('Analyse de', 'Scanning')} <strong>{tree.root ? shortenHome(tree.root, home) : ''}</strong>
              {` · ${formatCountOf(tree.progress.files, 'fichier', 'fichiers', 'file', 'files')} · ${formatBytes(tree.progress.allocated)}`}
              <div className="progress-current small">{shortenHome(tree.progress.current, home)}</div>
            </>
          }
        />
      )}
      {tree.scanning && tree.stalled && (
        <Alert kind="warning">
          {tr(
            'L’analyse ne progresse plus depuis quelques secondes. Le système attend peut-être votre réponse à une demande d’accès, ou un disque lent répond mal : vérifiez les fenêtres ouvertes, éventuellement derrière Vontrel.',
            'The scan has not progressed for a few seconds. The system may be waiting for you to answer an access request, or a slow disk is struggling: check open windows, possibly behind Vontrel.',
          )}
        </Alert>
      )}
      <section className="panel">
        <div className="panel-head">
          <h2>{tr('Emplacements', 'Locations')}</h2>
          <span className="muted small">
            {platform.mac
              ? tr(
                  'macOS peut vous demander d’autoriser l’accès aux dossiers personnels lors de la première analyse.',
                  'macOS may ask you to allow access to personal folders during the first scan.',
                )
              : tr('Seuls les dossiers auxquels vous avez accès sont analysés.', 'Only folders you can access are scanned.')}
          </span>
        </div>
        <div className="location-grid">
          {locations.map((loc) => {
            const Icon = locationIcons[loc.kind];
            return (
              <button
                key={loc.key}
                type="button"
                className="location"
                title={loc.path}
                data-path={loc.path}
                disabled={!loc.exists || tree.scanning}
                onClick={() => tree.start(loc.path)}
              >
                {Icon && <Icon size={19} aria-hidden="true" />}
                <span className="location-text">
                  <strong>{loc.name}</strong>
                  <span className="muted small">{loc.exists ? shortenHome(loc.path, home) : tr('Absent', 'Missing')}</span>
                  {loc.disk && (
                    <span className="muted small">
                      {tr(
                        `${formatBytes(loc.disk.availableBytes)} libres sur ${formatBytes(loc.disk.totalBytes)}`,
                        `${formatBytes(loc.disk.availableBytes)} free of ${formatBytes(loc.disk.totalBytes)}`,
                      )}
                    </span>
                  )}
                </span>
              </button>
            );
          })}
        </div>
      </section>
      {summary && stats ? (
        <>
          <section className="panel" data-testid="scan-result">
            <div className="panel-head">
              <div>
                <h2 data-landing tabIndex={-1}>
                  {tr('Résultat', 'Result')} · {shortenHome(summary.root, home)}
                </h2>
                <span className="muted small">
                  {tr(
                    `Analysé le ${formatDateTime(summary.finishedUnix)} : ${formatCountOf(stats.files + stats.dirs, 'fichier ou dossier', 'fichiers et dossiers', 'file or folder', 'files and folders')} en ${durationSeconds(summary.durationMs)} s`,
                    `Scanned on ${formatDateTime(summary.finishedUnix)}: ${formatCountOf(stats.files + stats.dirs, 'fichier ou dossier', 'fichiers et dossiers', 'file or folder', 'files and folders')} in ${durationSeconds(summary.durationMs)} s`,
                  )}
                </span>
              </div>
              <button type="button" className="secondary" onClick={() => explore(summary.root)}>
                <FolderSearch size={15} aria-hidden="true" />
                {tr('Explorer', 'Explore')}
              </button>
            </div>
            <div className="metrics four">
              <Metric label={tr('Espace occupé', 'Space used')} value={formatBytes(stats.allocated)} id="allocated" />
              <Metric label={tr('Taille logique', 'Logical size')} value={formatBytes(stats.logical)} id="logical" />
              <Metric label={tr('Fichiers', 'Files')} value={formatCount(stats.files)} id="files" />
              <Metric label={tr('Dossiers', 'Folders')} value={formatCount(stats.dirs)} id="dirs" />
            </div>
            {stats.denied !== 0 && (
              <Alert kind="warning">
                {plural(
                  stats.denied,
                  `${formatCount(stats.denied)} élément inaccessible : le système en a refusé la lecture. Les tailles affichées sont donc des minimums.`,
                  `${formatCount(stats.denied)} éléments inaccessibles : le système en a refusé la lecture. Les tailles affichées sont donc des minimums.`,
                  `${formatCount(stats.denied)} inaccessible item: the system refused to read it. Sizes shown are therefore minimums.`,
                  `${formatCount(stats.denied)} inaccessible items: the system refused to read them. Sizes shown are therefore minimums.`,
                )}
                {platform.mac &&
                  tr(
                    ' Pour les inclure, autorisez Vontrel dans Réglages Système › Confidentialité et sécurité.',
                    ' To include them, allow Vontrel in System Settings › Privacy & Security.',
                  )}
              </Alert>
            )}
            {stats.cloudOnly !== 0 && (
              <p className="info-line">
                <Cloud size={16} aria-hidden="true" />
                {plural(
                  stats.cloudOnly,
                  `${formatCount(stats.cloudOnly)} fichier présent uniquement dans le cloud : il n’occupe pas d’espace sur cet ordinateur et n’a pas été téléchargé.`,
                  `${formatCount(stats.cloudOnly)} fichiers présents uniquement dans le cloud : ils n’occupent pas d’espace sur cet ordinateur et n’ont pas été téléchargés.`,
                  `${formatCount(stats.cloudOnly)} file only in the cloud: it takes no space on this computer and was not downloaded.`,
                  `${formatCount(stats.cloudOnly)} files only in the cloud: they take no space on this computer and were not downloaded.`,
                )}
              </p>
            )}
            <p className="info-line">
              <HardDrive size={16} aria-hidden="true" />
              {tr('Les liens physiques sont comptés une fois.', 'Hard links are counted once.')}
              {platform.mac &&
                tr(
                  ' Les clones APFS partagent des blocs que macOS ne révèle pas : leur espace peut être surestimé.',
                  ' APFS clones share blocks that macOS does not reveal: their space may be overestimated.',
                )}
            </p>
          </section>
          <div className="cols">
            <section className="panel">
              <div className="panel-head">
                <h2>{tr('Dossiers les plus lourds', 'Heaviest folders')}</h2>
                <span className="muted small">{tr('Premier niveau de l’emplacement analysé', 'Top level of the scanned location')}</span>
              </div>
              {topEntries.length === 0 ? (
                <EmptyState>{tr('Aucun sous-dossier mesuré.', 'No subfolders measured.')}</EmptyState>
              ) : (
                topEntries.map((e) => (
                  <button key={e.path} type="button" className="bar-row" title={e.path} onClick={() => explore(e.path)}>
                    <span className="bar-name">{e.name}</span>
                    <SizeBar value={e.allocated} max={topEntries[0].allocated} />
                    <span className="bar-size">{formatBytes(e.allocated)}</span>
                  </button>
                ))
              )}
            </section>
            <section className="panel">
              <div className="panel-head">
                <h2>{tr('Répartition par type', 'Breakdown by type')}</h2>
                <span className="muted small">{tr('Espace occupé par extension de fichier', 'Space used by file extension')}</span>
              </div>
              <PieChart
                items={summary.extensions.map((x) => ({
                  label: x.extension === '' ? tr('Sans extension', 'No extension') : `.${x.extension}`,
                  value: x.allocated,
                }))}
              />
            </section>
          </div>
        </>
      ) : (
        !tree.scanning && (
          <EmptyState icon={<FolderSearch size={28} aria-hidden="true" />}>
            {tr('Choisissez un emplacement pour lancer une analyse détaillée.', 'Choose a location to start a detailed scan.')}
          </EmptyState>
        )
      )}
    </div>
  );
}

function Metric({ label, value, id }: { label: string; value: string; id: string }) {
  return (
    <div className="metric" data-metric={id}>
      <span className="metric-label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
