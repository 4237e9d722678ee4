import { formatBytes, formatCount } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import { CleanupPanel } from '../../cleanup';
import type { Archive, Cleanup, Compression } from '../../hooks';
import { verifiedOriginals } from './archive';

// The originals whose copy was verified, freed through the shared cleanup.
export function FreeSection({ originals, archive, compression, cleanup }: {
  originals: ReturnType<typeof verifiedOriginals>;
  archive: Archive<Entry>;
  compression: Compression;
  cleanup: Cleanup;
}) {
  return (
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
        version={archive.report?.items.length ?? 0}
        cleanup={cleanup}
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
  );
}
