import '../screens.css';
import './duplicates.css';
import { useEffect, useMemo, useState } from 'react';
import { Copy, Eye, FolderOpen, Search, SquareArrowOutUpRight, Trash2, X } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { previewFile, revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount, formatDate } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import type { DuplicateGroup } from '../../foundations/records';
import { Alert, EmptyState, ProgressBar, RiskBadge, RiskNote } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { useCleanupRequest } from '../../cleanup';
import { useShell, type Cleanup, type Duplicates, type TreeScan } from '../../hooks';
import { chooseFolder } from '../dialogs';
import {
  bulkCopies,
  bytesOf,
  duplicateSizes,
  extraCopiesLabel,
  fileStatus,
  groupCopies,
  groupPageSize,
  heldBack,
  heldBackText,
  keptPath,
  orderedGroups,
  progressView,
  recoverable,
  type KeptChoices,
} from './groups';

interface Props {
  dups: Duplicates;
  tree: Pick<TreeScan, 'summary'>;
  cleanup: Cleanup;
}

export function DuplicatesScreen({ dups, tree, cleanup }: Props) {
  const { home } = useShell();
  const scanned = tree.summary?.root ?? '';
  const [folder, setFolder] = useState(scanned || home);
  const [minSize, setMinSize] = useState(duplicateSizes()[0].bytes);
  const [choices, setChoices] = useState<KeptChoices>({});
  const [shown, setShown] = useState(groupPageSize);
  const requested = useCleanupRequest(cleanup);

  // Until a folder is known, the last scanned one or the home folder.
  useEffect(() => {
    if (folder === '' && (scanned || home)) setFolder(scanned || home);
  }, [folder, scanned, home]);

  const running = dups.running;
  const start = () => {
    setChoices({});
    setShown(groupPageSize);
    dups.start(folder, minSize);
  };
  const pick = async () => {
    const chosen = await chooseFolder(tr('Dossier où chercher les doublons', 'Folder to search for duplicates')).catch(() => null);
    if (chosen) setFolder(chosen);
  };

  const found = dups.groups;
  const groups = useMemo(() => (found ? orderedGroups(found) : found), [found]);
  const meta = dups.meta;
  const bulk = groups ? bulkCopies(groups, choices) : [];
  const held = groups ? heldBack(groups, choices) : 0;
  const progress = dups.progress ? progressView(dups.progress) : null;

  return (
    <div className="duplicates-screen">
      <ScreenHeader
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Doublons', 'Duplicates')}
        subtitle={tr(
          'Fichiers strictement identiques (empreinte BLAKE3), jamais comparés sur le seul nom.',
          'Strictly identical files (BLAKE3 checksum), never compared by name alone.',
        )}
      />
      {dups.error && <Alert>{dups.error}</Alert>}
      <div className="toolbar">
        <button type="button" className="secondary folder-btn" disabled={running} title={folder} onClick={pick}>
          <FolderOpen size={15} aria-hidden="true" />
          {shortenHome(folder, home) || tr('Choisir…', 'Choose…')}
        </button>
        <RadioGroup
          label={tr('Taille minimale', 'Minimum size')}
          options={duplicateSizes().map((s) => ({ value: s.bytes, label: s.label }))}
          value={minSize}
          disabled={running}
          onChange={setMinSize}
        />
        {running ? (
          <button type="button" className="secondary" onClick={dups.cancel}>
            <X size={15} aria-hidden="true" />
            {tr('Arrêter', 'Stop')}
          </button>
        ) : (
          <button type="button" className="primary" disabled={folder === ''} onClick={start}>
            <Search size={15} aria-hidden="true" />
            {tr('Rechercher les doublons', 'Find duplicates')}
          </button>
        )}
      </div>
      {dups.progress && progress && (
        <ProgressBar
          value={progress.value}
          label={
            <span data-testid="duplicates-progress">
              {dups.progress.phase}… {progress.detail && <strong>{progress.detail}</strong>}
            </span>
          }
        />
      )}
      {groups && meta ? (
        <>
          <div className="metrics four duplicate-figures" data-testid="duplicate-figures">
            <Figure id="groups" label={tr('Groupes de doublons', 'Duplicate groups')} value={`${formatCount(groups.length)}${meta.truncated ? '+' : ''}`} />
            <Figure id="recoverable" label={tr('Espace récupérable', 'Recoverable space')} value={formatBytes(bytesOf(bulk))} />
            <Figure id="compared" label={tr('Fichiers comparés', 'Files compared')} value={formatCount(meta.filesCompared)} />
            <Figure id="root" label={tr('Dans', 'In')} value={shortenHome(meta.root, home)} title={meta.root} />
          </div>
          <Alert kind="warning">
            {platform.mac &&
              tr(
                'Les clones APFS partagent leurs données sur le disque sans que macOS l’indique : pour eux, le gain réel peut être inférieur. ',
                'APFS clones share their data on disk without macOS saying so: for them, the real gain may be smaller. ',
              )}
            {tr('Une copie est toujours conservée.', 'One copy is always kept.')}
          </Alert>
          {bulk.length > 0 && (
            <div className="action-bar" data-testid="bulk-bar">
              <span>
                {extraCopiesLabel(bulk.length)} <span className="muted">{formatBytes(bytesOf(bulk))}</span>
              </span>
              <button type="button" className="primary" onClick={() => requested.ask(bulk, 'trash')}>
                <Trash2 size={15} aria-hidden="true" />
                {tr('Placer toutes les copies en trop dans la Corbeille…', `Move all extra copies to ${platform.theTrash}…`)}
              </button>
            </div>
          )}
          {held > 0 && <Alert kind="warning">{heldBackText(held)}</Alert>}
          {groups.slice(0, shown).map((g) => (
            <GroupPanel
              key={g.hash}
              group={g}
              choices={choices}
              onKeep={(path) => setChoices((c) => ({ ...c, [g.hash]: path }))}
              onDelete={() => requested.ask(groupCopies(g, choices), 'trash')}
            />
          ))}
          {groups.length === 0 && (
            <EmptyState>{tr('Aucun doublon trouvé au-dessus de cette taille.', 'No duplicates found above this size.')}</EmptyState>
          )}
          {groups.length > shown && (
            <button type="button" className="text-btn more" onClick={() => setShown((n) => n + groupPageSize)}>
              {tr(
                `Afficher plus de groupes (${formatCount(groups.length - shown)} restants)`,
                `Show more groups (${formatCount(groups.length - shown)} left)`,
              )}
            </button>
          )}
        </>
      ) : (
        !running && (
          <EmptyState icon={<Copy size={24} aria-hidden="true" />}>
            {tr(
              'Choisissez un dossier puis lancez la recherche. Les dépendances et sorties de compilation (node_modules, .venv, target, .next, vendor, build…) et les paquets (applications, photothèque) sont ignorés : leurs copies sont nécessaires.',
              'Choose a folder, then start the search. Dependencies and build output (node_modules, .venv, target, .next, vendor, build…) and packages (apps, photo library) are ignored: their copies are needed.',
            )}
          </EmptyState>
        )
      )}
      {requested.dialog}
    </div>
  );
}

function Figure({ id, label, value, title }: { id: string; label: string; value: string; title?: string }) {
  return (
    <div className="metric" data-metric={id} title={title}>
      <span className="metric-label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

interface GroupProps {
  group: DuplicateGroup;
  choices: KeptChoices;
  onKeep: (path: string) => void;
  onDelete: () => void;
}

function GroupPanel({ group, choices, onKeep, onDelete }: GroupProps) {
  const { home } = useShell();
  const kept = keptPath(group, choices);
  const copies = groupCopies(group, choices);
  return (
    // One of a list: when its copies go, the focus moves to the next group.
    <section className="panel dup-group" data-hash={group.hash} data-focus-row>
      <div className="panel-head">
        <div>
          <h2>
            <Copy size={16} aria-hidden="true" /> {group.files[0]?.name ?? group.hash}
          </h2>
          <p className="group-line">
            {tr(
              `${group.files.length} copies · ${formatBytes(group.size)} chacune · ${formatBytes(recoverable(group, choices))} récupérables`,
              `${group.files.length} copies · ${formatBytes(group.size)} each · ${formatBytes(recoverable(group, choices))} recoverable`,
            )}
          </p>
        </div>
        <button type="button" className="danger-btn small-btn" disabled={copies.length === 0} onClick={onDelete}>
          <Trash2 size={14} aria-hidden="true" />
          {tr('Supprimer les copies…', 'Delete the copies…')}
        </button>
      </div>
      <div className="file-table dup-files">
      {group.files.map((f) => {
        const isKept = f.path === kept;
        return (
          <div key={f.path} className={isKept ? 'file-row kept' : 'file-row'} data-path={f.path}>
            <input
              type="radio"
              name={`keep-${group.hash}`}
              checked={isKept}
              aria-label={tr(`Conserver ${f.path}`, `Keep ${f.path}`)}
              onChange={() => onKeep(f.path)}
            />
            <span className="file-name stacked">
              <strong className="ellipsis" title={f.path}>
                {shortenHome(f.path, home)}
              </strong>
              <span className="muted">
                <span className="duplicate-status">{fileStatus(group, f, choices)}</span>
                {` · ${tr('modifié le', 'modified')} ${formatDate(f.modifiedUnix)}`}
              </span>
              <RiskNote risk={f.risk} />
            </span>
            <RiskBadge risk={f.risk} />
            <span className="row-actions">
              <button type="button" className="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} onClick={() => previewFile(f.path)}>
                <Eye size={15} aria-hidden="true" />
              </button>
              <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(f.path)}>
                <SquareArrowOutUpRight size={15} aria-hidden="true" />
              </button>
            </span>
          </div>
        );
      })}
      </div>
    </section>
  );
}
