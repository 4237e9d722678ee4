// The shell's navigation over the screen table (screens.tsx): the sidebar's
// entries, the tab bars of the sectioned screens, and the moves between them.
import type { LucideIcon } from 'lucide-react';
import { labelOf, screenTable, type ScreenDefinition, type ScreenId, type SectionedScreen, type TabId } from './screens';

export type { ScreenId, SectionedScreen, TabId };

export interface SidebarEntry {
  id: ScreenId;
  label: string;
  icon: LucideIcon;
}

export function sidebarEntries(): SidebarEntry[] {
  return screenTable
    .filter((e: ScreenDefinition) => e.shown?.() ?? true)
    .map((e) => ({ id: e.id, label: labelOf(e), icon: e.icon }));
}

const sectioned = screenTable.filter((e) => 'tabs' in e);

export const sectionTabs = (): Record<SectionedScreen, Array<{ id: TabId; label: string }>> =>
  Object.fromEntries(sectioned.map((e) => [e.id, e.tabs.map((t) => ({ id: t.id, label: labelOf(t) }))])) as Record<
    SectionedScreen,
    Array<{ id: TabId; label: string }>
  >;

export const tabSections = Object.fromEntries(sectioned.flatMap((e) => e.tabs.map((t) => [t.id, e.id]))) as Record<
  TabId,
  SectionedScreen
>;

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

export const isSectioned = (id: ScreenId): id is SectionedScreen => sectioned.some((e) => e.id === id);

// The first screen of a page: the dashboard, or the screen a reload came
// from (a language or profile change) when the sidebar offers it.
export function firstNav(screen: string | null | undefined, offered: readonly ScreenId[]): NavState {
  return screen && (offered as readonly string[]).includes(screen) ? navigate(initialNav, screen) : initialNav;
}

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
