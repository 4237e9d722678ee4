import { formatBytes, formatGiB } from '../../foundations/format';
import { plural, tr } from '../../foundations/language';
import type {
  ContainerImage,
  GitProject,
  IdeItem,
  IdeProduct,
  Item,
  OverviewFolder,
  Rebuildable,
  ToolResult,
  ToolStatus,
} from '../../foundations/records';

export const DAY = 86400;

export type DevTab = 'git' | 'folders' | 'cargo' | 'ide' | 'packages' | 'docker' | 'cursor';

export const devTabs = (): Array<{ id: DevTab; label: string }> => [
  { id: 'git', label: tr('Projets Git', 'Git projects') },
  { id: 'folders', label: tr('Dossiers connus', 'Known folders') },
  { id: 'cargo', label: tr('Dossiers recréables', 'Rebuildable folders') },
  { id: 'ide', label: tr('Éditeurs (JetBrains, VS Code)', 'Editors (JetBrains, VS Code)') },
  { id: 'packages', label: 'npm, pnpm, Yarn' },
  { id: 'docker', label: 'Docker' },
  { id: 'cursor', label: 'Cursor' },
];

// The one rule of a rebuildable folder inside a Git project, said alike on
// every tab that offers one.
export const gitRebuildableRule = () =>
  tr(
    'Dans un projet Git, un dossier recréable (node_modules, target, .venv, build…) n’est retenu que s’il est ignoré par Git : jamais vos sources ni un dossier pas encore commité.',
    'In a Git project, a recreatable folder (node_modules, target, .venv, build…) is only included if Git ignores it: never your sources, nor a folder not committed yet.',
  );

// ------------------------------------------------------- the overview's rows

// A size of the overview measure in GiB; a folder it could not read whole
// gives a lower bound, which says so.
export function measuredSize(bytes: number, partial: boolean): { text: string; title?: string } {
  if (!partial) return { text: formatGiB(bytes) };
  return {
    text: `≥ ${formatGiB(bytes)}`,
    title: tr('Mesure incomplète : accès refusé à certains fichiers', 'Incomplete measurement: access denied to some files'),
  };
}

// The tag of a known folder by the risk the native side gives it.
export const folderTag = (risk: string): { label: string; tone: string } =>
  risk === 'protege'
    ? { label: tr('Protégé', 'Protected'), tone: 'protege' }
    : risk === 'cache'
      ? { label: 'Cache', tone: 'cache' }
      : { label: tr('Prudence', 'Caution'), tone: 'attention' };

// Largest first; equal sizes keep the order they came in.
export const foldersBySize = (folders: OverviewFolder[]): OverviewFolder[] => [...folders].sort((a, b) => b.bytes - a.bytes);

export interface RebuildableGroup {
  ecosystem: string;
  bytes: number;
  items: Rebuildable[];
}

// The rebuildable folders by ecosystem, the largest group first (equal
// totals in the order the groups first appear), each in the list's order.
export function rebuildableGroups(items: Rebuildable[]): RebuildableGroup[] {
  const groups = new Map<string, RebuildableGroup>();
  for (const r of items) {
    const g = groups.get(r.ecosystem) ?? { ecosystem: r.ecosystem, bytes: 0, items: [] };
    g.bytes += r.bytes;
    g.items.push(r);
    groups.set(r.ecosystem, g);
  }
  return [...groups.values()].sort((a, b) => b.bytes - a.bytes);
}

// The project of a Cargo build folder: the path without its last "target"
// and the separator before it, in either system's way of writing.
export const cargoProject = (path: string): string => path.replace(/[/\\]target$/, '');

// The twelve hexadecimal digits that follow "sha256:".
export const shortImageId = (id: string): string => id.slice(7, 19);

export const unusedImages = (images: ContainerImage[]): ContainerImage[] => images.filter((i) => !i.referenced);

// "{unused} images sans conteneur sur {total}": French takes its number
// from the images without a container, English from all of them.
export const unusedImagesLine = (unused: number, total: number): string =>
  tr(
    plural(unused, `${unused} image sans conteneur sur ${total}`, `${unused} images sans conteneur sur ${total}`, '', ''),
    plural(total, '', '', `${unused} of ${total} image without a container`, `${unused} of ${total} images without a container`),
  );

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

export function cargoAction(r: Rebuildable): DevAction {
  const size = formatGiB(r.bytes);
  return {
    kind: 'cargo',
    target: cargoProject(r.path),
    title: `cargo clean · ${r.project}`,
    text: tr(
      `Supprime le dossier target de « ${r.project} » (${size}). La prochaine compilation repartira de zéro.`,
      `Deletes the target folder of “${r.project}” (${size}). The next build will start from scratch.`,
    ),
  };
}

export function toolAction(t: ToolStatus): DevAction {
  const size = t.cacheBytes === null ? tr('taille inconnue', 'unknown size') : formatBytes(t.cacheBytes);
  return {
    kind: 'tool',
    target: t.id,
    title: t.command,
    text: tr(
      `Lance « ${t.command} ». Le cache (${size}) sera vidé par ${t.id} lui-même.`,
      `Runs “${t.command}”. The cache (${size}) is emptied by ${t.id} itself.`,
    ),
  };
}

export const imageAction = (image: ContainerImage): DevAction => ({
  kind: 'docker',
  target: image.id,
  title: `Image ${image.name}`,
  text: tr(
    `Supprime l’image « ${image.name} » (${image.size}). Aucun conteneur ne l’utilise ; Docker refusera si une autre image en dépend. Les volumes ne sont jamais touchés.`,
    `Deletes the image “${image.name}” (${image.size}). No container uses it; Docker refuses if another image depends on it. Volumes are never touched.`,
  ),
});

export function actionResultText(title: string, result: ToolResult): string {
  if (!result.ran) return `${tr(`${title} : `, `${title}: `)}${result.output}`;
  if (result.freedBytes === 0) return tr(`${title} : terminé.`, `${title}: done.`);
  const size = formatBytes(result.freedBytes);
  return tr(`${title} : terminé, ${size} libérés.`, `${title}: done, ${size} freed.`);
}

export const actionFailureText = (title: string, message: string): string =>
  tr(`${title} : ${message}`, `${title}: ${message}`);
