import { useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, CodeXml, RefreshCw, Trash2 } from 'lucide-react';
import { RiskBadge } from '../../components/Basics';
import { Spinner } from '../../components/LogoMark';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { formatBytes, formatCountOf } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import type { IdeItem, IdeProduct } from '../../foundations/records';
import { CleanupDialog } from '../../cleanup';
import { useShell, type Cleanup } from '../../hooks';
import { latestOnly } from '../dialogs';
import { checkable, checksAfterLoad, itemKindLabel, productFigures, statusTag } from './devtools';

interface Props {
  cleanup: Cleanup;
}

export function IdeDataTab({ cleanup }: Props) {
  const { home } = useShell();
  const [products, setProducts] = useState<IdeProduct[] | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState<string | null>(null);
  const [dialog, setDialog] = useState<IdeItem[] | null>(null);
  const [reloads, setReloads] = useState(0);
  // What the user ticked or unticked during this visit, kept over reloads.
  const choices = useRef(new Map<string, boolean>());
  const fresh = useMemo(latestOnly, []);

  // Loaded on mount, on Refresh and after every cleanup report.
  useEffect(() => {
    if (!insideAppWindow()) return;
    const current = fresh();
    setProducts(null);
    api.ideInventory().then(
      (list) => {
        if (!current()) return;
        setProducts(list);
        setChecked(checksAfterLoad(list, choices.current));
      },
      () => current() && setProducts([]),
    );
  }, [cleanup.report, reloads, fresh]);

  const toggle = (path: string) =>
    setChecked((was) => {
      const next = new Set(was);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      choices.current.set(path, next.has(path));
      return next;
    });

  let body;
  if (products === null) {
    body = (
      <section className="panel">
        <Spinner text={tr('Inventaire des éditeurs et mesure des versions…', 'Listing editors and measuring versions…')} />
      </section>
    );
  } else if (products.length === 0) {
    body = (
      <section className="panel">
        <p className="empty">{tr('Aucun éditeur JetBrains ou VS Code trouvé.', 'No JetBrains or VS Code editor found.')}</p>
      </section>
    );
  } else {
    body = products.map((p) => {
      const unfolded = open === p.name;
      const figures = productFigures(p, checked);
      const ticked = p.items.filter((i) => checked.has(i.path));
      return (
        <section key={`${p.family}:${p.name}`} className="panel ide-product" data-product={p.name}>
          <div className="ide-head">
            <button
              type="button"
              className="ide-toggle"
              aria-expanded={unfolded}
              onClick={() => setOpen(unfolded ? null : p.name)}
            >
              {unfolded ? <ChevronDown size={15} aria-hidden="true" /> : <ChevronRight size={15} aria-hidden="true" />}
              <CodeXml size={16} aria-hidden="true" />
              <span className="ide-name">
                <strong>{p.name}</strong>
                <span className="muted small">
                  {p.installedVersion !== null
                    ? tr(`Version installée : ${p.installedVersion}`, `Installed version: ${p.installedVersion}`)
                    : tr('Non installé', 'Not installed')}
                  {' · '}
                  {formatCountOf(p.items.length, 'élément', 'éléments', 'item', 'items')}
                </span>
              </span>
            </button>
            <div className="ide-figures right">
              <strong>{formatBytes(figures.checked)}</strong>
              <span className="muted small">
                {tr('cochés sur', 'selected of')} {formatBytes(figures.total)}
              </span>
            </div>
            <button type="button" className="secondary" disabled={ticked.length === 0} onClick={() => setDialog(ticked)}>
              <Trash2 size={15} aria-hidden="true" />
              {tr('Supprimer…', 'Delete…')}
            </button>
          </div>
          {unfolded && (
            <div className="file-table ide-items">
              {p.items.map((item) => {
                const tag = statusTag(item.status);
                return (
                  <div key={item.path} className={checked.has(item.path) ? 'file-row ide-item checked' : 'file-row ide-item'}>
                    <input
                      type="checkbox"
                      aria-label={tr(`Cocher ${item.path}`, `Select ${item.path}`)}
                      disabled={!checkable(item)}
                      checked={checked.has(item.path)}
                      onChange={() => toggle(item.path)}
                    />
                    <div className="ide-item-text" title={item.path}>
                      <strong>{`${itemKindLabel(item.itemKind)} ${item.version}`}</strong>
                      <div className="muted small ellipsis">
                        {shortenHome(item.path, home)} · {item.note}
                      </div>
                    </div>
                    <span className={`risk-badge ${tag.tone}`}>{tag.label}</span>
                    <span className="nowrap right">{formatBytes(item.allocated)}</span>
                    <RiskBadge risk={item.risk} />
                  </div>
                );
              })}
            </div>
          )}
        </section>
      );
    });
  }

  return (
    <div className="ide-tab">
      <div className="toolbar-actions">
        <button type="button" className="secondary" disabled={products === null} onClick={() => setReloads((n) => n + 1)}>
          <RefreshCw size={15} aria-hidden="true" />
          {tr('Actualiser', 'Refresh')}
        </button>
      </div>
      {body}
      {dialog && (
        <CleanupDialog
          items={dialog}
          initialAction="trash"
          cleanup={cleanup}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
