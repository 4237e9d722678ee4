import '../screens.css';
import { useEffect, useRef, useState } from 'react';
import { CircleCheck, CircleX, Clock, Cloud, CloudDownload, RefreshCw, SquareArrowOutUpRight } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount, formatDate } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import { baseName, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { CloudFreeReport } from '../../foundations/records';
import { Alert, EmptyState, ProgressBar } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { useShell, type Cloud as CloudOperation } from '../../hooks';
import { ageOptions, allState, chosenFiles, freeLabel, localTotal, shownFiles, skippedCount } from './cloud';

interface Props {
  cloud: CloudOperation;
  onFreed: () => void;
}

const files$ = (n: number) => plural(n, 'fichier', 'fichiers', 'file', 'files');

// The files of cloud-drive services that take space on this disk, and the
// request to keep chosen ones online only. On Linux the native side reports
// the feature as unsupported: the screen then shows its warning alone.
export function CloudFreeScreen({ cloud, onFreed }: Props) {
  const { home } = useShell();
  const [age, setAge] = useState(30);
  const [provider, setProvider] = useState(-1);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const now = Math.floor(Date.now() / 1000);

  const { scan, scanning, start } = cloud;
  // A scan when the tab opens without a result to show.
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    if (!scan && !scanning) start();
  }, [scan, scanning, start]);

  const lastReport = useRef<CloudFreeReport | null>(cloud.report);
  useEffect(() => {
    if (cloud.report && cloud.report !== lastReport.current) {
      lastReport.current = cloud.report;
      setChecked(new Set());
      onFreed();
    }
  }, [cloud.report, onFreed]);

  const shown = shownFiles(scan, provider, age, now);
  const chosen = chosenFiles(shown, checked);
  const all = allState(shown, checked);
  const freeing = cloud.freeing;

  return (
    <div className="cloud-screen">
      <ScreenHeader
        eyebrow={tr('ESPACE CLOUD', 'CLOUD SPACE')}
        title={tr('Libérer sans supprimer', 'Free up space without deleting')}
        subtitle={tr(
          'Les fichiers déjà enregistrés dans iCloud Drive, Google Drive, OneDrive ou Dropbox peuvent ne rester qu’en ligne : ils restent visibles à leur place et se retéléchargent dès que vous les ouvrez.',
          'Files already stored in iCloud Drive, Google Drive, OneDrive or Dropbox can stay online only: they remain visible in place and download again as soon as you open them.',
        )}
        actions={
          scanning ? undefined : (
            <button type="button" className="secondary" disabled={freeing !== null} onClick={start}>
              <RefreshCw size={15} aria-hidden="true" />
              {tr('Actualiser', 'Refresh')}
            </button>
          )
        }
      />
      {cloud.error && <Alert>{cloud.error}</Alert>}
      {scanning && (
        <section className="panel">
          <ProgressBar
            value={null}
            onCancel={cloud.cancel}
            cancelLabel={tr('Arrêter', 'Stop')}
            label={
              <>
                {tr('Recherche des copies locales', 'Looking for local copies')} ·{' '}
                <strong>{`${formatCount(cloud.progress?.files ?? 0)} ${files$(cloud.progress?.files ?? 0)}`}</strong>
                {cloud.progress?.current ? ` · ${shortenHome(cloud.progress.current, home)}` : ''}
              </>
            }
          />
        </section>
      )}
      {scan && !scan.supported && (
        <Alert kind="warning">
          {tr(
            'Sous Linux, aucun service de synchronisation ne propose de fichiers « en ligne uniquement » de façon standard : cette fonction est disponible sous macOS et Windows.',
            'On Linux, no sync service offers “online-only” files in a standard way: this feature is available on macOS and Windows.',
          )}
        </Alert>
      )}
      {scan?.supported && (
        <section className="panel" data-panel="providers">
          <div className="panel-head">
            <div>
              <h2>{tr('Services synchronisés', 'Synced services')}</h2>
              <span className="muted">
                {tr(
                  `${formatBytes(localTotal(scan))} de fichiers cloud occupent ce disque.`,
                  `${formatBytes(localTotal(scan))} of cloud files take up space on this disk.`,
                )}
              </span>
            </div>
          </div>
          {scan.providers.length === 0 ? (
            <EmptyState icon={<Cloud size={24} aria-hidden="true" />}>
              {platform.os === 'windows'
                ? tr(
                    'Aucun dossier OneDrive, iCloud Drive ou Dropbox trouvé. Google Drive pour ordinateur utilise son propre lecteur (G:), qui gère déjà seul son cache.',
                    'No OneDrive, iCloud Drive or Dropbox folder found. Google Drive for desktop uses its own drive (G:), which manages its cache by itself.',
                  )
                : tr(
                    'Aucun dossier iCloud Drive ni service de ~/Library/CloudStorage (Google Drive, OneDrive, Dropbox…) trouvé.',
                    'No iCloud Drive folder or ~/Library/CloudStorage service (Google Drive, OneDrive, Dropbox…) found.',
                  )}
            </EmptyState>
          ) : (
            <div className="location-grid">
              {scan.providers.map((p, i) => {
                const stats = scan.stats[i];
                return (
                  <button
                    key={p.path}
                    type="button"
                    className={provider === i ? 'location selected' : 'location'}
                    aria-pressed={provider === i}
                    onClick={() => {
                      setProvider(provider === i ? -1 : i);
                      setChecked(new Set());
                    }}
                  >
                    <Cloud size={18} aria-hidden="true" />
                    <span className="location-text">
                      <strong>{p.name}</strong>
                      <span className="muted">
                        {tr(`${formatBytes(stats?.localBytes)} sur ce disque`, `${formatBytes(stats?.localBytes)} on this disk`)}
                        {` · ${formatCount(stats?.localFiles ?? 0)} ${files$(stats?.localFiles ?? 0)}`}
                      </span>
                      <span className="muted">
                        {formatCount(stats?.onlineFiles ?? 0)} {tr('déjà en ligne uniquement', 'already online-only')}
                      </span>
                    </span>
                  </button>
                );
              })}
            </div>
          )}
        </section>
      )}
      {scan?.supported && scan.providers.length > 0 && (
        <section className="panel" data-panel="files">
          <div className="panel-head">
            <div>
              <h2>{`${formatCount(shown.length)} ${files$(shown.length)} ${plural(shown.length, 'présent', 'présents', 'stored', 'stored')} ${tr('sur le disque', 'on this disk')}`}</h2>
              <span className="muted">
                {tr('Classés par taille. Seuls les fichiers de plus de 256 Kio sont proposés.', 'Sorted by size. Only files over 256 KiB are listed.')}
                {scan.truncated ? tr(' Liste limitée aux 5 000 plus gros.', ' List limited to the 5,000 largest.') : ''}
              </span>
            </div>
            <RadioGroup
              label={tr('Non utilisés depuis', 'Unused for')}
              className="button-row tight"
              optionClass="secondary small-btn"
              options={ageOptions().map((o) => ({ value: o.days, label: o.label }))}
              value={age}
              onChange={(days) => {
                setAge(days);
                setChecked(new Set());
              }}
            />
          </div>
          {shown.length === 0 ? (
            <EmptyState>
              {scan.files.length > 0
                ? tr('Aucun fichier inutilisé depuis aussi longtemps.', 'No file unused for that long.')
                : tr('Tout est déjà en ligne uniquement : rien à libérer.', 'Everything is already online-only: nothing to free.')}
            </EmptyState>
          ) : (
            <table className="file-table cloud-list">
              <colgroup>
                {Array.from({ length: 6 }, (_, i) => (
                  <col key={i} />
                ))}
              </colgroup>
              <thead>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      aria-label={tr('Tout cocher', 'Select all')}
                      checked={all === 'all'}
                      ref={(el) => {
                        if (el) el.indeterminate = all === 'some';
                      }}
                      onChange={() => setChecked(all === 'all' ? new Set() : new Set(shown.map((f) => f.path)))}
                    />
                  </th>
                  <th>{tr('Fichier', 'File')}</th>
                  <th>{tr('Service', 'Service')}</th>
                  <th>{tr('Dernière utilisation', 'Last used')}</th>
                  <th className="right">{tr('Taille', 'Size')}</th>
                  <th>
                    <span className="visually-hidden">{tr('Actions', 'Actions')}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {shown.map((f) => (
                  <tr key={f.path} className={checked.has(f.path) ? 'checked' : undefined}>
                    <td>
                      <input
                        type="checkbox"
                        aria-label={tr(`Cocher ${f.name}`, `Select ${f.name}`)}
                        disabled={freeing !== null}
                        checked={checked.has(f.path)}
                        onChange={() =>
                          setChecked((s) => {
                            const next = new Set(s);
                            if (next.has(f.path)) next.delete(f.path);
                            else next.add(f.path);
                            return next;
                          })
                        }
                      />
                    </td>
                    <td>
                      <strong title={f.path}>{f.name}</strong>
                      <div className="muted">{shortenHome(f.path, home)}</div>
                    </td>
                    <td>{scan.providers[f.provider]?.name}</td>
                    <td>{f.lastUsedUnix ? formatDate(f.lastUsedUnix) : '—'}</td>
                    <td className="right">{formatBytes(f.allocated)}</td>
                    <td>
                      <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(f.path)}>
                        <SquareArrowOutUpRight size={14} aria-hidden="true" />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      {(chosen.length > 0 || freeing || cloud.report) && (
        <section className="panel" data-panel="free">
          <div className="panel-head">
            <div>
              <h2>{tr('Libérer la copie locale', 'Free the local copy')}</h2>
              <span className="muted">
                {tr(
                  'Rien n’est supprimé : chaque fichier reste dans le cloud et sur vos autres appareils. Un fichier pas encore envoyé, modifié depuis l’analyse ou ouvert est écarté.',
                  'Nothing is deleted: each file stays in the cloud and on your other devices. A file not uploaded yet, changed since the scan, or open is skipped.',
                )}
              </span>
            </div>
          </div>
          <p className="info-line">
            <Clock size={14} aria-hidden="true" />
            {tr('Pour l’ouvrir plus tard sans connexion, il faudra le retélécharger.', 'To open it later while offline, you will need to download it again.')}
          </p>
          {freeing ? (
            <ProgressBar
              value={freeing.total > 0 ? Math.round((100 * freeing.results.length) / freeing.total) : null}
              onCancel={cloud.cancel}
              cancelLabel={tr('Arrêter', 'Stop')}
              label={
                <>
                  {tr('Libération', 'Freeing')} · <strong>{`${freeing.results.length} / ${freeing.total}`}</strong>
                  {freeing.results.length > 0 ? ` · ${baseName(freeing.results[freeing.results.length - 1].path)}` : ''}
                </>
              }
            />
          ) : (
            chosen.length > 0 && (
              <div className="button-row">
                <button type="button" className="primary" onClick={() => cloud.free(chosen.map((f) => ({ path: f.path, fingerprint: f.fingerprint })))}>
                  <CloudDownload size={15} aria-hidden="true" />
                  {freeLabel(chosen)}
                </button>
              </div>
            )
          )}
          {cloud.report && <FreeReport report={cloud.report} onClose={cloud.clearReport} />}
        </section>
      )}
    </div>
  );
}

function FreeReport({ report, onClose }: { report: CloudFreeReport; onClose: () => void }) {
  const { home } = useShell();
  const others = report.report.items.filter((i) => i.outcome !== 'freed');
  return (
    <div className="archive-report">
      <div className="stat-grid">
        {(
          [
            [tr('Libérés', 'Freed'), formatCount(report.report.freed)],
            [tr('Espace libéré', 'Space freed'), formatBytes(report.report.freedBytes)],
            [tr('Espace libre avant → après', 'Free space before → after'), `${formatBytes(report.freeBefore)} → ${formatBytes(report.freeAfter)}`],
            [tr('Demandés · écartés', 'Requested · skipped'), `${formatCount(report.report.requested)} · ${formatCount(skippedCount(report))}`],
          ] as const
        ).map(([label, value]) => (
          <div key={label} className="figure">
            <span className="metric-label">{label}</span>
            <strong>{value}</strong>
          </div>
        ))}
      </div>
      {others.map((item) => {
        const requested = item.outcome === 'requested';
        const Icon = requested ? CircleCheck : CircleX;
        return (
          <div key={item.path} className={requested ? 'result-row' : 'result-row refused'}>
            <Icon size={16} className={requested ? 'green' : 'red'} aria-hidden="true" />
            <div className="result-path">
              <strong title={item.path}>{baseName(item.path)}</strong>
              <span className="muted">{shortenHome(item.path, home)}</span>
            </div>
            <div className="result-notes">{item.message}</div>
            <div className="result-size right">{requested ? formatBytes(item.allocated) : null}</div>
          </div>
        );
      })}
      <button type="button" className="text-btn" onClick={onClose}>
        {tr('Fermer le rapport', 'Close the report')}
      </button>
    </div>
  );
}
