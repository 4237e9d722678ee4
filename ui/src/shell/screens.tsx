// The screens of the page, in sidebar order: each one's id, its labels, its
// icon, when it is shown (the platform, the profile) and what the content area
// renders for it, or for each tab of a sectioned screen. The sidebar, the tab
// bars, the breadcrumbs and the content area all read this one table.
import type { ReactNode } from 'react';
import {
  AppWindow,
  CloudDownload,
  Copy,
  FolderSearch,
  HardDrive,
  History,
  Layers,
  Rocket,
  Search,
  Settings,
  Sparkles,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import type { Entry } from '../foundations/items';
import { tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import { isDevProfile } from '../foundations/profile';
import type {
  Archive,
  Cleanup,
  Cloud,
  Compression,
  Duplicates,
  GitProjects,
  GlobalScan,
  Overview,
  SettingsHook,
  TreeScan,
  Updater,
  Watch,
} from '../hooks';
import type { Selection } from '../selection';
import { ArchiveScreen } from '../screens/archive/ArchiveScreen';
import { CloudFreeScreen } from '../screens/cloud/CloudFreeScreen';
import { DashboardScreen } from '../screens/dashboard/DashboardScreen';
import { DisksScreen } from '../screens/disks/DisksScreen';
import { DevToolsScreen } from '../screens/devtools/DevToolsScreen';
import { ExplorerScreen, type ExploreTarget } from '../screens/explorer/ExplorerScreen';
import { GlobalCleanupScreen } from '../screens/global-cleanup/GlobalCleanupScreen';
import { LargeFilesScreen } from '../screens/large-files/LargeFilesScreen';
import { ScanScreen } from '../screens/scan/ScanScreen';
import { DuplicatesScreen } from '../screens/duplicates/DuplicatesScreen';
import { SearchScreen } from '../screens/search/SearchScreen';
import { AiSettingsSection } from '../screens/settings/AiSettingsSection';
import { AppsScreen } from '../screens/apps/AppsScreen';
import { StartupScreen } from '../screens/startup/StartupScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';
import { JournalScreen } from '../screens/history/JournalScreen';
import { RestoreScreen } from '../screens/history/RestoreScreen';

// What the shell hands the screens: the operations it creates once, so that a
// run survives a change of screen, and the moves between screens.
export interface ShellObjects {
  tree: TreeScan;
  selection: Selection;
  global: GlobalScan;
  dups: Duplicates;
  archive: Archive<Entry>;
  compression: Compression;
  cloud: Cloud;
  overview: Overview;
  watch: Watch;
  git: GitProjects;
  settings: SettingsHook;
  updater: Updater;
  cleanup: Cleanup;
  // Counts the changes on disk that the journal and the restore list follow.
  historyVersion: number;
  historyChanged: () => void;
  // Where the explorer opens next.
  target: ExploreTarget | null;
  go: (id: string) => void;
  explore: (path: string, focus?: string) => void;
  analyze: (path: string) => void;
  onCloudFreed: () => void;
}

type Render = (shell: ShellObjects) => ReactNode;
type Labels = readonly [fr: string, en: string];

export interface TabDefinition<T extends string = string> {
  id: T;
  labels: Labels;
  render: Render;
}

// A plain screen renders itself; a sectioned one renders its tabs.
export type ScreenDefinition = {
  id: string;
  labels: Labels;
  icon: LucideIcon;
  // Whether the sidebar lists it on this system and for this profile.
  shown?: () => boolean;
} & ({ render: Render; tabs?: undefined } | { tabs: readonly TabDefinition[]; render?: undefined });

export const screenTable = [
  {
    id: 'overview',
    labels: ['Tableau de bord', 'Dashboard'],
    icon: Layers,
    render: (s) => (
      <DashboardScreen
        overview={s.overview}
        tree={s.tree}
        go={s.go}
        watch={s.watch}
        cleanup={s.cleanup}
        explore={s.explore}
      />
    ),
  },
  {
    id: 'analysis',
    labels: ['Analyse', 'Analysis'],
    icon: FolderSearch,
    tabs: [
      { id: 'scan', labels: ['Mesurer', 'Measure'], render: (s) => <ScanScreen tree={s.tree} explore={s.explore} /> },
      {
        id: 'explorer',
        labels: ['Explorateur', 'Explorer'],
        render: (s) => (
          <ExplorerScreen
            tree={s.tree}
            target={s.target}
            selection={s.selection}
            analyze={s.analyze}
            cleanup={s.cleanup}
            settings={s.settings}
          />
        ),
      },
      {
        id: 'large',
        labels: ['Fichiers volumineux', 'Large files'],
        render: (s) => (
          <LargeFilesScreen
            tree={s.tree}
            selection={s.selection}
            explore={s.explore}
            goScan={() => s.go('scan')}
            cleanup={s.cleanup}
          />
        ),
      },
    ],
  },
  {
    id: 'search',
    labels: ['Recherche', 'Search'],
    icon: Search,
    render: (s) => <SearchScreen cleanup={s.cleanup} explore={s.explore} />,
  },
  {
    id: 'global',
    labels: ['Nettoyage global', 'Global cleanup'],
    icon: Sparkles,
    render: (s) => <GlobalCleanupScreen global={s.global} cleanup={s.cleanup} />,
  },
  {
    id: 'duplicates',
    labels: ['Doublons', 'Duplicates'],
    icon: Copy,
    render: (s) => <DuplicatesScreen dups={s.dups} tree={s.tree} cleanup={s.cleanup} />,
  },
  {
    id: 'free',
    labels: ['Libérer de l’espace', 'Free up space'],
    icon: CloudDownload,
    tabs: [
      {
        id: 'cloud',
        labels: ['Cloud', 'Cloud'],
        render: (s) => <CloudFreeScreen cloud={s.cloud} onFreed={s.onCloudFreed} />,
      },
      {
        id: 'archive',
        labels: ['Archiver', 'Archive'],
        render: (s) => (
          <ArchiveScreen archive={s.archive} compression={s.compression} selection={s.selection} cleanup={s.cleanup} />
        ),
      },
    ],
  },
  {
    id: 'disks',
    labels: ['Disques et volumes', 'Disks and volumes'],
    icon: HardDrive,
    render: (s) => <DisksScreen explore={s.explore} />,
  },
  {
    id: 'apps',
    labels: ['Applications', 'Applications'],
    icon: AppWindow,
    shown: () => platform.apps,
    render: (s) => <AppsScreen cleanup={s.cleanup} />,
  },
  { id: 'startup', labels: ['Démarrage', 'Startup'], icon: Rocket, render: () => <StartupScreen /> },
  {
    id: 'devtools',
    labels: ['Outils développeurs', 'Developer tools'],
    icon: Wrench,
    shown: isDevProfile,
    render: (s) => (
      <DevToolsScreen
        overview={s.overview}
        git={s.git}
        cleanup={s.cleanup}
        archiveProjects={(projects) => {
          s.archive.add(projects);
          s.go('archive');
        }}
      />
    ),
  },
  {
    id: 'history',
    labels: ['Historique', 'History'],
    icon: History,
    tabs: [
      {
        id: 'journal',
        labels: ['Journal', 'Log'],
        render: (s) => <JournalScreen version={s.historyVersion} />,
      },
      {
        id: 'restore',
        labels: ['Restaurer', 'Restore'],
        render: (s) => (
          <RestoreScreen
            version={s.historyVersion}
            onRestored={() => {
              s.tree.refresh();
              s.historyChanged();
            }}
          />
        ),
      },
    ],
  },
  {
    id: 'settings',
    labels: ['Paramètres', 'Settings'],
    icon: Settings,
    render: (s) => (
      <SettingsScreen
        settings={s.settings}
        updater={s.updater}
        watch={s.watch}
        aiSection={<AiSettingsSection onChange={s.settings.reload} />}
      />
    ),
  },
] as const satisfies readonly ScreenDefinition[];

type Table = (typeof screenTable)[number];
export type ScreenId = Table['id'];
type Sectioned = Extract<Table, { tabs: readonly unknown[] }>;
export type SectionedScreen = Sectioned['id'];
export type TabId = Sectioned['tabs'][number]['id'];

export const labelOf = (entry: { labels: Labels }): string => tr(entry.labels[0], entry.labels[1]);

export const screenById = (id: ScreenId): ScreenDefinition => screenTable.find((s) => s.id === id) ?? screenTable[0];

// What the content area shows for a screen and, on a sectioned one, its tab.
export function renderScreen(id: ScreenId, tab: TabId | undefined, shell: ShellObjects): ReactNode {
  const screen = screenById(id);
  if (screen.render) return screen.render(shell);
  return (screen.tabs.find((t) => t.id === tab) ?? screen.tabs[0]).render(shell);
}
