import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { List, RefreshCw, ShieldCheck, X } from 'lucide-react';
import wordmark from '../assets/wordmark.svg';
import { insideAppWindow, invoke } from '../foundations/bridge';
import { formatBytes } from '../foundations/format';
import { tr } from '../foundations/language';
import type { Entry } from '../foundations/items';
import { platform } from '../foundations/platform';
import { useEscape, useModalLayer } from '../components/layer';
import { keepFocus, returnFocus, returnPoint, screenHeading } from '../foundations/focus';
import { SectionTabsContext } from '../components/ScreenHeader';
import { TabPanel, Tabs } from '../components/Choices';
import {
  donePaths,
  firstNav,
  isSectioned,
  navigate,
  sectionTabs,
  sidebarEntries,
  type NavState,
  type ScreenId,
} from './navigation';
import { SelectionDrawer, useSelection } from '../selection';
import {
  requestPanel,
  ShellContext,
  useArchive,
  useCleanup,
  useCloud,
  useCompression,
  useDuplicates,
  useEvent,
  useGitProjects,
  useGlobalScan,
  useOverview,
  useSettings,
  useTreeScan,
  useUpdater,
  useWatch,
  type CleanupReport,
} from '../hooks';
import { renderScreen, type ShellObjects } from './screens';
import { UpdateBanner, VersionBox } from './UpdateViews';
import { DesktopNotice } from './DesktopNotice';
import { FeedbackLink } from './FeedbackLink';
import { events } from '../foundations/events';

export const APP_VERSION = '0.9.0';
// The home folder, asked of the web-view shell's path service.
const HOME_DIRECTORY = 21;

export function AppShell() {
  const tree = useTreeScan();
  const selection = useSelection();
  const global = useGlobalScan();
  const dups = useDuplicates();
  const archive = useArchive<Entry>();
  const compression = useCompression();
  const cloud = useCloud();
  const overview = useOverview();
  const watch = useWatch();
  const git = useGitProjects();
  const entries = useMemo(sidebarEntries, []);
  // A page reloaded by a change of language or profile shows the screen the
  // change was made on.
  const [nav, setNav] = useState<NavState>(() => firstNav(returnPoint()?.screen, entries.map((e) => e.id)));
  const [home, setHome] = useState('');
  const [historyVersion, setHistoryVersion] = useState(0);
  const tabs = useMemo(sectionTabs, []);
  // The updater and the remaining operation hooks plug in here as their screens are built.
  const scanning = tree.scanning;
  const settings = useSettings(tree.refresh);
  const updater = useUpdater();
  const onCleanupDone = (report: CleanupReport) => {
    const done = donePaths(report);
    selection.removeMany(done);
    global.forget(done);
    dups.forget(done);
    tree.refresh();
    setHistoryVersion((v) => v + 1);
  };
  const cleanup = useCleanup(onCleanupDone);
  const refreshTree = tree.refresh;
  // Something changed on disk besides a cleanup (the cloud freed, the trash
  // emptied, the watch's own cleaning): the scan's summary is read again and
  // the journal screens reload.
  const diskChanged = useCallback(() => {
    refreshTree();
    setHistoryVersion((v) => v + 1);
  }, [refreshTree]);
  const onCloudFreed = diskChanged;
  const shellValues = useMemo(() => ({ home, trashEmptied: diskChanged }), [home, diskChanged]);
  useEffect(() => {
    if (tree.version !== 0) setHistoryVersion((v) => v + 1);
  }, [tree.version]);

  const go = useCallback((id: string) => setNav((state) => navigate(state, id)), []);
  const [target, setTarget] = useState<ShellObjects['target']>(null);
  const explore = useCallback(
    (path: string, focus?: string) => {
      setTarget({ path, focus: focus ?? null });
      go('explorer');
    },
    [go],
  );
  const startScan = tree.start;
  const analyze = useCallback(
    (path: string) => {
      startScan(path);
      go('scan');
    },
    [startScan, go],
  );

  // The focus follows what each action shows next, never left on the body;
  // after a reload it is back on the control that made it.
  useEffect(keepFocus, []);
  useEffect(() => {
    returnFocus();
  }, []);
  // A screen chosen from the sidebar by the keys gives the focus to its
  // heading, past the sidebar; a pointer's choice leaves it where it is.
  const toHeading = useRef(false);
  useEffect(() => {
    if (!toHeading.current) return;
    toHeading.current = false;
    screenHeading()?.focus();
  }, [nav]);

  useEffect(() => {
    if (!insideAppWindow()) return;
    let shown = true;
    invoke('plugin:path|resolve_directory', { directory: HOME_DIRECTORY }).then(
      (path) => {
        if (shown && typeof path === 'string') setHome(path.endsWith('/') ? path.slice(0, -1) : path);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  const checkNow = updater.checkNow;
  useEvent(events.checkUpdates, () => checkNow(false));
  // A tray request waits for the dashboard panel that handles it.
  useEvent(events.watchOpen, () => {
    go('overview');
    requestPanel('watch');
  });
  useEvent(events.trashOpen, () => {
    go('overview');
    requestPanel('trash');
  });
  // Something changed on disk behind the page (the watch's own cleaning).
  useEvent(events.historyChanged, diskChanged);

  const current = entries.find((e) => e.id === nav.screen) ?? entries[0];
  const tabList = isSectioned(nav.screen) ? tabs[nav.screen] : null;
  const tab = isSectioned(nav.screen) ? tabList?.find((t) => t.id === nav.tabs[nav.screen as 'analysis']) : undefined;
  const tabBar: ReactNode = tabList ? (
    <Tabs
      base="section"
      className="tabs section-tabs"
      label={current.label}
      tabs={tabList.map((t) => ({ id: t.id, label: t.label }))}
      selected={tab?.id}
      onSelect={go}
    />
  ) : null;

  const historyChanged = useCallback(() => setHistoryVersion((v) => v + 1), []);
  const objects: ShellObjects = {
    tree,
    selection,
    global,
    dups,
    archive,
    compression,
    cloud,
    overview,
    watch,
    git,
    settings,
    updater,
    cleanup,
    historyVersion,
    historyChanged,
    target,
    go,
    explore,
    analyze,
    onCloudFreed,
  };

  const total = selection.items.reduce((sum, item) => sum + (item.allocated ?? 0), 0);
  const count = selection.items.length;

  const page = (
    <div className="shell" data-history-version={historyVersion} data-home={home}>
      <a className="skip-link visually-hidden" href="#content" onClick={skipToContent}>
        {tr('Aller au contenu', 'Skip to content')}
      </a>
      <aside className="sidebar" aria-label={tr('Menu principal', 'Main menu')}>
        <div className="brand">
          <img className="brand-wordmark" src={wordmark} alt="Vontrel" />
          <p>{tr('Maintenance du stockage', 'Storage maintenance')}</p>
        </div>
        <div className="side-caption">{tr('ESPACE DE TRAVAIL', 'WORKSPACE')}</div>
        <nav>
          {entries.map((entry) => {
            const Icon = entry.icon;
            const selected = entry.id === nav.screen;
            return (
              <button
                key={entry.id}
                type="button"
                className={selected ? 'nav-button selected' : 'nav-button'}
                aria-current={selected ? 'page' : undefined}
                data-screen={entry.id}
                onClick={(e) => {
                  // Enter and Space make a click of no press.
                  toHeading.current = e.detail === 0;
                  go(entry.id);
                }}
              >
                <Icon size={19} aria-hidden="true" />
                <span className="nav-label">{entry.label}</span>
              </button>
            );
          })}
        </nav>
        <div className="sidebar-bottom">
          <div className="guard">
            <ShieldCheck size={18} aria-hidden="true" />
            <div>
              <strong>{tr('Suppressions contrôlées', 'Controlled deletions')}</strong>
              <span>{tr('Simulation et confirmation obligatoires', 'Dry run and confirmation required')}</span>
            </div>
          </div>
          <FeedbackLink />
          <VersionBox updater={updater} cleanupRunning={cleanup.running !== null} />
        </div>
      </aside>
      <div className="main">
        <header className="topbar">
          <div className="breadcrumbs">
            <span>Vontrel</span>
            <span className="sep">/</span>
            <span>{current.label}</span>
            {tab && (
              <>
                <span className="sep">/</span>
                <span>{tab.label}</span>
              </>
            )}
          </div>
          <div className="top-actions">
            {scanning ? (
              <button type="button" className="status-pill" onClick={() => go('scan')}>
                <RefreshCw size={13} className="spin" aria-hidden="true" />
                {tr('Analyse en cours', 'Scanning')}
              </button>
            ) : (
              <span className="status" data-testid="local-status">
                {` LOCAL · ${platform.name.toUpperCase()}`}
              </span>
            )}
            <button
              type="button"
              className={nav.drawerOpen ? 'refresh active' : 'refresh'}
              aria-pressed={nav.drawerOpen}
              data-testid="selection-button"
              onClick={() => (nav.drawerOpen ? setNav((s) => ({ ...s, drawerOpen: false })) : go('cleanup'))}
            >
              <List size={15} aria-hidden="true" />
              {tr('Sélection', 'Selection')} · {count}
              {count !== 0 ? ` · ${formatBytes(total)}` : ''}
            </button>
          </div>
        </header>
        <main className="content" id="content">
          <UpdateBanner updater={updater} cleanupRunning={cleanup.running !== null} />
          <DesktopNotice />
          <SectionFrame tabBar={tabBar} tab={tabList ? tab?.id : undefined}>
            {renderScreen(nav.screen, tab?.id, objects)}
          </SectionFrame>
          <footer className="footer">
            <span>
              <ShieldCheck size={14} aria-hidden="true" />
              {tr(
                'Traitement local · rien n’est transmis sans votre accord · aucune suppression sans simulation ni confirmation',
                'Processed locally · nothing is sent without your consent · no deletion without a dry run and confirmation',
              )}
            </span>
            <span>Vontrel v{APP_VERSION}</span>
          </footer>
        </main>
      </div>
      {nav.drawerOpen && (
        <SelectionLayer onClose={() => setNav((s) => ({ ...s, drawerOpen: false }))}>
          <SelectionDrawer selection={selection} cleanup={cleanup} goExplorer={() => go('explorer')} />
        </SelectionLayer>
      )}
    </div>
  );
  // Every screen and the drawer read the home folder from here.
  return <ShellContext.Provider value={shellValues}>{page}</ShellContext.Provider>;
}

// The skip link leads past the sidebar to the screen's heading.
function skipToContent(e: { preventDefault: () => void }) {
  e.preventDefault();
  screenHeading()?.focus();
}

// The selection drawer over the page: it holds the keyboard while it is open,
// closes on Escape and gives the focus back to the selection button when it
// closes.
function SelectionLayer({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalLayer(ref, { returnFocus: () => document.querySelector<HTMLElement>('[data-testid="selection-button"]') });
  useEscape(ref, onClose);
  return (
    <div
      className="drawer-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={ref} className="drawer" role="dialog" aria-modal="true" aria-label={tr('Sélection', 'Selection')} tabIndex={-1}>
        <button type="button" className="icon-btn drawer-close" title={tr('Fermer', 'Close')} aria-label={tr('Fermer', 'Close')} onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        {children}
      </div>
    </div>
  );
}

// The screen, under the tab bar that its header shows; a sectioned screen is
// the panel of that tab bar.
function SectionFrame({ tabBar, tab, children }: { tabBar: ReactNode; tab: string | undefined; children: ReactNode }) {
  return (
    <SectionTabsContext.Provider value={tabBar}>
      {tab === undefined ? (
        children
      ) : (
        <TabPanel base="section" selected={tab}>
          {children}
        </TabPanel>
      )}
    </SectionTabsContext.Provider>
  );
}

export type { ScreenId };
