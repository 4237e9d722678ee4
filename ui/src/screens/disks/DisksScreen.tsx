import '../screens.css';
import './disks.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { EyeOff, FolderOpen, HardDrive, Lock, RefreshCw, SquareArrowOutUpRight, Usb, Wrench } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { DiskOverview, SystemItem, Volume } from '../../foundations/records';
import { Alert, ProgressBar } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { ScreenHeader } from '../../components/ScreenHeader';
import { RestorePointsPanel, SnapshotsPanel } from '../../cleanup';
import { messageOf } from '../../hooks/operation';
import { useShell } from '../../hooks';
import { hiddenLine, volumeLine, volumePercent } from './disks';

export function VolumeRow({ v }: { v: Volume }) {
  const { home } = useShell();
  const Icon = v.kind === 'external' ? Usb : v.encrypted === true ? Lock : HardDrive;
  return (
    <div className="volume-row" data-volume={v.mount ?? v.name}>
      <Icon size={20} aria-hidden="true" />
      <div className="volume-main">
        <strong>{v.name}</strong>
        <small>{volumeLine(v, home)}</small>
        <div className="size-bar volume-bar">
          <span style={{ width: `${volumePercent(v.used, v.total)}%` }} />
        </div>
        <small>{tr(`${formatBytes(v.used)} utilisés sur ${formatBytes(v.total)}`, `${formatBytes(v.used)} used of ${formatBytes(v.total)}`)}</small>
      </div>
      <span className="nowrap" data-testid="volume-free">
        {v.available !== null && tr(`${formatBytes(v.available)} libres`, `${formatBytes(v.available)} free`)}
      </span>
    </div>
  );
}

export function DisksScreen({ explore }: { explore: (path: string) => void }) {
  const [overview, setOverview] = useState<DiskOverview | null>(null);
  const [items, setItems] = useState<SystemItem[] | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [error, setError] = useState('');
  const shown = useRef(true);

  const load = useCallback(() => {
    if (!insideAppWindow()) return;
    setError('');
    api.diskOverview().then(
      (o) => shown.current && setOverview(o),
      (reason) => shown.current && setError(messageOf(reason)),
    );
    setMeasuring(true);
    api.systemSpace(Date.now()).then(
      (list) => {
        if (!shown.current || list === null) return;
        setItems(list);
        setMeasuring(false);
      },
      (reason) => {
        if (!shown.current) return;
        setError(messageOf(reason));
        setMeasuring(false);
      },
    );
  }, []);

  useEffect(() => {
    shown.current = true;
    load();
    return () => {
      shown.current = false;
      if (insideAppWindow()) api.cancelSystemSpace().catch(() => {});
    };
  }, [load]);

  const openTool = (which: 'disks' | 'restore') => api.openDiskTool(which).catch((reason) => setError(messageOf(reason)));
  const hiddenBytes = (overview?.hidden ?? []).reduce((sum, h) => sum + h.used, 0);

  return (
    <>
      <ScreenHeader
        eyebrow={tr('DISQUES ET VOLUMES', 'DISKS AND VOLUMES')}
        title={tr('Où va votre espace disque', 'Where your disk space goes')}
        subtitle={tr(
          'Volumes, partitions cachées et espace occupé par le système, en lecture seule. Rien n’est modifié ici sans votre confirmation.',
          'Volumes, hidden partitions and space used by the system, read-only. Nothing is changed here without your confirmation.',
        )}
        actions={
          <button type="button" className="secondary" disabled={measuring} onClick={load}>
            <RefreshCw size={15} className={measuring ? 'spin' : undefined} aria-hidden="true" />
            {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error && <Alert>{error}</Alert>}
      <div className="panel" data-testid="volumes">
        <div className="panel-head">
          <div>
            <h2>{tr('Volumes', 'Volumes')}</h2>
            <p>{tr(`Disques visibles dans ${platform.fileManager}, avec leur espace libre.`, `Drives shown in ${platform.fileManager}, with their free space.`)}</p>
          </div>
          <HardDrive size={18} aria-hidden="true" />
        </div>
        {overview ? overview.volumes.map((v) => <VolumeRow key={v.mount ?? v.name} v={v} />) : <Spinner text={tr('Lecture des volumes…', 'Reading volumes…')} />}
      </div>
      {overview && overview.hidden.length > 0 && (
        <div className="panel" data-testid="hidden-volumes">
          <div className="panel-head">
            <div>
              <h2>{tr('Volumes cachés du système', 'Hidden system volumes')}</h2>
              <p>
                {tr(
                  `Invisibles dans ${platform.fileManager}, ils occupent ${formatBytes(hiddenBytes)} sur le disque.`,
                  `Not shown in ${platform.fileManager}, they take ${formatBytes(hiddenBytes)} on disk.`,
                )}
              </p>
            </div>
            <EyeOff size={18} aria-hidden="true" />
          </div>
          {overview.hidden.map((h, i) => (
            <div className="volume-row" key={`${h.name}:${i}`}>
              <EyeOff size={18} aria-hidden="true" />
              <div className="volume-main">
                <strong>{h.name}</strong>
                <small>{hiddenLine(h)}</small>
                <p className="muted small">{h.note}</p>
              </div>
              <span className="nowrap">{formatBytes(h.used)}</span>
            </div>
          ))}
          <p className="info-line muted">
            {tr(
              'Vontrel ne modifie pas ces volumes : ils servent au démarrage, à la réparation ou au fonctionnement du système.',
              'Vontrel does not change these volumes: they are used to start, repair or run the system.',
            )}
          </p>
        </div>
      )}
      <div className="panel" data-testid="system-space">
        <div className="panel-head">
          <div>
            <h2>{platform.mac ? tr('Ce que contient « Données système »', 'What “System Data” contains') : tr('Ce qu’occupe le système', 'What the system takes up')}</h2>
            <p>
              {tr(
                'Emplacements mesurés sur votre ordinateur. Certains se nettoient avec Vontrel, d’autres avec l’outil qui les a créés.',
                'Locations measured on your computer. Some are cleaned with Vontrel, others with the tool that created them.',
              )}
            </p>
          </div>
        </div>
        {measuring && items === null && (
          <ProgressBar
            value={null}
            label={tr('Mesure des emplacements du système…', 'Measuring system locations…')}
            onCancel={() => {
              setMeasuring(false);
              api.cancelSystemSpace().catch(() => {});
            }}
          />
        )}
        {items !== null &&
          (items.length === 0 ? (
            <p className="muted">{tr('Rien de notable à signaler.', 'Nothing notable to report.')}</p>
          ) : (
            items.map((item) => (
              <div className="system-row" key={item.key} data-system={item.key}>
                <div>
                  <strong>{item.label}</strong>
                  <p>{item.note}</p>
                  {item.path && (
                    <button type="button" className="text-btn" onClick={() => explore(item.path as string)}>
                      <FolderOpen size={13} aria-hidden="true" />
                      {tr('Ouvrir', 'Open')}
                    </button>
                  )}
                </div>
                <span
                  className="nowrap"
                  data-testid="system-size"
                  title={
                    item.partial
                      ? tr('Mesure partielle : certains dossiers demandent les droits administrateur.', 'Partial measure: some folders need administrator rights.')
                      : undefined
                  }
                >
                  {item.partial ? '≥ ' : ''}
                  {formatBytes(item.bytes)}
                </span>
              </div>
            ))
          ))}
      </div>
      {platform.snapshots && <SnapshotsPanel manage />}
      {overview?.restorePoints && (
        <RestorePointsPanel tool={overview.restorePoints} openTool={overview.restoreTool ? () => void openTool('restore') : undefined} />
      )}
      <div className="panel" data-testid="partitions">
        <div className="panel-head">
          <div>
            <h2>{tr('Partitionner, formater, redimensionner', 'Partition, format, resize')}</h2>
            <p>
              {tr(
                'Vontrel ne modifie pas les partitions : une erreur effacerait un volume entier, sans retour possible. Ces opérations se font avec l’outil prévu par le système.',
                'Vontrel does not change partitions: a mistake would erase a whole volume, with no way back. These operations are done with the tool provided by the system.',
              )}
            </p>
          </div>
          <Wrench size={18} aria-hidden="true" />
        </div>
        {overview?.diskTool ? (
          <button type="button" className="secondary" onClick={() => void openTool('disks')}>
            <SquareArrowOutUpRight size={15} aria-hidden="true" />
            {tr(`Ouvrir ${overview.diskTool}`, `Open ${overview.diskTool}`)}
          </button>
        ) : (
          overview && (
            <p className="info-line muted">
              {tr(
                'Aucun outil de gestion des disques trouvé : installez « Disques » (gnome-disks) ou GParted avec le gestionnaire de paquets.',
                'No disk management tool found: install “Disks” (gnome-disks) or GParted with your package manager.',
              )}
            </p>
          )
        )}
        {overview && (
          <p className="info-line muted">
            {tr('Avant toute opération sur une partition, faites une sauvegarde complète de vos données.', 'Before any partition operation, make a full backup of your data.')}
          </p>
        )}
      </div>
    </>
  );
}
