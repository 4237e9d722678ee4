import { Archive, Brush, CircleCheck, Database, LockKeyhole, Package, ShieldCheck, Trash2 } from 'lucide-react';
import { EmptyState } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { formatBytes, formatCountOf, formatDate, formatGiB } from '../../foundations/format';
import { tr } from '../../foundations/language';
import type { ToolStatus } from '../../foundations/records';
import type { Overview } from '../../hooks';
import {
  cargoAction,
  folderTag,
  foldersBySize,
  gitRebuildableRule,
  imageAction,
  measuredSize,
  rebuildableGroups,
  shortImageId,
  toolAction,
  unusedImages,
  unusedImagesLine,
  type DevAction,
} from './devtools';

// The tabs that show what the overview measure found, and the package
// caches; each action button only prepares its action for the confirmation.

interface ActionProps {
  working: boolean;
  onPrepare: (action: DevAction) => void;
}

function Size({ bytes, partial }: { bytes: number; partial: boolean }) {
  const size = measuredSize(bytes, partial);
  return (
    <strong className="folder-size" title={size.title}>
      {size.text}
    </strong>
  );
}

export function FoldersTab({ overview }: { overview: Overview }) {
  const folders = foldersBySize(overview.report?.folders ?? []);
  return (
    <section className="panel" data-testid="known-folders">
      <div className="panel-head">
        <div>
          <h2>{tr('Emplacements analysés', 'Scanned locations')}</h2>
          <p>{tr('Tailles mesurées sur le disque', 'Sizes measured on disk')}</p>
        </div>
        <span className="soft-tag">{formatCountOf(folders.length, 'emplacement', 'emplacements', 'location', 'locations')}</span>
      </div>
      <div className="folder-list">
        {folders.map((f) => {
          const tag = folderTag(f.risk);
          return (
            <div key={f.key} className="folder-row detailed" data-folder={f.key}>
              <span className="folder-icon">
                <Archive size={17} aria-hidden="true" />
              </span>
              <div className="folder-info">
                <strong>{f.name}</strong>
                <span className="ellipsis" title={f.path}>
                  {f.path}
                </span>
                {f.note && <small>{f.note}</small>}
              </div>
              {f.exists ? <Size bytes={f.bytes} partial={f.partial} /> : <strong className="folder-size">{tr('Absent', 'Missing')}</strong>}
              <span className="folder-tag">
                <span className={`risk-badge ${tag.tone}`}>{tag.label}</span>
              </span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

export function CargoTab({ overview, working, onPrepare, openGit }: { overview: Overview; openGit: () => void } & ActionProps) {
  const { report, loading, deep } = overview;
  const items = report?.rebuildables ?? [];
  const total = items.reduce((s, r) => s + r.bytes, 0);
  return (
    <section className="panel" data-testid="rebuildable-folders">
      <div className="panel-head">
        <div>
          <h2>{tr('Dossiers recréables', 'Rebuildable folders')}</h2>
          <p>
            {report
              ? tr(
                  `${formatCountOf(items.length, 'dossier', 'dossiers', 'folder', 'folders')} · ${formatGiB(total)} au total dans vos projets`,
                  `${formatCountOf(items.length, 'dossier', 'dossiers', 'folder', 'folders')} · ${formatGiB(total)} in total in your projects`,
                )
              : tr('Analyse non disponible', 'Scan not available')}
          </p>
          <p>{gitRebuildableRule()}</p>
        </div>
        <span className="soft-tag">{tr('Retenus seulement à côté de leur fichier témoin', 'Only next to their marker file')}</span>
      </div>
      {rebuildableGroups(items).map((g) => (
        <div key={g.ecosystem} className="rebuildable-group" data-ecosystem={g.ecosystem}>
          <h3 className="sub-title">
            {g.ecosystem} · {formatGiB(g.bytes)}
          </h3>
          <div className="folder-list">
            {g.items.map((r) => (
              <div key={r.path} className="folder-row" data-path={r.path}>
                <span className="folder-icon">
                  <Package size={17} aria-hidden="true" />
                </span>
                <div className="folder-info">
                  <strong>
                    {r.project} <code>{r.kind}</code>
                  </strong>
                  <span className="ellipsis" title={r.path}>
                    {tr(`${r.path} · modifié le ${formatDate(r.modifiedUnix)}`, `${r.path} · modified ${formatDate(r.modifiedUnix)}`)}
                  </span>
                </div>
                <Size bytes={r.bytes} partial={r.partial} />
                <span className="risk-badge cache">{tr('Recréable', 'Rebuildable')}</span>
                {r.kind === 'target' ? (
                  <button type="button" className="secondary small-btn" disabled={working} onClick={() => onPrepare(cargoAction(r))}>
                    <Brush size={14} aria-hidden="true" />
                    cargo clean
                  </button>
                ) : (
                  <button type="button" className="text-btn" onClick={openGit}>
                    {tr('Projets Git →', 'Git projects →')}
                  </button>
                )}
              </div>
            ))}
          </div>
        </div>
      ))}
      {report && items.length === 0 && (loading || deep) && (
        <Spinner text={tr('Mesure des projets en cours…', 'Measuring projects…')} />
      )}
      {report && items.length === 0 && !loading && !deep && (
        <EmptyState>{tr('Aucun dossier recréable trouvé dans vos projets.', 'No rebuildable folders found in your projects.')}</EmptyState>
      )}
      <p className="info-line bottom">
        <LockKeyhole size={14} aria-hidden="true" />
        {tr(
          'Pour nettoyer node_modules, .venv, vendor ou Pods, passez par Projets Git : Vontrel y vérifie qu’ils sont ignorés par Git et signale le travail non sauvegardé.',
          'To clean node_modules, .venv, vendor or Pods, use Git projects: Vontrel checks there that Git ignores them and flags unsaved work.',
        )}
      </p>
    </section>
  );
}

export function PackagesTab({ tools, working, onPrepare }: { tools: ToolStatus[] | null } & ActionProps) {
  return (
    <section className="panel" data-testid="package-caches">
      <div className="panel-head">
        <div>
          <h2>{tr('Caches de paquets', 'Package caches')}</h2>
          <p>
            {tr(
              'Nettoyés par les commandes officielles de chaque outil ; les paquets seront retéléchargés au besoin.',
              'Cleaned with each tool’s official commands; packages are downloaded again when needed.',
            )}
          </p>
        </div>
      </div>
      {tools === null ? (
        <Spinner text={tr('Mesure des caches…', 'Measuring caches…')} />
      ) : (
        <div className="folder-list">
          {tools.map((t) => (
            <div key={t.id} className="folder-row" data-tool={t.id}>
              <span className="folder-icon">
                <Package size={17} aria-hidden="true" />
              </span>
              <div className="folder-info">
                <strong>{t.id}</strong>
                <span className="ellipsis" title={t.cachePath || undefined}>
                  {t.cachePath !== '' && `${t.cachePath} · `}
                  <code>{t.command}</code>
                </span>
              </div>
              <strong className="folder-size">{t.cacheBytes === null ? tr('Absent', 'Missing') : formatBytes(t.cacheBytes)}</strong>
              <button
                type="button"
                className="secondary small-btn"
                disabled={!t.available || working}
                title={t.available ? undefined : tr(`${t.id} n’est pas installé`, `${t.id} is not installed`)}
                onClick={() => onPrepare(toolAction(t))}
              >
                <Brush size={14} aria-hidden="true" />
                {t.available ? tr('Nettoyer', 'Clean') : tr('Non installé', 'Not installed')}
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

export function DockerTab({
  overview,
  showAll,
  setShowAll,
  working,
  onPrepare,
}: { overview: Overview; showAll: boolean; setShowAll: (on: boolean) => void } & ActionProps) {
  const { report, loading } = overview;
  const images = report?.images ?? [];
  const unused = unusedImages(images);
  const rows = showAll ? images : unused;
  const available = report?.dockerAvailable;
  const subline =
    available === true
      ? unusedImagesLine(unused.length, images.length)
      : available === false
        ? tr(
            'Inventaire indisponible : Docker n’est pas installé ou pas lancé. Si vous l’utilisez, démarrez-le puis actualisez.',
            'Inventory unavailable: Docker is not installed or not running. If you use it, start it and refresh.',
          )
        : loading
          ? tr('Analyse en cours…', 'Scanning…')
          : tr('Analyse non disponible', 'Scan not available');
  return (
    <section className="panel" data-testid="docker-images">
      <div className="panel-head">
        <div>
          <h2>{tr('Images Docker', 'Docker images')}</h2>
          <p>{subline}</p>
        </div>
        <label className="toggle">
          <input type="checkbox" checked={showAll} onChange={(e) => setShowAll(e.target.checked)} />
          {tr('Voir toutes les images', 'Show all images')}
        </label>
      </div>
      {loading && !report ? (
        <Spinner text={tr('Lecture des images Docker…', 'Reading Docker images…')} />
      ) : (
        <div className="docker-table" role="table">
          <div className="table-head" role="row">
            <span role="columnheader">IMAGE</span>
            <span role="columnheader">{tr('TAILLE AFFICHÉE', 'DISPLAYED SIZE')}</span>
            <span role="columnheader">{tr('RÉFÉRENCE', 'REFERENCE')}</span>
          </div>
          {rows.map((image) => (
            <div key={image.id} className="table-row" role="row" data-image={image.id}>
              <span role="cell">
                <strong>{image.name}</strong>
                <small className="muted">{shortImageId(image.id)}</small>
              </span>
              <span role="cell">{image.size}</span>
              <span role="cell" className="docker-actions">
                {image.referenced ? (
                  <span className="risk-badge protege">{tr('Conteneur présent', 'Container present')}</span>
                ) : (
                  <>
                    <span className="risk-badge attention">{tr('À vérifier', 'Check')}</span>
                    <button
                      type="button"
                      className="icon-btn danger"
                      title={tr('Supprimer cette image', 'Delete this image')}
                      aria-label={tr('Supprimer cette image', 'Delete this image')}
                      disabled={working}
                      onClick={() => onPrepare(imageAction(image))}
                    >
                      <Trash2 size={15} aria-hidden="true" />
                    </button>
                  </>
                )}
              </span>
            </div>
          ))}
          {rows.length === 0 && <p className="empty">{tr('Aucune image à afficher.', 'No images to show.')}</p>}
        </div>
      )}
      <p className="info-line bottom">
        <ShieldCheck size={14} aria-hidden="true" />
        {tr(
          'Une image sans conteneur peut être utile à un Dockerfile ou à une CI. Aucun effacement n’est proposé.',
          'An image without a container may still be needed by a Dockerfile or CI. No bulk deletion is offered.',
        )}
      </p>
    </section>
  );
}

export function CursorTab({ overview }: { overview: Overview }) {
  const { report, loading } = overview;
  const dbs = report?.legacyDbs;
  const storage = report?.folders.find((f) => f.key === 'cursor');
  return (
    <>
      <section className="panel" data-testid="cursor-databases">
        <div className="panel-head">
          <div>
            <h2>{tr('Bases marquées « corrupted »', 'Databases marked “corrupted”')}</h2>
            <p>{tr('Anciennes bases identifiées par leur nom exact', 'Old databases identified by their exact name')}</p>
          </div>
          <span className="soft-tag">{dbs ? formatCountOf(dbs.length, 'trouvée', 'trouvées', 'found', 'found') : '—'}</span>
        </div>
        {dbs === undefined ? (
          <p className="empty">{loading ? tr('Analyse en cours…', 'Scanning…') : tr('Analyse non disponible.', 'Scan not available.')}</p>
        ) : dbs.length === 0 ? (
          <p className="empty">
            <CircleCheck size={16} aria-hidden="true" />
            {tr('Aucune ancienne base « corrupted » détectée.', 'No old “corrupted” database found.')}
          </p>
        ) : (
          <div className="folder-list">
            {dbs.map((db) => (
              <div key={db.name} className="folder-row" data-db={db.name}>
                <span className="folder-icon">
                  <Database size={17} aria-hidden="true" />
                </span>
                <div className="folder-info">
                  <strong>{db.name}</strong>
                  <span>
                    {tr('Dernière modification :', 'Last modified:')} {formatDate(db.modifiedUnix)}
                  </span>
                </div>
                <strong className="folder-size">{formatGiB(db.bytes)}</strong>
                <span className="folder-tag">
                  <span className="risk-badge protege">{tr('Conserver / vérifier', 'Keep / check')}</span>
                </span>
              </div>
            ))}
          </div>
        )}
        <p className="info-line bottom">
          <LockKeyhole size={14} aria-hidden="true" />
          {tr(
            'La base active state.vscdb et ses journaux ne sont jamais modifiés.',
            'The active state.vscdb database and its journals are never modified.',
          )}
        </p>
      </section>
      <section className="panel small-panel" data-testid="cursor-storage">
        <div className="panel-head">
          <div>
            <h2>{tr('Stockage Cursor', 'Cursor storage')}</h2>
            <p>{tr('Données applicatives complètes', 'Full app data')}</p>
          </div>
          <strong className="folder-size">{storage ? formatGiB(storage.bytes) : '—'}</strong>
        </div>
      </section>
    </>
  );
}
