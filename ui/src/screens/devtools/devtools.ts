import { formatBytes } from '../../foundations/format';
import { tr } from '../../foundations/language';
import type { GitProject, IdeItem, IdeProduct, Item, ToolResult } from '../../foundations/records';

export const DAY = 86400;

export type DevTab = 'git' | 'ide' | 'packages';

export const devTabs = (): Array<{ id: DevTab; label: string }> => [
  { id: 'git', label: tr('Projets Git', 'Git projects') },
  { id: 'ide', label: tr('Éditeurs (JetBrains, VS Code)', 'Editors (JetBrains, VS Code)') },
  { id: 'packages', label: 'npm, pnpm, Yarn' },
];

// ------------------------------------------------------------- git projects

export type CleanMode = 'rebuildable' | 'whole';

export const ageFilters = (): Array<{ days: number; label: string }> => [
  { days: 0, label: tr('Tous', 'All') },
  { days: 30, label: tr('30 j et +', '30+ days') },
  { days: 90, label: tr('90 j et +', '90+ days') },
  { days: 180, label: tr('180 j et +', '180+ days') },
];

// Whole days since the last commit; null without a commit.
export function projectAge(p: Pick<GitProject, 'lastCommitUnix'>, nowSeconds: number): number | null {
  if (p.lastCommitUnix === null) return null;
  return Math.floor((nowSeconds - p.lastCommitUnix) / DAY);
}

export function commitAgeText(days: number | null): string {
  if (days === null) return tr('Aucun commit', 'No commits');
  if (days < 1) return tr('Aujourd’hui', 'Today');
  if (days < 60) return tr(`Il y a ${days} jour${days > 1 ? 's' : ''}`, `${days} day${days !== 1 ? 's' : ''} ago`);
  if (days < 730) {
    const m = Math.round(days / 30);
    return tr(`Il y a ${m} mois`, `${m} months ago`);
  }
  const y = Math.floor(days / 365);
  return tr(`Il y a ${y} ans`, `${y} years ago`);
}

// Projects without a commit are shown under every filter.
export function shownProjects(projects: GitProject[], age: number, now: number): GitProject[] {
  return projects.filter((p) => {
    const d = projectAge(p, now);
    return d === null || age === 0 || d >= age;
  });
}

export const isInactive = (p: GitProject, now: number): boolean => {
  const d = projectAge(p, now);
  return d === null || d >= 90;
};

export interface GitCleanup {
  chosen: GitProject[];
  leftOut: GitProject[];
  items: Array<Item & { name: string }>;
  bytes: number;
}

const asItem = (e: { path: string; fingerprint: string; name: string }) => ({
  path: e.path,
  fingerprint: e.fingerprint,
  name: e.name,
});

// What a cleanup of the checked projects removes: their rebuildable folders,
// or the whole projects that are synced; a project with work that exists
// only here is left out of a whole-project cleanup.
export function gitCleanup(shown: GitProject[], checked: ReadonlySet<string>, mode: CleanMode): GitCleanup {
  const chosen = shown.filter((p) => checked.has(p.path));
  if (mode === 'rebuildable') {
    return {
      chosen,
      leftOut: [],
      items: chosen.flatMap((p) => p.rebuildable.map(asItem)),
      bytes: chosen.reduce((s, p) => s + p.rebuildableBytes, 0),
    };
  }
  const synced = chosen.filter((p) => p.synced);
  return {
    chosen,
    leftOut: chosen.filter((p) => !p.synced),
    items: synced.map(asItem),
    bytes: synced.reduce((s, p) => s + (p.allocated ?? 0), 0),
  };
}

// ----------------------------------------------------------------- IDE data

export const itemKindLabel = (kind: IdeItem['itemKind']): string =>
  ({
    cache: tr('Cache', 'Cache'),
    settings: tr('Réglages', 'Settings'),
    logs: tr('Journaux', 'Logs'),
    cachedData: tr('Données en cache', 'Cached data'),
    extension: tr('Extension', 'Extension'),
    vsix: tr('Paquets d’extensions', 'Extension packages'),
  })[kind];

export const statusTag = (status: IdeItem['status']): { label: string; tone: string } =>
  ({
    current: { label: tr('Installée', 'Installed'), tone: 'protege' },
    old: { label: tr('Ancienne', 'Old'), tone: 'cache' },
    uninstalled: { label: tr('Désinstallé', 'Uninstalled'), tone: 'attention' },
  })[status];

export const checkable = (item: IdeItem): boolean => item.status !== 'current' && item.risk.level !== 'protege';

// The checks after an inventory: the native side's recommendations, with
// the user's own ticks and unticks of this visit kept over them; nothing
// that may not be ticked, and no tick of the user on an open product.
export function checksAfterLoad(products: IdeProduct[], choices: ReadonlyMap<string, boolean>): Set<string> {
  const out = new Set<string>();
  for (const p of products) {
    for (const i of p.items) {
      if (!checkable(i)) continue;
      const chosen = choices.get(i.path);
      const tick = chosen === undefined ? i.recommended : chosen && !p.running;
      if (tick) out.add(i.path);
    }
  }
  return out;
}

export function productFigures(product: IdeProduct, checked: ReadonlySet<string>): { checked: number; total: number } {
  let ticked = 0;
  let total = 0;
  for (const item of product.items) {
    total += item.allocated ?? 0;
    if (checked.has(item.path)) ticked += item.allocated ?? 0;
  }
  return { checked: ticked, total };
}

// ------------------------------------------------------------------ actions

export interface DevAction {
  kind: 'tool' | 'cargo' | 'docker';
  target: string;
  title: string;
  text: string;
}

export function actionResultText(title: string, result: ToolResult): string {
  if (!result.ran) return `${tr(`${title} : `, `${title}: `)}${result.output}`;
  if (result.freedBytes === 0) return tr(`${title} : terminé.`, `${title}: done.`);
  const size = formatBytes(result.freedBytes);
  return tr(`${title} : terminé, ${size} libérés.`, `${title}: done, ${size} freed.`);
}

export const actionFailureText = (title: string, message: string): string =>
  tr(`${title} : ${message}`, `${title}: ${message}`);
