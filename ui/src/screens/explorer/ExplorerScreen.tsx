import '../screens.css';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  ArrowUp,
  ChevronRight,
  Cloud,
  Eye,
  File,
  Folder,
  FolderSearch,
  LayoutGrid,
  Link2,
  List,
  Minus,
  Plus,
  Search,
  ShieldCheck,
  ShieldOff,
  Sparkles,
  SquareArrowOutUpRight,
  Trash2,
  TriangleAlert,
  X,
} from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCount, formatDate, formatDateTime } from '../../foundations/format';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { pathSegments } from '../../foundations/paths';
import { platform, shortcuts } from '../../foundations/platform';
import { Alert, EmptyState, RiskBadge, SizeBar } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { ScreenHeader } from '../../components/ScreenHeader';
import { Treemap, toTreemapItems, useTreemapChildren } from '../../components/Treemap';
import { CheckedActions, CleanupDialog } from '../../cleanup';
import type { Cleanup, SettingsHook, TreeScan } from '../../hooks';
import type { Selection } from '../../selection';
import { latestOnly } from '../dialogs';
import type { CleanupRequest } from '../types';
import { ContextMenu, type MenuEntry } from './ContextMenu';
import {
  actionTargets,
  ageFilters,
  defaultSort,
  explorerPageSize,
  filterEntries,
  moveFocus,
  nextSort,
  sizeFilters,
  sortEntries,
  type Sort,
  type SortKey,
} from './rows';

export interface Listing {
  path: string;
  parent: string | null;
  entries: Entry[];
  measured: boolean;
  unreadable: number;
}

export interface Properties extends Entry {
  accessedUnix?: number | null;
  mode: string;
  hardLinks: number;
  readable: boolean;
}

export interface ExploreTarget {
  path: string;
  focus?: string | null;
}

interface Props {
  tree: TreeScan;
  home: string;
  target: ExploreTarget | null;
  selection: Pick<Selection, 'has' | 'add' | 'remove' | 'toggle'>;
  analyze: (path: string) => void;
  cleanup: Cleanup;
  settings: Pick<SettingsHook, 'exclusions' | 'isExcluded' | 'setExclusions'>;
}

function EntryIcon({ kind }: { kind: Entry['kind'] }) {
  const Icon = kind === 'symlink' ? Link2 : kind === 'dir' ? Folder : File;
  return <Icon size={17} aria-hidden="true" />;
}

const quickLook = (path: string) => {
  if (insideAppWindow()) api.quickLook(path).catch(() => {});
};
const reveal = (path: string) => {
  if (insideAppWindow()) api.revealInFileManager(path).catch(() => {});
};

export function ExplorerScreen({ tree, home, target, selection, analyze, cleanup, settings }: Props) {
  const [path, setPath] = useState(target?.path ?? tree.summary?.root ?? home);
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const [sort, setSort] = useState<Sort>(defaultSort);
  const [filterText, setFilterText] = useState('');
  const [minSize, setMinSize] = useState(0);
  const [minAgeDays, setMinAgeDays] = useState(0);
  const [showHidden, setShowHidden] = useState(true);
  const [view, setView] = useState<'list' | 'treemap'>('list');
  const [focus, setFocus] = useState<string | null>(target?.focus ?? null);
  const [details, setDetails] = useState<Properties | null>(null);
  const [shown, setShown] = useState(explorerPageSize);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: Entry } | null>(null);
  const [cleanupRequest, setCleanupRequest] = useState<CleanupRequest | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const listFresh = useMemo(latestOnly, []);
  const propsFresh = useMemo(latestOnly, []);

  useEffect(() => {
    if (!target) return;
    setPath(target.path);
    setFocus(target.focus ?? null);
  }, [target]);

  useEffect(() => {
    setLoading(true);
    setError('');
    setShown(explorerPageSize);
    if (!insideAppWindow()) {
      setLoading(false);
      return;
    }
    const current = listFresh();
    (api.listDirectory(path) as Promise<Listing>).then(
      (result) => {
        if (!current()) return;
        setListing(result);
        setLoading(false);
      },
      (e) => {
        if (!current()) return;
        setError(String(e));
        setListing(null);
        setLoading(false);
      },
    );
  }, [path, tree.version, listFresh]);

  useEffect(() => {
    const current = propsFresh();
    if (focus === null || !insideAppWindow()) {
      setDetails(null);
      return;
    }
    (api.properties(focus) as Promise<Properties>).then(
      (p) => current() && setDetails(p),
      () => current() && setDetails(null),
    );
  }, [focus, tree.version, propsFresh]);

  const rows = useMemo(() => {
    const kept = filterEntries(
      listing?.entries ?? [],
      { text: filterText, minSize, minAgeDays, showHidden },
      Math.floor(Date.now() / 1000),
    );
    return sortEntries(kept, sort);
  }, [listing, filterText, minSize, minAgeDays, showHidden, sort]);
  const largest = rows.reduce((m, r) => Math.max(m, r.allocated ?? 0), 0);
  const total = rows.reduce((s, r) => s + (r.allocated ?? 0), 0);
  const checked = rows.filter((r) => selection.has(r.path));
  const rendered = rows.slice(0, shown);
  const children = useTreemapChildren(view === 'treemap' ? rows : [], listing?.measured ?? false);

  const open = useCallback((e: Pick<Entry, 'kind' | 'path'>) => {
    if (e.kind !== 'dir') return;
    setPath(e.path);
    setFocus(null);
  }, []);
  const up = () => {
    if (!listing?.parent) return;
    setFocus(listing.path);
    setPath(listing.parent);
  };
  const request = (row: Entry | null, action: 'trash' | 'delete') => {
    const items = actionTargets(row, checked, selection.has);
    if (items.length > 0) setCleanupRequest({ items, action });
  };

  const keyState = { rows, focus, menu, cleanupRequest, listing, checked };
  const keyRef = useRef(keyState);
  keyRef.current = keyState;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyRef.current;
      if (s.menu || s.cleanupRequest) return;
      if (shortcuts.mod(e) && (e.key === 'f' || e.key === 'F')) {
        e.preventDefault();
        filterRef.current?.focus();
        return;
      }
      const el = document.activeElement;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA')) return;
      const row = s.rows.find((r) => r.path === s.focus) ?? null;
      const act = (fn: () => void) => {
        e.preventDefault();
        fn();
      };
      if (shortcuts.isDelete(e)) act(() => request(row, 'delete'));
      else if (shortcuts.isTrash(e)) act(() => request(row, 'trash'));
      else if (shortcuts.isUp(e) || e.key === 'Backspace') act(up);
      else if (e.key === 'Enter' && row) open(row);
      else if (e.key === ' ' && row) act(() => quickLook(row.path));
      else if ((e.key === 'x' || e.key === 'X') && !shortcuts.mod(e) && row) act(() => selection.toggle(row));
      else if (e.key === 'ArrowDown' || e.key === 'ArrowUp')
        act(() => setFocus(moveFocus(s.rows, s.focus, e.key === 'ArrowDown')));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const allRenderedIn = rendered.length > 0 && rendered.every((r) => selection.has(r.path));
  const header = (key: SortKey | null, label: string) => {
    if (key === null) return <span className="cell head">{label}</span>;
    const on = sort.key === key;
    return (
      <button type="button" className={on ? 'cell head sorted' : 'cell head'} onClick={() => setSort(nextSort(sort, key))}>
        {label}
        {on ? (sort.ascending ? ' ↑' : ' ↓') : ''}
      </button>
    );
  };

  const menuItems = (entry: Entry): MenuEntry[] => {
    const dir = entry.kind === 'dir';
    const n = actionTargets(entry, checked, selection.has).length;
    const inSel = selection.has(entry.path);
    const items: MenuEntry[] = [];
    if (dir) {
      items.push({ label: tr('Ouvrir', 'Open'), icon: <Folder size={15} />, shortcut: '↩', onSelect: () => open(entry) });
      items.push({ label: tr('Analyser ce dossier', 'Scan this folder'), icon: <FolderSearch size={15} />, onSelect: () => analyze(entry.path) });
    }
    items.push({ label: platform.reveal, icon: <SquareArrowOutUpRight size={15} />, onSelect: () => reveal(entry.path) });
    items.push({
      label: tr('Aperçu rapide', 'Quick Look'),
      icon: <Eye size={15} />,
      shortcut: tr('Espace', 'Space'),
      disabled: dir,
      onSelect: () => quickLook(entry.path),
    });
    items.push({ label: tr('Expliquer avec Claude…', 'Explain with Claude…'), icon: <Sparkles size={15} />, onSelect: () => setFocus(entry.path) });
    if (settings.exclusions.includes(entry.path)) {
      items.push({
        label: tr('Ne plus exclure des nettoyages', 'Stop excluding from cleanups'),
        icon: <ShieldCheck size={15} />,
        onSelect: () => settings.setExclusions(settings.exclusions.filter((p) => p !== entry.path)),
      });
    } else {
      items.push({
        label: tr('Exclure des nettoyages', 'Exclude from cleanups'),
        icon: <ShieldOff size={15} />,
        disabled: settings.isExcluded(entry.path),
        onSelect: () => {
          selection.remove(entry.path);
          settings.setExclusions([...settings.exclusions, entry.path]);
        },
      });
    }
    items.push('separator');
    items.push({
      label: inSel ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection'),
      icon: inSel ? <Minus size={15} /> : <Plus size={15} />,
      disabled: entry.risk?.level === 'protege',
      onSelect: () => selection.toggle(entry),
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
      onSelect: () => request(entry, 'trash'),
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
      onSelect: () => request(entry, 'delete'),
    });
    return items;
  };

  const crumbs: ReactNode[] = [];
  const root = platform.rootLabel;
  if (root) crumbs.push(<button key="/" type="button" className="crumb" onClick={() => setPath('/')}>{root}</button>);
  pathSegments(path).forEach((c, i) => {
    if (i > 0 || root) crumbs.push(<ChevronRight key={`>${c.path}`} size={14} aria-hidden="true" />);
    crumbs.push(
      <button key={c.path} type="button" className="crumb" onClick={() => setPath(c.path)}>
        {c.label}
      </button>,
    );
  });

  return (
    <div className="explorer-screen">
      <ScreenHeader
        title={tr('Explorateur', 'Explorer')}
        subtitle={tr(
          'Parcourez vos dossiers, triez par taille et préparez une sélection à nettoyer.',
          'Browse your folders, sort by size and build a selection to clean up.',
        )}
        actions={
          <div className="segmented">
            <button type="button" className={view === 'list' ? 'selected' : undefined} onClick={() => setView('list')}>
              <List size={16} aria-hidden="true" />
              {tr('Liste', 'List')}
            </button>
            <button type="button" className={view === 'treemap' ? 'selected' : undefined} onClick={() => setView('treemap')}>
              <LayoutGrid size={16} aria-hidden="true" />
              {tr('Carte des tailles', 'Size map')}
            </button>
          </div>
        }
      />
      <div className="crumbs">
        <button
          type="button"
          className="icon-btn"
          disabled={!listing?.parent}
          title={tr(`Dossier parent (${shortcuts.labels.up})`, `Parent folder (${shortcuts.labels.up})`)}
          onClick={up}
        >
          <ArrowUp size={16} aria-hidden="true" />
        </button>
        {crumbs}
      </div>
      <div className="toolbar">
        <label className="filter">
          <Search size={15} aria-hidden="true" />
          <input
            ref={filterRef}
            value={filterText}
            placeholder={tr(`Nom ou .extension (${shortcuts.labels.search})`, `Name or .extension (${shortcuts.labels.search})`)}
            onChange={(e) => setFilterText(e.target.value)}
          />
        </label>
        <label>
          {tr('Taille minimale', 'Minimum size')}
          <select value={minSize} onChange={(e) => setMinSize(Number(e.target.value))}>
            {sizeFilters().map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          {tr('Ancienneté', 'Age')}
          <select value={minAgeDays} onChange={(e) => setMinAgeDays(Number(e.target.value))}>
            {ageFilters().map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" checked={showHidden} onChange={(e) => setShowHidden(e.target.checked)} />
          {tr('Éléments masqués', 'Hidden items')}
        </label>
        <span className="muted small" data-testid="row-count">
          {formatCount(rows.length)} {tr('éléments', 'items')} · {formatBytes(total)}
        </span>
      </div>
      {error && <Alert>{error}</Alert>}
      <CheckedActions
        checked={checked}
        label={(n) => tr(`${n} coché(s) ici`, `${n} selected here`)}
        onRequest={(action) => setCleanupRequest({ items: checked, action })}
      >
        <button type="button" className="text-btn" onClick={() => checked.forEach((r) => selection.remove(r.path))}>
          <X size={15} aria-hidden="true" />
          {tr('Décocher', 'Deselect')}
        </button>
      </CheckedActions>
      {listing && !listing.measured && (
        <Alert kind="warning">
          {tr(
            'Ce dossier n’est pas couvert par la dernière analyse : la taille des sous-dossiers est inconnue.',
            'This folder is not covered by the last scan: subfolder sizes are unknown.',
          )}{' '}
          <button type="button" className="text-btn" onClick={() => analyze(path)}>
            {tr('Analyser ce dossier', 'Scan this folder')}
          </button>
        </Alert>
      )}
      {listing && listing.unreadable !== 0 && (
        <Alert kind="warning">
          {tr(
            `${listing.unreadable} élément(s) illisible(s) dans ce dossier.`,
            `${listing.unreadable} unreadable item(s) in this folder.`,
          )}
        </Alert>
      )}
      <div className="explorer-cols">
        <section className="panel explorer-main">
          {view === 'list' ? (
            <div className="file-grid" role="grid">
              <div className="file-row head" role="row">
                <input
                  type="checkbox"
                  aria-label={tr('Tout sélectionner', 'Select all')}
                  checked={allRenderedIn}
                  onChange={() =>
                    allRenderedIn ? rendered.forEach((r) => selection.remove(r.path)) : rendered.forEach((r) => selection.add(r))
                  }
                />
                {header('name', tr('Nom', 'Name'))}
                {header('size', tr('Taille', 'Size'))}
                {header(null, tr('Contenu', 'Contents'))}
                {header('date', tr('Modifié', 'Modified'))}
                {header('type', tr('Risque', 'Risk'))}
              </div>
              {loading && !listing && <Spinner text={tr('Lecture du dossier…', 'Reading the folder…')} />}
              {rendered.map((r) => (
                <Row
                  key={r.path}
                  entry={r}
                  focused={r.path === focus}
                  checked={selection.has(r.path)}
                  largest={largest}
                  onFocus={() => setFocus(r.path)}
                  onOpen={() => open(r)}
                  onToggle={() => selection.toggle(r)}
                  onMenu={(x, y) => {
                    setFocus(r.path);
                    setMenu({ x, y, entry: r });
                  }}
                />
              ))}
              {listing && rows.length === 0 && (
                <EmptyState>{tr('Aucun élément ne correspond aux filtres.', 'No item matches the filters.')}</EmptyState>
              )}
              {rows.length > shown && (
                <button type="button" className="text-btn more" onClick={() => setShown(shown + explorerPageSize)}>
                  {tr(
                    `Afficher ${Math.min(explorerPageSize, rows.length - shown)} éléments de plus (${formatCount(rows.length - shown)} restants)`,
                    `Show ${Math.min(explorerPageSize, rows.length - shown)} more items (${formatCount(rows.length - shown)} left)`,
                  )}
                </button>
              )}
            </div>
          ) : (
            <Treemap
              items={toTreemapItems(rows, children)}
              selected={focus}
              onSelect={setFocus}
              onOpen={(key) => {
                const hit = rows.find((r) => r.path === key) ?? [...children.values()].flat().find((e) => e.path === key);
                if (hit) open(hit);
              }}
            />
          )}
        </section>
        <aside className="panel explorer-side">
          {details ? (
            <PropertiesPanel
              p={details}
              inSelection={selection.has(details.path)}
              toggle={() => selection.toggle(details)}
              open={() => open(details)}
              analyze={analyze}
              remove={(action) => setCleanupRequest({ items: [details], action })}
            />
          ) : (
            <EmptyState icon={<FolderSearch size={24} aria-hidden="true" />}>
              {tr('Sélectionnez un élément pour afficher ses propriétés.', 'Select an item to see its properties.')}
            </EmptyState>
          )}
        </aside>
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.entry)} onClose={() => setMenu(null)} />}
      {cleanupRequest && (
        <CleanupDialog
          items={cleanupRequest.items}
          initialAction={cleanupRequest.action}
          cleanup={cleanup}
          home={home}
          onClose={() => setCleanupRequest(null)}
        />
      )}
    </div>
  );
}

interface RowProps {
  entry: Entry;
  focused: boolean;
  checked: boolean;
  largest: number;
  onFocus: () => void;
  onOpen: () => void;
  onToggle: () => void;
  onMenu: (x: number, y: number) => void;
}

function Row({ entry: r, focused, checked, largest, onFocus, onOpen, onToggle, onMenu }: RowProps) {
  const protectedRow = r.risk?.level === 'protege';
  const cls = ['file-row', focused ? 'focused' : '', checked ? 'checked' : ''].filter(Boolean).join(' ');
  return (
    <div
      className={cls}
      role="row"
      data-path={r.path}
      onClick={onFocus}
      onDoubleClick={onOpen}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <input
        type="checkbox"
        checked={checked}
        disabled={protectedRow}
        title={protectedRow ? tr('Élément protégé', 'Protected item') : undefined}
        aria-label={tr(`Sélectionner ${r.name}`, `Select ${r.name}`)}
        onClick={(e) => e.stopPropagation()}
        onChange={onToggle}
      />
      <span className="cell name" title={r.path}>
        <EntryIcon kind={r.kind} />
        <span>{r.name}</span>
        {r.cloudOnly && <Cloud size={14} aria-label={tr('Dans le cloud uniquement', 'Only in the cloud')} />}
      </span>
      <span
        className="cell size"
        title={
          r.allocated === null
            ? tr('Non couvert par la dernière analyse', 'Not covered by the last scan')
            : tr(`Taille logique : ${formatBytes(r.logical)}`, `Logical size: ${formatBytes(r.logical)}`)
        }
      >
        <SizeBar value={r.allocated} max={largest} />
        {formatBytes(r.allocated)}
      </span>
      <span className="cell">
        {r.kind === 'dir'
          ? r.files === null || r.files === undefined
            ? '—'
            : tr(`${formatCount(r.files)} fich.`, `${formatCount(r.files)} files`)
          : r.extension
            ? `.${r.extension}`
            : ''}
      </span>
      <span className="cell">{formatDate(r.modifiedUnix)}</span>
      <span className="cell">
        <RiskBadge risk={r.risk} />
      </span>
    </div>
  );
}

interface PanelProps {
  p: Properties;
  inSelection: boolean;
  toggle: () => void;
  open: () => void;
  analyze: (path: string) => void;
  remove: (action: 'trash' | 'delete') => void;
}

function PropertiesPanel({ p, inSelection, toggle, open, analyze, remove }: PanelProps) {
  const dir = p.kind === 'dir';
  const type = dir
    ? tr('Dossier', 'Folder')
    : p.kind === 'symlink'
      ? tr('Lien symbolique', 'Symbolic link')
      : p.extension
        ? tr(`Fichier .${p.extension}`, `.${p.extension} file`)
        : tr('Fichier', 'File');
  const rows: Array<[string, ReactNode, string?]> = [['Type', type]];
  if (p.symlinkTarget) rows.push([tr('Cible', 'Target'), p.symlinkTarget]);
  rows.push([tr('Espace occupé', 'Space used'), p.allocated === null ? tr('Non mesuré', 'Not measured') : formatBytes(p.allocated)]);
  rows.push([
    tr('Taille logique', 'Logical size'),
    p.logical === null || p.logical === undefined ? tr('Non mesurée', 'Not measured') : formatBytes(p.logical),
  ]);
  if (dir) {
    rows.push([tr('Fichiers', 'Files'), formatCount(p.files)]);
    rows.push([tr('Sous-dossiers', 'Subfolders'), formatCount(p.dirs)]);
  }
  if (p.denied) rows.push([tr('Inaccessibles', 'Inaccessible'), formatCount(p.denied)]);
  rows.push([tr('Création', 'Created'), formatDateTime(p.createdUnix)]);
  rows.push([tr('Modification', 'Modified'), formatDateTime(p.modifiedUnix)]);
  rows.push([
    tr('Dernier accès', 'Last opened'),
    <>
      {formatDateTime(p.accessedUnix)} <em>{tr('(indicatif)', '(approximate)')}</em>
    </>,
    tr('Le système ne met pas toujours à jour cette date', 'The system does not always update this date'),
  ]);
  rows.push([
    'Permissions',
    `${p.mode ? `${p.mode} · ` : ''}${p.readable ? tr('lisible', 'readable') : tr('accès refusé', 'access denied')}`,
  ]);
  if (!dir && p.hardLinks > 1) rows.push([tr('Liens physiques', 'Hard links'), String(p.hardLinks)]);
  if (p.cloudOnly) rows.push(['Cloud', tr('Présent uniquement dans le cloud', 'Only in the cloud')]);
  return (
    <div className="properties" data-testid="properties">
      <h2 title={p.path}>{p.name}</h2>
      <p className="muted small path">{p.path}</p>
      <RiskBadge risk={p.risk} />
      <p>{p.risk.reason}</p>
      <dl>
        {rows.map(([k, v, tip]) => (
          <div key={k} title={tip}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      <div className="button-row wrap">
        {dir && (
          <button type="button" className="secondary" onClick={open}>
            <Folder size={15} aria-hidden="true" />
            {tr('Ouvrir', 'Open')}
          </button>
        )}
        <button type="button" className="secondary" onClick={() => reveal(p.path)}>
          <SquareArrowOutUpRight size={15} aria-hidden="true" />
          {platform.reveal}
        </button>
        {dir && (
          <button type="button" className="secondary" onClick={() => analyze(p.path)}>
            <FolderSearch size={15} aria-hidden="true" />
            {tr('Analyser ce dossier', 'Scan this folder')}
          </button>
        )}
      </div>
      {p.risk.level === 'protege' ? (
        <p className="muted small" data-testid="protected-note">
          {tr('Élément protégé : il ne peut pas être ajouté au nettoyage.', 'Protected item: it cannot be added to a cleanup.')}
        </p>
      ) : (
        <div className="button-row wrap">
          <button type="button" className={inSelection ? 'secondary' : 'primary'} onClick={toggle}>
            {inSelection ? <Minus size={15} aria-hidden="true" /> : <Plus size={15} aria-hidden="true" />}
            {inSelection ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection')}
          </button>
          <button type="button" className="secondary" onClick={() => remove('trash')}>
            <Trash2 size={15} aria-hidden="true" />
            {tr(`Placer dans ${platform.theTrash}`, `Move to ${platform.theTrash}`)}
          </button>
          <button type="button" className="danger-btn" onClick={() => remove('delete')}>
            <TriangleAlert size={15} aria-hidden="true" />
            {tr('Supprimer définitivement…', 'Delete permanently…')}
          </button>
        </div>
      )}
    </div>
  );
}
