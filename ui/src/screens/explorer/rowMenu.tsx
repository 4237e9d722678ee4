import {
  Eye,
  Folder,
  FolderSearch,
  Minus,
  Plus,
  ShieldCheck,
  ShieldOff,
  Sparkles,
  SquareArrowOutUpRight,
  Trash2,
  TriangleAlert,
} from 'lucide-react';
import { untickable, type Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { platform, shortcuts } from '../../foundations/platform';
import type { CleanupAction } from '../../foundations/records';
import type { MenuEntry } from './ContextMenu';

export interface RowMenuContext {
  // How many items a trash or delete request from this row acts on.
  targets: number;
  inSelection: boolean;
  // The row's own path is in the exclusions.
  excluded: boolean;
  // The row lies in an excluded folder (or is one).
  insideExcluded: boolean;
  // The name of the AI provider in use, null until it is known.
  aiLabel: string | null;
  open: () => void;
  analyze: () => void;
  reveal: () => void;
  quickLook: () => void;
  explain: () => void;
  exclude: () => void;
  include: () => void;
  toggle: () => void;
  request: (action: CleanupAction) => void;
}

// The context menu of a row, in its order.
export function rowMenu(entry: Entry, m: RowMenuContext): MenuEntry[] {
  const dir = entry.kind === 'dir';
  const n = m.targets;
  // The page's path of a name that is not text names no item: nothing can
  // be asked of it by that path.
  const unnamed = entry.unrepresentable === true;
  const items: MenuEntry[] = [];
  if (dir) {
    items.push({ label: tr('Ouvrir', 'Open'), icon: <Folder size={15} />, shortcut: '↩', disabled: unnamed, onSelect: m.open });
    items.push({
      label: tr('Analyser ce dossier', 'Scan this folder'),
      icon: <FolderSearch size={15} />,
      disabled: unnamed,
      onSelect: m.analyze,
    });
  }
  items.push({ label: platform.reveal, icon: <SquareArrowOutUpRight size={15} />, disabled: unnamed, onSelect: m.reveal });
  items.push({
    label: tr('Aperçu rapide', 'Quick Look'),
    icon: <Eye size={15} />,
    shortcut: tr('Espace', 'Space'),
    disabled: dir || unnamed,
    onSelect: m.quickLook,
  });
  items.push({
    label: m.aiLabel ? tr(`Expliquer avec ${m.aiLabel}…`, `Explain with ${m.aiLabel}…`) : tr('Expliquer avec l’IA…', 'Explain with AI…'),
    icon: <Sparkles size={15} />,
    disabled: unnamed,
    onSelect: m.explain,
  });
  if (m.excluded) {
    items.push({
      label: tr('Ne plus exclure des nettoyages', 'Stop excluding from cleanups'),
      icon: <ShieldCheck size={15} />,
      onSelect: m.include,
    });
  } else {
    items.push({
      label: tr('Exclure des nettoyages', 'Exclude from cleanups'),
      icon: <ShieldOff size={15} />,
      disabled: m.insideExcluded || unnamed,
      onSelect: m.exclude,
    });
  }
  items.push('separator');
  items.push({
    label: m.inSelection ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection'),
    icon: m.inSelection ? <Minus size={15} /> : <Plus size={15} />,
    disabled: untickable(entry) !== null,
    onSelect: m.toggle,
  });
  items.push('separator');
  items.push({
    label:
      n > 1
        ? tr(`Placer ${n} éléments dans ${platform.theTrash}`, `Move ${n} items to ${platform.theTrash}`)
        : tr(`Placer dans ${platform.theTrash}`, `Move to ${platform.theTrash}`),
    icon: <Trash2 size={15} />,
    shortcut: shortcuts.labels.trash,
    disabled: n === 0,
    onSelect: () => m.request('trash'),
  });
  items.push({
    label:
      n > 1
        ? tr(`Supprimer définitivement ${n} éléments…`, `Delete ${n} items permanently…`)
        : tr('Supprimer définitivement…', 'Delete permanently…'),
    icon: <TriangleAlert size={15} />,
    danger: true,
    shortcut: shortcuts.labels.delete,
    disabled: n === 0,
    onSelect: () => m.request('delete'),
  });
  return items;
}
