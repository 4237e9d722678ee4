import '../screens.css';
import './devtools.css';
import { useCallback, useEffect, useState } from 'react';
import { Alert, Modal } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { TabPanel, Tabs } from '../../components/Choices';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import type { Entry } from '../../foundations/items';
import type { ToolStatus } from '../../foundations/records';
import { CleanupPanel } from '../../cleanup';
import { messageOf } from '../../hooks/operation';
import type { Cleanup, GitProject, GitProjects, Overview } from '../../hooks';
import { MeasureButton, MeasureCard } from '../Measure';
import { GitProjectsTab } from './GitProjectsTab';
import { IdeDataTab } from './IdeDataTab';
import { CargoTab, CursorTab, DockerTab, FoldersTab, PackagesTab } from './OverviewTabs';
import { actionFailureText, actionResultText, devTabs, type DevAction, type DevTab } from './devtools';

interface Props {
  overview: Overview;
  git: GitProjects;
  cleanup: Cleanup;
  // Adds projects to the archive's list and shows the archive screen.
  archiveProjects: (projects: GitProject[]) => void;
}

export function DevToolsScreen({ overview, git, cleanup, archiveProjects }: Props) {
  const [tab, setTab] = useState<DevTab>('git');
  const [showAll, setShowAll] = useState(false);
  const [tools, setTools] = useState<ToolStatus[] | null>(null);
  const [pending, setPending] = useState<DevAction | null>(null);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  // Folders an action gave back instead of running its tool on them.
  const [review, setReview] = useState<Entry[]>([]);
  const [reviewVersion, setReviewVersion] = useState(0);

  const loadTools = useCallback(() => {
    if (!insideAppWindow()) return;
    api.toolStatus().then(setTools, () => setTools([]));
  }, []);
  useEffect(() => {
    if (tab === 'packages' && tools === null) loadTools();
  }, [tab, tools, loadTools]);

  const refreshMeasure = overview.refresh;
  const confirm = (action: DevAction) => {
    setPending(null);
    setWorking(true);
    setResult(null);
    api.runDevAction(action.kind, action.target).then(
      (r) => {
        setResult({ ok: true, text: actionResultText(action.title, r) });
        setReview(r.review);
        setReviewVersion((v) => v + 1);
        if (action.kind === 'tool') loadTools();
        else refreshMeasure();
        setWorking(false);
      },
      (e) => {
        setResult({ ok: false, text: actionFailureText(action.title, messageOf(e)) });
        setWorking(false);
      },
    );
  };
  const cancelPending = useCallback(() => setPending(null), []);

  return (
    <div className="devtools-screen">
      <ScreenHeader
        eyebrow={tr('OUTILS DÉVELOPPEURS', 'DEVELOPER TOOLS')}
        title={tr('Environnements de développement', 'Development environments')}
        subtitle={tr(
          'Compilations, conteneurs et données d’éditeurs, mesurés sans rien modifier.',
          'Builds, containers and editor data, measured without changing anything.',
        )}
        actions={<MeasureButton overview={overview} />}
      />
      <MeasureCard overview={overview} />
      {/* The focus lands on what a confirmed action shows while it runs and
          when it ends (see foundations/focus). */}
      {working && (
        <div data-landing tabIndex={-1}>
          <Alert kind="warning">{tr('Action en cours…', 'Working…')}</Alert>
        </div>
      )}
      {result && (
        <div data-testid="action-result" data-landing tabIndex={-1}>
          <Alert kind={result.ok ? 'warning' : 'alert'}>{result.text}</Alert>
        </div>
      )}
      {review.length > 0 && (
        <section className="panel" data-testid="action-review">
          <div className="panel-head">
            <div>
              <h2>{tr('À vérifier avant suppression', 'To check before removal')}</h2>
              <p>
                {tr(
                  'L’outil aurait nettoyé ces dossiers hors du projet : ils passent par la simulation comme tout autre élément.',
                  'The tool would have cleaned these folders outside the project: they go through the dry run like any other item.',
                )}
              </p>
            </div>
          </div>
          <CleanupPanel items={review} version={reviewVersion} cleanup={cleanup} />
        </section>
      )}
      <Tabs base="devtools" tabs={devTabs()} selected={tab} onSelect={setTab} label={tr('Outils développeurs', 'Developer tools')} />
      <TabPanel base="devtools" selected={tab}>
        {tab === 'git' && <GitProjectsTab git={git} cleanup={cleanup} onArchive={archiveProjects} />}
        {tab === 'folders' && <FoldersTab overview={overview} />}
        {tab === 'cargo' && <CargoTab overview={overview} working={working} onPrepare={setPending} openGit={() => setTab('git')} />}
        {tab === 'ide' && <IdeDataTab cleanup={cleanup} />}
        {tab === 'packages' && <PackagesTab tools={tools} working={working} onPrepare={setPending} />}
        {tab === 'docker' && (
          <DockerTab overview={overview} showAll={showAll} setShowAll={setShowAll} working={working} onPrepare={setPending} />
        )}
        {tab === 'cursor' && <CursorTab overview={overview} />}
      </TabPanel>
      {pending && (
        <Modal
          title={pending.title}
          onClose={cancelPending}
          actions={
            <>
              <button type="button" className="secondary" onClick={cancelPending}>
                {tr('Annuler', 'Cancel')}
              </button>
              <button type="button" className="danger-btn" onClick={() => confirm(pending)}>
                {tr('Confirmer', 'Confirm')}
              </button>
            </>
          }
        >
          <p>{pending.text}</p>
          <p className="muted">
            {tr('Action irréversible, journalisée dans l’historique.', 'Cannot be undone; recorded in the history.')}
          </p>
        </Modal>
      )}
    </div>
  );
}
