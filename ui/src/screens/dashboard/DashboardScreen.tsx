import '../screens.css';
import './dashboard.css';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Box,
  CircleCheck,
  FolderSearch,
  HardDrive,
  Layers,
  LockKeyhole,
  ShieldCheck,
  Sparkles,
} from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCount, formatGiB } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import { isDevProfile } from '../../foundations/profile';
import type { DiskSample } from '../../foundations/records';
import { ScreenHeader } from '../../components/ScreenHeader';
import { SnapshotsPanel, TrashPanel } from '../../cleanup';
import { useShell, type Cleanup, type Overview, type TreeScan, type Watch } from '../../hooks';
import { DiskHistoryChart } from './DiskHistoryChart';
import { WatchPanel } from './WatchPanel';
import { DiskMap } from './DiskMap';
import { MeasureButton, MeasureCard } from '../Measure';
import { lastScanLine, topKinds, unreferencedImagesText, usedPercent } from './dashboard';

interface Props {
  overview: Overview;
  tree: Pick<TreeScan, 'summary' | 'version' | 'scanning' | 'start'>;
  go: (id: string) => void;
  watch: Watch;
  cleanup: Cleanup;
  explore: (path: string, focus?: string) => void;
}

function Metric(props: { icon: ReactNode; label: string; value: string; helper: string; primary?: boolean; onClick?: () => void; id: string }) {
  const body = (
    <>
      <span className="metric-label">
        {props.icon}
        {props.label}
      </span>
      <span className="value">{props.value}</span>
      <span className="helper">{props.helper}</span>
    </>
  );
  const cls = props.primary ? 'metric primary' : 'metric';
  return props.onClick ? (
    <button type="button" className={`${cls} metric-link`} data-metric={props.id} onClick={props.onClick}>
      {body}
    </button>
  ) : (
    <div className={cls} data-metric={props.id}>
      {body}
    </div>
  );
}

export function HeaviestFolders({ tree, go }: Pick<Props, 'tree' | 'go'>) {
  const { home } = useShell();
  return (
    <div className="panel" data-testid="heaviest-folders">
      <div className="panel-head">
        <div>
          <h2>{tr('Vos dossiers les plus lourds', 'Your heaviest folders')}</h2>
          <p>{tr('Mesurés lors d’une analyse, jamais en arrière-plan', 'Measured during a scan, never in the background')}</p>
        </div>
      </div>
      <button
        type="button"
        className="primary"
        disabled={tree.scanning}
        onClick={() => {
          tree.start(home);
          go('scan');
        }}
      >
        <FolderSearch size={15} aria-hidden="true" />
        {tr('Analyser mon dossier personnel', 'Scan my home folder')}
      </button>
      {platform.mac && <p className="muted">{tr('macOS vous demandera l’accès à vos dossiers.', 'macOS will ask for access to your folders.')}</p>}
    </div>
  );
}

function Safeguards({ dev, docker }: { dev: boolean; docker: boolean }) {
  const rows: Array<[string, string]> = dev
    ? [
        ...(docker ? [[tr('Volumes Docker', 'Docker volumes'), tr('Jamais supprimés par Vontrel', 'Never deleted by Vontrel')] as [string, string]] : []),
        [tr('Historique Cursor', 'Cursor history'), tr('Base active et conversations protégées', 'Active database and conversations protected')],
        [tr('Dépôts Git et sources', 'Git repositories and sources'), tr('Aucune suppression sans votre confirmation', 'Nothing deleted without your confirmation')],
      ]
    : [
        [tr('Photos', 'Photos'), tr('La photothèque n’est jamais proposée au nettoyage', 'The photo library is never offered for cleanup')],
        [tr('Documents personnels', 'Personal documents'), tr('Jamais cochés d’office : vous décidez de chacun', 'Never selected by default: you decide on each one')],
        [tr(`${platform.trash} par défaut`, `${platform.trash} by default`), tr('Tout reste restaurable depuis Historique › Restaurer', 'Everything stays restorable from History › Restore')],
      ];
  return (
    <div className="panel" data-testid="safeguards">
      <div className="panel-head">
        <div>
          <h2>{tr('Points de vigilance', 'Safeguards')}</h2>
          <p>{tr('Les données toujours protégées', 'Data that is always protected')}</p>
        </div>
        <ShieldCheck size={18} aria-hidden="true" />
      </div>
      {rows.map(([title, line]) => (
        <div className="safety-row" key={title}>
          <span className="safety-icon">
            <ShieldCheck size={18} aria-hidden="true" />
          </span>
          <div>
            <strong>{title}</strong>
            <span>{line}</span>
          </div>
          <CircleCheck size={16} className="green" aria-hidden="true" />
        </div>
      ))}
    </div>
  );
}

// `cleanup` is for the watch panel's one-click cleaning.
export function DashboardScreen({ overview, tree, go, watch, cleanup, explore }: Props) {
  const { home } = useShell();
  const report = overview.report;
  const disk = report?.disk ?? null;
  const percent = usedPercent(disk);
  const dev = isDevProfile();
  const rebuildables = report?.rebuildables ?? [];
  const rebuildTotal = rebuildables.reduce((sum, r) => sum + r.bytes, 0);
  const dockerShown = report?.dockerAvailable === true && (report?.images.length ?? 0) > 0;
  const unreferenced = (report?.images ?? []).filter((i) => !i.referenced).length;
  const summary = tree.summary;
  const [samples, setSamples] = useState<DiskSample[]>([]);
  const checked = useRef(false);

  const loadHistory = () => {
    if (!insideAppWindow()) return;
    api.diskHistory().then((list) => setSamples(Array.isArray(list) ? list : []), () => {});
  };
  useEffect(loadHistory, [tree.version, report?.disk]);

  // Outside the developer profile the safe-to-free tile needs one check.
  useEffect(() => {
    if (dev || checked.current || !watch.settings || watch.report || watch.checking) return;
    checked.current = true;
    watch.check();
  }, [dev, watch]);

  const gib = (bytes: number | undefined) => (bytes === undefined ? '—' : formatGiB(bytes));
  const running = overview.loading || overview.deep;
  const kinds = topKinds(rebuildables);
  const devLine =
    (kinds || tr('Dépendances et compilations de vos projets', 'Dependencies and builds in your projects')) +
    (dockerShown ? ` · ${unreferencedImagesText(unreferenced)}` : '');

  return (
    <div className="dashboard">
      <ScreenHeader
        title={platform.mac ? tr('Votre Mac, sous contrôle.', 'Your Mac, under control.') : tr('Votre ordinateur, sous contrôle.', 'Your computer, under control.')}
        subtitle={tr(
          'Une vision claire des espaces occupés, sans compromettre vos données.',
          'A clear view of what takes up space, without putting your data at risk.',
        )}
        actions={<MeasureButton overview={overview} />}
      />
      <MeasureCard overview={overview} />
      <div className="metrics">
        <Metric
          id="available"
          primary
          icon={<HardDrive size={14} aria-hidden="true" />}
          label={tr('ESPACE DISPONIBLE', 'AVAILABLE SPACE')}
          value={gib(disk?.availableBytes)}
          helper={tr('Disponible pour vos projets et applications', 'Available for your projects and apps')}
        />
        <Metric
          id="used"
          icon={<Layers size={14} aria-hidden="true" />}
          label={tr('ESPACE UTILISÉ', 'USED SPACE')}
          value={gib(disk?.usedBytes)}
          helper={disk ? tr(`${percent} % de la capacité totale`, `${percent}% of total capacity`) : tr('Statistique indisponible', 'Not available')}
        />
        {dev ? (
          <Metric
            id="rebuildable"
            icon={<Box size={14} aria-hidden="true" />}
            label={tr('DOSSIERS RECRÉABLES', 'REBUILDABLE FOLDERS')}
            value={rebuildables.length ? formatGiB(rebuildTotal) : running ? '…' : '—'}
            helper={devLine}
            onClick={() => go('devtools')}
          />
        ) : (
          <Metric
            id="safe"
            icon={<Sparkles size={14} aria-hidden="true" />}
            label={tr('RÉCUPÉRABLE SANS RISQUE', 'SAFE TO FREE')}
            value={watch.report ? formatGiB(watch.report.totalBytes) : watch.checking ? '…' : '—'}
            helper={tr('Caches et journaux, recréés au besoin · Nettoyer →', 'Caches and logs, recreated when needed · Clean up →')}
            onClick={() => go('global')}
          />
        )}
      </div>
      <WatchPanel watch={watch} cleanup={cleanup} goSettings={() => go('settings')} />
      <div className="cols">
        <div className="panel" data-testid="capacity">
          <div className="panel-head">
            <div>
              <h2>{tr('Répartition du disque', 'Disk usage')}</h2>
              <p>{tr('Volume système', 'System volume')}</p>
            </div>
            <span className="soft-tag">{platform.name}</span>
          </div>
          <div className="capacity-row">
            <strong data-testid="capacity-percent">
              {percent}
              <small> %</small>
            </strong>
            <span>{tr('de l’espace utilisé', 'of space used')}</span>
          </div>
          <div className="capacity-track">
            <span style={{ width: `${percent}%` }} />
          </div>
          <div className="legend">
            <span>
              <i className="dot teal" /> {tr('Utilisé', 'Used')} <strong data-testid="capacity-used">{gib(disk?.usedBytes)}</strong>
            </span>
            <span>
              <i className="dot muted" /> {tr('Libre', 'Free')} <strong data-testid="capacity-free">{gib(disk?.availableBytes)}</strong>
            </span>
          </div>
          <p className="info-line bottom">
            <LockKeyhole size={13} aria-hidden="true" />
            {tr('Valeurs issues du système, mises à jour sur demande.', 'Values from the system, updated on request.')}
          </p>
        </div>
        <div className="panel" data-testid="last-scan">
          <div className="panel-head">
            <div>
              <h2>{tr('Dernière analyse détaillée', 'Last detailed scan')}</h2>
              <p>
                {summary
                  ? lastScanLine(summary.root, summary.finishedUnix, home)
                  : tr('Aucune analyse récursive pour le moment', 'No recursive scan yet')}
              </p>
            </div>
          </div>
          {summary ? (
            <>
              <div className="stat-grid">
                <div>
                  <span className="metric-label">{tr('Espace occupé', 'Space used')}</span>
                  <strong>{formatBytes(summary.stats.allocated)}</strong>
                </div>
                <div>
                  <span className="metric-label">{tr('Fichiers', 'Files')}</span>
                  <strong>{formatCount(summary.stats.files)}</strong>
                </div>
                <div>
                  <span className="metric-label">{tr('Dossiers', 'Folders')}</span>
                  <strong>{formatCount(summary.stats.dirs)}</strong>
                </div>
                <div>
                  <span className="metric-label">{tr('Fichiers volumineux', 'Large files')}</span>
                  <strong>{formatCount(summary.largeFiles)}</strong>
                </div>
              </div>
              <div className="button-row">
                <button type="button" className="secondary" onClick={() => go('explorer')}>
                  {tr('Explorer', 'Explore')}
                </button>
                <button type="button" className="secondary" onClick={() => go('large')}>
                  {tr('Fichiers volumineux', 'Large files')}
                </button>
              </div>
            </>
          ) : (
            <button type="button" className="primary" onClick={() => go('scan')}>
              {tr('Analyser un emplacement', 'Scan a location')}
            </button>
          )}
        </div>
      </div>
      {summary && <DiskMap root={summary.root} version={tree.version} explore={explore} />}
      {platform.snapshots && <SnapshotsPanel onManage={() => go('disks')} />}
      <TrashPanel version={tree.version} onEmptied={loadHistory} />
      <DiskHistoryChart samples={samples} />
      {summary ? (
        <Safeguards dev={dev} docker={dockerShown} />
      ) : (
        <div className="cols">
          <HeaviestFolders tree={tree} go={go} />
          <Safeguards dev={dev} docker={dockerShown} />
        </div>
      )}
    </div>
  );
}

