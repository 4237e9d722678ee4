import '../screens.css';
import './devtools.css';
import { useCallback, useEffect, useState } from 'react';
import { Brush, Package } from 'lucide-react';
import { Alert, Modal } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { ScreenHeader } from '../../components/ScreenHeader';
import { TabPanel, Tabs } from '../../components/Choices';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import type { Entry } from '../../foundations/items';
import type { ToolStatus } from '../../foundations/records';
import { CleanupPanel } from '../../cleanup';
import { messageOf } from '../../hooks/operation';
import type { Cleanup, GitProject, GitProjects } from '../../hooks';
import { GitProjectsTab } from './GitProjectsTab';
import { IdeDataTab } from './IdeDataTab';
import { actionFailureText, actionResultText, devTabs, type DevAction, type DevTab } from './devtools';

interface Props {
  git: GitProjects;
  cleanup: Cleanup;
  home: string;
  // Adds projects to the archive's list and shows the archive screen.
  archiveProjects: (projects: GitProject[]) => void;
}

export function DevToolsScreen({ git, cleanup, home, archiveProjects }: Props) {
  const [tab, setTab] = useState<DevTab>('git');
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
        setWorking(false);
      },
      (e) => {
        setResult({ ok: false, text: actionFailureText(action.title, messageOf(e)) });
        setWorking(false);
      },
    );
  };

  return (
    <div className="devtools-screen">
      <ScreenHeader
        eyebrow={tr('OUTILS DÉVELOPPEURS', 'DEVELOPER TOOLS')}
        title={tr('Environnements de développement', 'Development environments')}
        subtitle={tr(
          'Compilations, conteneurs et données d’éditeurs, mesurés sans rien modifier.',
          'Builds, containers and editor data, measured without changing anything.',
        )}
      />
      {working && <Alert kind="warning">{tr('Action en cours…', 'Working…')}</Alert>}
      {result && (
        <div data-testid="action-result">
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
          <CleanupPanel items={review} version={reviewVersion} cleanup={cleanup} home={home} />
        </section>
      )}
      <Tabs base="devtools" tabs={devTabs()} selected={tab} onSelect={setTab} label={tr('Outils développeurs', 'Developer tools')} />
      <TabPanel base="devtools" selected={tab}>
        {tab === 'git' && <GitProjectsTab git={git} cleanup={cleanup} home={home} onArchive={archiveProjects} />}
        {tab === 'ide' && <IdeDataTab cleanup={cleanup} home={home} />}
        {tab === 'packages' && <PackagesTab tools={tools} working={working} onPrepare={setPending} />}
      </TabPanel>
      {pending && (
        <Modal
          title={pending.title}
          onClose={() => setPending(null)}
          actions={
            <>
              <button type="button" className="secondary" onClick={() => setPending(null)}>
                {tr('Annuler', 'Cancel')}
              </button>
              <button type="button" className="danger" onClick={() => confirm(pending)}>
                {tr('Confirmer', 'Confirm')}
              </button>
            </>
          }
        >
          <p>{pending.text}</p>
          <p className="muted small">
            {tr('Action irréversible, journalisée dans l’historique.', 'Cannot be undone; recorded in the history.')}
          </p>
        </Modal>
      )}
    </div>
  );
}

function PackagesTab({
  tools,
  working,
  onPrepare,
}: {
  tools: ToolStatus[] | null;
  working: boolean;
  onPrepare: (a: DevAction) => void;
}) {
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
        <div className="dev-rows">
          {tools.map((t) => {
            const size = t.cacheBytes === null ? tr('taille inconnue', 'unknown size') : formatBytes(t.cacheBytes);
            return (
              <div key={t.id} className="dev-row" data-tool={t.id}>
                <Package size={16} aria-hidden="true" />
                <div className="dev-row-text">
                  <strong>{t.id}</strong>
                  <div className="muted small ellipsis">
                    {t.cachePath !== '' && `${t.cachePath} · `}
                    <code>{t.command}</code>
                  </div>
                </div>
                <span className="nowrap">{t.cacheBytes === null ? tr('Absent', 'Missing') : formatBytes(t.cacheBytes)}</span>
                <button
                  type="button"
                  className="secondary"
                  disabled={!t.available || working}
                  title={t.available ? undefined : tr(`${t.id} n’est pas installé`, `${t.id} is not installed`)}
                  onClick={() =>
                    onPrepare({
                      kind: 'tool',
                      target: t.id,
                      title: t.command,
                      text: tr(
                        `Lance « ${t.command} ». Le cache (${size}) sera vidé par ${t.id} lui-même.`,
                        `Runs “${t.command}”. The cache (${size}) is emptied by ${t.id} itself.`,
                      ),
                    })
                  }
                >
                  <Brush size={15} aria-hidden="true" />
                  {t.available ? tr('Nettoyer', 'Clean') : tr('Non installé', 'Not installed')}
                </button>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
