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
import { tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import { isDevProfile } from '../foundations/profile';

export type ScreenId =
  | 'overview'
  | 'analysis'
  | 'search'
  | 'global'
  | 'duplicates'
  | 'free'
  | 'disks'
  | 'apps'
  | 'startup'
  | 'devtools'
  | 'history'
  | 'settings';

export type TabId = 'scan' | 'explorer' | 'large' | 'cloud' | 'archive' | 'journal' | 'restore';
export type SectionedScreen = 'analysis' | 'free' | 'history';

export interface SidebarEntry {
  id: ScreenId;
  label: string;
  icon: LucideIcon;
}

export function sidebarEntries(): SidebarEntry[] {
  const all: Array<SidebarEntry & { shown?: boolean }> = [
    { id: 'overview', label: tr('Tableau de bord', 'Dashboard'), icon: Layers },
    { id: 'analysis', label: tr('Analyse', 'Analysis'), icon: FolderSearch },
    { id: 'search', label: tr('Recherche', 'Search'), icon: Search },
    { id: 'global', label: tr('Nettoyage global', 'Global cleanup'), icon: Sparkles },
    { id: 'duplicates', label: tr('Doublons', 'Duplicates'), icon: Copy },
    { id: 'free', label: tr('Libérer de l’espace', 'Free up space'), icon: CloudDownload },
    { id: 'disks', label: tr('Disques et volumes', 'Disks and volumes'), icon: HardDrive },
    { id: 'apps', label: tr('Applications', 'Applications'), icon: AppWindow, shown: platform.apps },
    { id: 'startup', label: tr('Démarrage', 'Startup'), icon: Rocket },
    { id: 'devtools', label: tr('Outils développeurs', 'Developer tools'), icon: Wrench, shown: isDevProfile() },
    { id: 'history', label: tr('Historique', 'History'), icon: History },
    { id: 'settings', label: tr('Paramètres', 'Settings'), icon: Settings },
  ];
  return all.filter((e) => e.shown !== false).map(({ id, label, icon }) => ({ id, label, icon }));
}

export const sectionTabs = (): Record<SectionedScreen, Array<{ id: TabId; label: string }>> => ({
  analysis: [
    { id: 'scan', label: tr('Mesurer', 'Measure') },
    { id: 'explorer', label: tr('Explorateur', 'Explorer') },
    { id: 'large', label: tr('Fichiers volumineux', 'Large files') },
  ],
  free: [
    { id: 'cloud', label: tr('Cloud', 'Cloud') },
    { id: 'archive', label: tr('Archiver', 'Archive') },
  ],
  history: [
    { id: 'journal', label: tr('Journal', 'Log') },
    { id: 'restore', label: tr('Restaurer', 'Restore') },
  ],
});

export const tabSections: Record<TabId, SectionedScreen> = {
  scan: 'analysis',
  explorer: 'analysis',
  large: 'analysis',
  cloud: 'free',
  archive: 'free',
  journal: 'history',
  restore: 'history',
};

export interface NavState {
  screen: ScreenId;
  tabs: Record<SectionedScreen, TabId>;
  drawerOpen: boolean;
}

export const initialNav: NavState = {
  screen: 'overview',
  tabs: { analysis: 'scan', free: 'cloud', history: 'journal' },
  drawerOpen: false,
};

export const isSectioned = (id: ScreenId): id is SectionedScreen =>
  id === 'analysis' || id === 'free' || id === 'history';

// The shell's navigation: "cleanup" opens the drawer and changes nothing
// else; any other id closes it; a tab id is remembered for its screen.
export function navigate(state: NavState, id: string): NavState {
  if (id === 'cleanup') return { ...state, drawerOpen: true };
  if (id in tabSections) {
    const section = tabSections[id as TabId];
    return { screen: section, tabs: { ...state.tabs, [section]: id as TabId }, drawerOpen: false };
  }
  return { ...state, screen: id as ScreenId, drawerOpen: false };
}

// Paths the cleanup has done, taken from its final report.
export function donePaths(report: { items?: Array<{ path: string; outcome: string }> } | null | undefined): string[] {
  return (report?.items ?? []).filter((item) => item.outcome === 'done').map((item) => item.path);
}
