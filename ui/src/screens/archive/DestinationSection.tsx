import { Cloud, FolderPlus, HardDrive, RefreshCw } from 'lucide-react';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { Alert } from '../../components/Basics';
import { messageOf } from '../../hooks/operation';
import { useShell } from '../../hooks';
import { chooseFolder } from '../dialogs';
import {
  destinationKindLabels,
  folderPlace,
  isCloudKind,
  samePlace,
  shownPlaces,
  type Place,
} from './archive';

// Where the items go: the detected cloud folders and drives, or any folder.
export function DestinationSection({ places, chosen, onChoose, onRefresh, onError, busy, big, needed }: {
  places: Place[] | null;
  chosen: Place | null;
  onChoose: (place: Place) => void;
  onRefresh: () => void;
  onError: (message: string) => void;
  busy: boolean;
  // The destination has less free space than the archive needs.
  big: boolean;
  needed: number;
}) {
  const { home } = useShell();
  const labels = destinationKindLabels();
  const pickDestination = async () => {
    if (!insideAppWindow()) return;
    try {
      const folder = await chooseFolder(tr('Dossier de destination', 'Destination folder'));
      if (folder) onChoose(folderPlace(folder));
    } catch (e) {
      onError(messageOf(e));
    }
  };

  return (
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
          <button type="button" className="icon-btn" title={tr('Actualiser', 'Refresh')} onClick={onRefresh}>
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
              onClick={() => onChoose(place)}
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
  );
}
