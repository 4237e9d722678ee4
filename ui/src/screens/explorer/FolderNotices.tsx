import { Alert } from '../../components/Basics';
import { formatCount } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import type { Listing } from '../../foundations/records';

// What the listing says about its folder: outside the last scan, or holding
// items that could not be read.
export function FolderNotices({ listing, onScan }: { listing: Listing; onScan: () => void }) {
  return (
    <>
      {!listing.measured && (
        <Alert kind="warning">
          {tr(
            'Ce dossier n’est pas couvert par la dernière analyse : la taille des sous-dossiers est inconnue.',
            'This folder is not covered by the last scan: subfolder sizes are unknown.',
          )}{' '}
          <button type="button" className="text-btn" onClick={onScan}>
            {tr('Analyser ce dossier', 'Scan this folder')}
          </button>
        </Alert>
      )}
      {listing.unreadable !== 0 && (
        <Alert kind="warning">
          {plural(
            listing.unreadable,
            `${formatCount(listing.unreadable)} élément illisible dans ce dossier.`,
            `${formatCount(listing.unreadable)} éléments illisibles dans ce dossier.`,
            `${formatCount(listing.unreadable)} unreadable item in this folder.`,
            `${formatCount(listing.unreadable)} unreadable items in this folder.`,
          )}
        </Alert>
      )}
    </>
  );
}
