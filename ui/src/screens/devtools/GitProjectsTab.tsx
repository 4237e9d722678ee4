import { useEffect, useRef, useState } from 'react';
import {
  ChevronDown,
  ChevronRight,
  CircleCheck,
  CloudUpload,
  FolderPlus,
  GitBranch,
  RefreshCw,
  TriangleAlert,
  X,
} from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { Alert, EmptyState, ProgressBar } from '../../components/Basics';
import { formatBytes, formatCount } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { CleanupPanel } from '../../cleanup';
import { useShell, type Cleanup, type CleanupReport, type GitProject, type GitProjects } from '../../hooks';
import { chooseFolder } from '../dialogs';
import {
  ageFilters,
  commitAgeText,
  gitCleanup,
  gitRebuildableRule,
  isInactive,
  projectAge,
  shownProjects,
  type CleanMode,
} from './devtools';

interface Props {
  git: GitProjects;
  cleanup: Cleanup;
  // The projects left out of a whole-project cleanup, handed to the archive.
  onArchive: (projects: GitProject[]) => void;
}

const projects$ = (n: number) =>
  `${formatCount(n)} ${plural(n, 'projet', 'projets', 'project', 'projects')}`;

const leftOut$ = (n: number) =>
  plural(
    n,
    `${formatCount(n)} projet écarté`,
    `${formatCount(n)} projets écartés`,
    `${formatCount(n)} project left out`,
    `${formatCount(n)} projects left out`,
  );

export function GitProjectsTab({ git, cleanup, onArchive }: Props) {
  const { home } = useShell();
  const [age, setAge] = useState(90);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState<string | null>(null);
  const [mode, setMode] = useState<CleanMode>('rebuildable');
  const [version, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);

  const { projects, running, start } = git;
  useEffect(() => {
    if (projects === null && !running) start();
    // Only on the first visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A cleanup that removed something: the list is scanned again, and its
  // report stays on screen until it is closed, although nothing is ticked.
  const lastReport = useRef<CleanupReport | null>(cleanup.report);
  const [keptReport, setKeptReport] = useState(false);
  useEffect(() => {
    const report = cleanup.report;
    if (report === null) setKeptReport(false);
    if (!report || report === lastReport.current) return;
    lastReport.current = report;
    if (report.done > 0) {
      setChecked(new Set());
      setKeptReport(true);
      bump();
      start();
    }
  }, [cleanup.report, start]);

  const now = Math.floor(Date.now() / 1000);
  const list = projects ?? [];
  const shown = shownProjects(list, age, now);
  const inactive = list.filter((p) => isInactive(p, now));
  const plan = gitCleanup(shown, checked, mode);
  const allChecked = shown.length > 0 && shown.every((p) => checked.has(p.path));
  const someChecked = shown.some((p) => checked.has(p.path));

  const toggle = (path: string) => {
    setChecked((was) => {
      const next = new Set(was);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
    bump();
  };
  const toggleAll = () => {
    setChecked(allChecked ? new Set() : new Set(shown.map((p) => p.path)));
    bump();
  };
  const addFolder = () => {
    chooseFolder(tr('Dossier contenant des projets', 'Folder containing projects')).then(
      (path) => path && git.addFolder(path),
      () => {},
    );
  };
  const progress = git.progress;

  return (
    <div className="git-tab">
      <section className="panel">
        <div className="panel-head">
          <div>
            <h2>{tr('Projets Git', 'Git projects')}</h2>
            <p>
              {tr(
                'Classés par date du dernier commit. Vontrel signale tout ce qui n’existe que sur cet ordinateur avant de proposer un nettoyage.',
                'Sorted by last commit date. Vontrel flags everything that only exists on this computer before offering a cleanup.',
              )}
            </p>
          </div>
          <div className="toolbar-actions">
            <button type="button" className="secondary" disabled={running} onClick={addFolder}>
              <FolderPlus size={15} aria-hidden="true" />
              {tr('Ajouter un dossier…', 'Add a folder…')}
            </button>
            {running ? (
              <button type="button" className="secondary" onClick={git.cancel}>
                <X size={15} aria-hidden="true" />
                {tr('Arrêter', 'Stop')}
              </button>
            ) : (
              <button type="button" className="secondary" onClick={() => start()}>
                <RefreshCw size={15} aria-hidden="true" />
                {tr('Actualiser', 'Refresh')}
              </button>
            )}
          </div>
        </div>
        {git.error && <Alert>{git.error}</Alert>}
        {!git.gitAvailable && (
          <Alert kind="warning">
            {tr('Git est introuvable sur cet ordinateur. Installez-le (sous macOS : ', 'Git was not found on this computer. Install it (on macOS: ')}
            <code>xcode-select --install</code>
            {tr('), puis actualisez.', '), then refresh.')}
          </Alert>
        )}
        {progress && (
          <ProgressBar
            value={progress.total === 0 ? null : Math.round((100 * progress.done) / progress.total)}
            label={
              <>
                {tr('Analyse des dépôts', 'Scanning repositories')} ·{' '}
                <strong>
                  {progress.done} / {progress.total === 0 ? '…' : progress.total}
                </strong>
                {progress.current && ` · ${shortenHome(progress.current, home)}`}
              </>
            }
          />
        )}
        {projects && (
          <div className="metrics four" data-testid="git-figures">
            <Metric label={tr('Projets', 'Projects')} value={formatCount(list.length)} />
            <Metric label={tr('Inactifs depuis 90 j', 'Inactive for 90 days')} value={formatCount(inactive.length)} />
            <Metric
              label={tr('Recréable (inactifs)', 'Recreatable (inactive)')}
              value={formatBytes(inactive.reduce((s, p) => s + p.rebuildableBytes, 0))}
            />
            <Metric
              label={tr('Entièrement synchronisés', 'Fully synced')}
              value={formatCount(list.filter((p) => p.synced).length)}
            />
          </div>
        )}
      </section>

      {projects && (
        <section className="panel" data-testid="git-list">
          <div className="panel-head">
            <div>
              <h2>
                {projects$(shown.length)}
                {age !== 0 && tr(` sans commit depuis ${age} jours`, ` with no commit for ${age} days`)}
              </h2>
              <p>{gitRebuildableRule()}</p>
            </div>
            <RadioGroup
              label={tr('Inactivité', 'Inactivity')}
              options={ageFilters().map((f) => ({ value: f.days, label: f.label }))}
              value={age}
              onChange={(days) => {
                setAge(days);
                bump();
              }}
            />
          </div>
          {shown.length === 0 ? (
            <EmptyState>
              {list.length > 0
                ? tr('Aucun projet aussi ancien.', 'No project that old.')
                : tr(
                    'Aucun dépôt Git trouvé dans vos dossiers de projets. Ajoutez le dossier où vous les rangez.',
                    'No Git repository found in your project folders. Add the folder where you keep them.',
                  )}
            </EmptyState>
          ) : (
            <table className="file-table git-list">
              <colgroup>
                {Array.from({ length: 7 }, (_, i) => (
                  <col key={i} />
                ))}
              </colgroup>
              <thead>
                <tr>
                  <th className="tick">
                    <input
                      type="checkbox"
                      aria-label={tr('Tout cocher', 'Select all')}
                      checked={allChecked}
                      ref={(el) => {
                        if (el) el.indeterminate = someChecked && !allChecked;
                      }}
                      onChange={toggleAll}
                    />
                  </th>
                  <th>{tr('Projet', 'Project')}</th>
                  <th>{tr('Dernier commit', 'Last commit')}</th>
                  <th>{tr('État', 'Status')}</th>
                  <th className="right">{tr('Recréable', 'Recreatable')}</th>
                  <th className="right">{tr('Taille', 'Size')}</th>
                  <th>
                    <span className="visually-hidden">{tr('Actions', 'Actions')}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {shown.map((p) => (
                  <ProjectRows
                    key={p.path}
                    project={p}
                    now={now}
                    checked={checked.has(p.path)}
                    open={open === p.path}
                    onToggle={() => toggle(p.path)}
                    onOpen={() => setOpen(open === p.path ? null : p.path)}
                  />
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      {(plan.chosen.length > 0 || keptReport) && (
        <section className="panel" data-testid="git-cleanup">
          {plan.chosen.length > 0 && (
            <div className="panel-head">
              <div>
                <h2>{tr(`Nettoyer ${projects$(plan.chosen.length)}`, `Clean up ${projects$(plan.chosen.length)}`)}</h2>
                <p>
                  {formatBytes(plan.bytes)} ·{' '}
                  {tr('placés dans la Corbeille, restaurables', `moved to ${platform.theTrash}, restorable`)}
                </p>
              </div>
              <RadioGroup
                label={tr('Ce qui est nettoyé', 'What gets cleaned')}
                options={[
                  { value: 'rebuildable' as const, label: tr('Dépendances et compilations', 'Dependencies and builds') },
                  { value: 'whole' as const, label: tr('Projets entiers (synchronisés)', 'Whole projects (synced)') },
                ]}
                value={mode}
                onChange={(m) => {
                  setMode(m);
                  bump();
                }}
              />
            </div>
          )}
          {plan.chosen.length > 0 && (
            <p className="git-mode-note">
              {mode === 'rebuildable'
                ? tr(
                    'Sans risque : ces dossiers se recréent avec npm install, cargo build, pip install… Vos sources et l’historique Git restent en place.',
                    'No risk: these folders are recreated by npm install, cargo build, pip install… Your sources and Git history stay in place.',
                  )
                : tr(
                    'Uniquement les projets dont tout le travail est sur un dépôt distant : vous pourrez les récupérer par un clone.',
                    'Only projects whose work is all on a remote: you can get them back with a clone.',
                  )}
            </p>
          )}
          {plan.leftOut.length > 0 && (
            <Alert kind="warning">
              {tr(
                `${leftOut$(plan.leftOut.length)} : leur travail n’existe que sur cet ordinateur. Archivez-les d’abord vers pCloud, Google Drive ou un disque externe.`,
                `${leftOut$(plan.leftOut.length)}: their work only exists on this computer. Archive them first to pCloud, Google Drive or an external drive.`,
              )}{' '}
              <button type="button" className="text-btn" onClick={() => onArchive(plan.leftOut)}>
                <CloudUpload size={14} aria-hidden="true" />
                {tr('Archiver ces projets', 'Archive these projects')}
              </button>
            </Alert>
          )}
          {plan.items.length > 0 || keptReport ? (
            <CleanupPanel
              items={plan.items}
              version={version}
              cleanup={cleanup}
              hint={tr(
                'La simulation revérifie chaque dossier ; un projet modifié depuis l’analyse est refusé.',
                'The dry run checks every folder again; a project changed since the scan is refused.',
              )}
            />
          ) : (
            <p className="muted">{tr('Rien à nettoyer avec ce choix.', 'Nothing to clean with this choice.')}</p>
          )}
        </section>
      )}
    </div>
  );
}

function Metric({ label, value }: { label: string; value: string }) {
  return (
    <div className="metric">
      <span className="metric-label" title={label}>
        {label}
      </span>
      <strong>{value}</strong>
    </div>
  );
}

interface RowProps {
  project: GitProject;
  now: number;
  checked: boolean;
  open: boolean;
  onToggle: () => void;
  onOpen: () => void;
}

function ProjectRows({ project: p, now, checked, open, onToggle, onOpen }: RowProps) {
  const { home } = useShell();
  return (
    <>
      <tr className={checked ? 'checked' : undefined} data-project={p.name}>
        <td className="tick">
          <input
            type="checkbox"
            aria-label={tr(`Cocher ${p.name}`, `Select ${p.name}`)}
            checked={checked}
            onChange={onToggle}
          />
        </td>
        <td className="name-cell">
          <strong title={p.path}>{p.name}</strong>
          <div className="muted small ellipsis">
            {shortenHome(p.path, home)}
            {p.branch && p.branch !== 'HEAD' && (
              <>
                {' · '}
                <GitBranch size={11} aria-hidden="true" /> {p.branch}
              </>
            )}
          </div>
        </td>
        <td className="muted nowrap">{commitAgeText(projectAge(p, now))}</td>
        <td>
          {p.synced ? (
            <span className="risk-badge protege" title={tr('Tout est sur un dépôt distant', 'Everything is on a remote')}>
              <CircleCheck size={12} aria-hidden="true" /> {tr('Synchronisé', 'Synced')}
            </span>
          ) : (
            <span className="risk-badge attention" title={p.warnings.join('\n')}>
              <TriangleAlert size={12} aria-hidden="true" /> {tr('Travail local', 'Local work')}
            </span>
          )}
        </td>
        <td className="right nowrap">{p.rebuildableBytes === 0 ? '—' : formatBytes(p.rebuildableBytes)}</td>
        <td className="right nowrap muted">{formatBytes(p.allocated)}</td>
        <td className="row-actions">
          <button
            type="button"
            className="icon-btn"
            title={tr('Détails', 'Details')}
            aria-label={tr('Détails', 'Details')}
            aria-expanded={open}
            onClick={onOpen}
          >
            {open ? <ChevronDown size={15} aria-hidden="true" /> : <ChevronRight size={15} aria-hidden="true" />}
          </button>
        </td>
      </tr>
      {open && (
        <tr className="details-row">
          <td colSpan={7}>
            <div className="git-detail">
            {p.warnings.length > 0 ? (
              <ul className="warning-list">
                {p.warnings.map((w) => (
                  <li key={w}>
                    <TriangleAlert size={12} aria-hidden="true" /> {w}
                  </li>
                ))}
              </ul>
            ) : (
              <p>
                <CircleCheck size={12} aria-hidden="true" />{' '}
                {tr(
                  'Tout est commité et poussé : le projet est récupérable par un simple clone.',
                  'Everything is committed and pushed: a simple clone gets the project back.',
                )}
              </p>
            )}
            <p className="muted small">
              {p.rebuildable.length > 0
                ? `${tr('Recréable :', 'Recreatable:')} ${p.rebuildable
                    .map((r) => `${shortenHome(r.path, p.path)} (${formatBytes(r.allocated)})`)
                    .join(' · ')}`
                : tr('Aucun dossier recréable ignoré par Git.', 'No recreatable folder ignored by Git.')}
            </p>
            </div>
          </td>
        </tr>
      )}
    </>
  );
}
