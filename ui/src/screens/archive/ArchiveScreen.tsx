import '../screens.css';
import './archive.css';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { Alert } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { messageOf } from '../../hooks/operation';
import type { Archive, Cleanup, Compression } from '../../hooks';
import { reResolve, tooBig, totalOf, verifiedOriginals, type Place } from './archive';
import { ItemsSection } from './ItemsSection';
import { DestinationSection } from './DestinationSection';
import { CopySection } from './CopySection';
import { FreeSection } from './FreeSection';

interface Props {
  archive: Archive<Entry>;
  compression: Compression;
  selection: { items: Entry[] };
  cleanup: Cleanup;
}

// Gathers items and a destination, then copies them there with
// verification; the originals whose copy was verified go to the shared
// cleanup panel, through the dry run and its confirmation. The compression
// operation is only watched: while it runs the controls wait, its error is
// shown, and a new archive resets it.
export function ArchiveScreen({ archive, compression, selection, cleanup }: Props) {
  const [places, setPlaces] = useState<Place[] | null>(null);
  const [chosen, setChosen] = useState<Place | null>(null);
  const [error, setError] = useState('');

  const items = archive.items;
  const total = totalOf(items);
  const busy = archive.running || compression.running;
  const big = tooBig(chosen, total);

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

  const shownError = error || archive.error || compression.error;
  const originals = verifiedOriginals(archive.report);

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

      <ItemsSection archive={archive} selection={selection} busy={busy} onError={setError} />
      <DestinationSection
        places={places}
        chosen={chosen}
        onChoose={setChosen}
        onRefresh={load}
        onError={setError}
        busy={busy}
        big={big}
        needed={total}
      />
      <CopySection archive={archive} total={total} chosen={chosen} big={big} busy={busy} />
      {originals.length > 0 && <FreeSection originals={originals} archive={archive} compression={compression} cleanup={cleanup} />}
    </div>
  );
}
