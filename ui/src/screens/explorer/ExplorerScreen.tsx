import '../screens.css';
import { useCallback, useMemo, useRef, useState } from 'react';
import { FolderSearch, LayoutGrid, List, X } from 'lucide-react';
import { RadioGroup } from '../../components/Choices';
import { Alert, EmptyState } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { Treemap, toTreemapItems, useTreemapChildren } from '../../components/Treemap';
import { CheckedActions, useCleanupRequest } from '../../cleanup';
import { revealInFileManager } from '../../foundations/desktop';
import type { Entry } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import type { CleanupAction } from '../../foundations/records';
import { useShell, usePreview, type Cleanup, type SettingsHook, type TreeScan } from '../../hooks';
import type { Selection } from '../../selection';
import { ContextMenu } from './ContextMenu';
import { Crumbs } from './Crumbs';
import { FileList } from './FileList';
import { FolderNotices } from './FolderNotices';
import type { KeyAction } from './keys';
import type { ExplainRequest } from './AiExplanation';
import { PropertiesPanel } from './PropertiesPanel';
import { rowMenu } from './rowMenu';
import { actionTargets, countLine, defaultSort, filterEntries, moveFocus, noFilters, sortEntries, type Filters, type Sort } from './rows';
import { Toolbar } from './Toolbar';
import { useExplorerShortcuts } from './useExplorerShortcuts';
import { useListing } from './useListing';
import { usePlace, type ExploreTarget } from './usePlace';
import { useProperties } from './useProperties';
import { useAiLabel } from './useAiLabel';

export type { ExploreTarget } from './usePlace';

const listTabStop = () => document.querySelector<HTMLElement>('.file-table .file-row[tabindex="0"]');

interface Props {
  tree: TreeScan;
  target: ExploreTarget | null;
  selection: Pick<Selection, 'has' | 'add' | 'addMany' | 'remove' | 'removeMany' | 'toggle'>;
  analyze: (path: string) => void;
  cleanup: Cleanup;
  settings: Pick<SettingsHook, 'exclusions' | 'isExcluded' | 'setExclusions'>;
}

// Browses one folder at a time with the sizes of the last scan: filters and
// sort, a list or a size map, the properties of the focused row, and cleanup
// requests from the action bar, the context menu, the panel and the keyboard.
export function ExplorerScreen({ tree, target, selection, analyze, cleanup, settings }: Props) {
  const { home } = useShell();
  const place = usePlace(target, tree.summary?.root ?? home);
  const { path, focus, setFocus, open, up } = place;
  const [filters, setFilters] = useState<Filters>(noFilters);
  const [sort, setSort] = useState<Sort>(defaultSort);
  const folder = useListing(path, tree.version, sort);
  const { listing, partial } = folder;
  // An item whose name is not text cannot be read by that name: the panel
  // shows what its row of the listing says.
  const unnamed = listing?.entries.find((r) => r.path === focus && r.unrepresentable) ?? null;
  const details = useProperties(unnamed ? null : focus, tree.version) ?? unnamed;
  // Counts the keyboard's moves of the focus, after which the focused row
  // takes the keyboard focus.
  const [focusMoves, setFocusMoves] = useState(0);
  const [view, setView] = useState<'list' | 'treemap'>('list');
  const [menu, setMenu] = useState<{ x: number; y: number; entry: Entry } | null>(null);
  // The "explain" order not yet acted upon: the panel clears it when it
  // opens its dialog, so a panel mounted again for the same item (the
  // folder opened and left, another view) does not open it a second time.
  const [explainRequest, setExplainRequest] = useState<ExplainRequest | null>(null);
  const explainOrders = useRef(0);
  const explained = useCallback((n: number) => setExplainRequest((r) => (r?.n === n ? null : r)), []);
  // A dialog that closes after its rows went gives the focus to the list.
  const requested = useCleanupRequest(cleanup, listTabStop);
  const filterRef = useRef<HTMLInputElement>(null);
  const preview = usePreview();
  const aiLabel = useAiLabel();

  const rows = useMemo(
    () => sortEntries(filterEntries(listing?.entries ?? [], filters, Math.floor(Date.now() / 1000)), sort),
    [listing, filters, sort],
  );
  const checked = rows.filter((r) => selection.has(r.path));
  const children = useTreemapChildren(view === 'treemap' ? rows : [], listing?.measured ?? false);

  const request = (row: Entry | null, action: CleanupAction) => {
    const items = actionTargets(row, checked, selection.has);
    if (items.length > 0) requested.ask(items, action);
  };

  // The focused row among the filtered ones; open, quickLook and toggle are
  // only asked for when there is one.
  const row = rows.find((r) => r.path === focus) ?? null;
  const runKey = (action: KeyAction) => {
    switch (action) {
      case 'search':
        filterRef.current?.focus();
        break;
      case 'delete':
      case 'trash':
        request(row, action);
        break;
      case 'up':
        up(listing);
        break;
      case 'next':
      case 'previous':
      case 'first':
      case 'last':
        setFocus(moveFocus(rows, focus, action));
        setFocusMoves((n) => n + 1);
        break;
      case 'open':
        if (row) open(row);
        break;
      case 'quickLook':
        if (row && row.kind === 'file' && !row.unrepresentable) preview.open(row.path);
        break;
      case 'toggle':
        if (row) selection.toggle(row);
        break;
      case 'menu': {
        // Under the focused row's name, as a right click there would.
        const el = [...document.querySelectorAll<HTMLElement>('.file-row[data-path]')].find((r) => r.dataset.path === row?.path);
        const box = el?.querySelector('.file-name')?.getBoundingClientRect();
        if (row) setMenu({ x: box ? box.left + 16 : 0, y: box ? box.bottom : 0, entry: row });
        break;
      }
    }
  };
  useExplorerShortcuts({ blocked: menu !== null || requested.open, focused: row !== null, run: runKey });

  const menuFor = (entry: Entry) =>
    rowMenu(entry, {
      targets: actionTargets(entry, checked, selection.has).length,
      inSelection: selection.has(entry.path),
      excluded: settings.exclusions.includes(entry.path),
      insideExcluded: settings.isExcluded(entry.path),
      aiLabel,
      open: () => open(entry),
      analyze: () => analyze(entry.path),
      reveal: () => revealInFileManager(entry.path),
      quickLook: () => preview.open(entry.path),
      explain: () => {
        setFocus(entry.path);
        explainOrders.current += 1;
        setExplainRequest({ path: entry.path, n: explainOrders.current });
      },
      include: () => settings.setExclusions(settings.exclusions.filter((p) => p !== entry.path)),
      exclude: () => {
        selection.remove(entry.path);
        settings.setExclusions([...settings.exclusions, entry.path]);
      },
      toggle: () => selection.toggle(entry),
      request: (action) => request(entry, action),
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
          <RadioGroup
            label={tr('Affichage', 'View')}
            options={[
              {
                value: 'list' as const,
                label: (
                  <>
                    <List size={16} aria-hidden="true" />
                    {tr('Liste', 'List')}
                  </>
                ),
              },
              {
                value: 'treemap' as const,
                label: (
                  <>
                    <LayoutGrid size={16} aria-hidden="true" />
                    {tr('Carte des tailles', 'Size map')}
                  </>
                ),
              },
            ]}
            value={view}
            onChange={setView}
          />
        }
      />
      <Crumbs path={path} canGoUp={Boolean(listing?.parent)} onUp={() => up(listing)} onCrumb={place.goTo} />
      <Toolbar
        filters={filters}
        onChange={setFilters}
        fieldRef={filterRef}
        count={partial ? null : countLine(rows)}
      />
      {folder.error && <Alert>{folder.error}</Alert>}
      {preview.notice && (
        <div data-testid="preview-notice">
          <Alert kind="warning">{preview.notice}</Alert>
        </div>
      )}
      {listing && <FolderNotices listing={listing} onScan={() => analyze(path)} />}
      <div className="explorer">
        <section className={view === 'treemap' ? 'panel explorer-main map' : 'panel explorer-main'}>
          {view === 'list' ? (
            <FileList
              rows={rows}
              listed={listing !== null}
              folder={path}
              loading={folder.loading}
              partial={partial}
              sort={sort}
              onSort={setSort}
              focus={focus}
              focusMoves={focusMoves}
              selection={selection}
              onFocus={setFocus}
              onOpen={open}
              onMenu={(entry, x, y) => {
                setFocus(entry.path);
                setMenu({ x, y, entry });
              }}
            />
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
        <aside className="panel explorer-side" aria-label={tr('Propriétés', 'Properties')}>
          {details ? (
            <PropertiesPanel
              p={details}
              inSelection={selection.has(details.path)}
              toggle={() => selection.toggle(details)}
              open={() => open(details)}
              analyze={analyze}
              remove={(action) => requested.ask([details], action)}
              explainRequest={explainRequest}
              onExplained={explained}
            />
          ) : (
            <EmptyState icon={<FolderSearch size={24} aria-hidden="true" />}>
              {tr('Sélectionnez un élément pour afficher ses propriétés.', 'Select an item to see its properties.')}
            </EmptyState>
          )}
        </aside>
      </div>
      <CheckedActions
        checked={checked}
        label={(n, count) => plural(count, `${n} coché ici`, `${n} cochés ici`, `${n} selected here`, `${n} selected here`)}
        onRequest={(action) => requested.ask(checked, action)}
      >
        <button type="button" className="text-btn" onClick={() => checked.forEach((r) => selection.remove(r.path))}>
          <X size={15} aria-hidden="true" />
          {tr('Décocher', 'Deselect')}
        </button>
      </CheckedActions>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuFor(menu.entry)} onClose={() => setMenu(null)} />}
      {requested.dialog}
    </div>
  );
}
