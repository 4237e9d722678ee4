import { useEffect, useState } from 'react';
import { LayoutGrid } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import type { Entry } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import type { Listing } from '../../foundations/records';
import { Treemap, toTreemapItems, useTreemapChildren } from '../../components/Treemap';
import { useShell } from '../../hooks';
import { openTarget } from './dashboard';

interface Props {
  root: string;
  version: number;
  explore: (path: string, focus?: string) => void;
}

// The top level of the last scan as a treemap that opens the explorer.
export function DiskMap({ root, version, explore }: Props) {
  const { home } = useShell();
  const [listing, setListing] = useState<Listing | null>(null);
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.listDirectory(root).then(
      (l) => alive && setListing(l),
      () => alive && setListing(null),
    );
    return () => {
      alive = false;
    };
  }, [root, version]);

  const entries = (listing?.entries ?? []).filter((e) => (e.allocated ?? 0) > 0);
  const children = useTreemapChildren(entries, listing?.measured ?? false);
  if (!listing || !listing.measured || entries.length === 0) return null;

  const find = (path: string): Entry | undefined =>
    entries.find((e) => e.path === path) ?? [...children.values()].flat().find((e) => e.path === path);
  const open = (path: string) => {
    const item = find(path);
    if (!item) return;
    const target = openTarget(item.path, item.kind, root);
    explore(target.folder, target.focus);
  };
  const head = () => {
    const item = selected ? find(selected) : undefined;
    explore(item && item.kind === 'dir' ? item.path : root);
  };

  return (
    <div className="panel disk-map" data-testid="disk-map">
      <div className="panel-head">
        <div>
          <h2>{tr('Carte du disque', 'Disk map')}</h2>
          <p className="muted">
            {shortenHome(root, home) || '~'} ·{' '}
            {tr('surface = espace occupé · double-clic pour ouvrir', 'area = space used · double-click to open')}
          </p>
        </div>
        <button type="button" className="secondary" onClick={head}>
          <LayoutGrid size={15} aria-hidden="true" />
          {tr('Ouvrir dans l’Explorateur', 'Open in Explorer')}
        </button>
      </div>
      <Treemap items={toTreemapItems(entries, children)} selected={selected} onSelect={setSelected} onOpen={open} />
    </div>
  );
}
