import { Folder, FolderSearch, Minus, Plus, SquareArrowOutUpRight } from 'lucide-react';
import { CleanupButtons } from '../../cleanup';
import { RiskBadge } from '../../components/Basics';
import { revealInFileManager } from '../../foundations/desktop';
import { untickable } from '../../foundations/items';
import { tr } from '../../foundations/language';
import { platform } from '../../foundations/platform';
import type { CleanupAction } from '../../foundations/records';
import { AiExplanation, type ExplainRequest } from './AiExplanation';
import { propertyRows, type Described } from './properties';

interface Props {
  p: Described;
  inSelection: boolean;
  toggle: () => void;
  open: () => void;
  analyze: (path: string) => void;
  // A cleanup of this item alone.
  remove: (action: CleanupAction) => void;
  // The "explain" order of the context menu not yet acted upon, and the
  // report that it was.
  explainRequest: ExplainRequest | null;
  onExplained?: (n: number) => void;
}

// The side panel: what the focused item is, and what can be done with it.
// An item that cannot be ticked (protected, or named by no text) says why in
// place of the actions that would add it to a cleanup; one named by no text
// offers nothing that would reach it by its path.
export function PropertiesPanel({ p, inSelection, toggle, open, analyze, remove, explainRequest, onExplained }: Props) {
  const dir = p.kind === 'dir';
  const locked = untickable(p);
  return (
    <div className="props" data-testid="properties">
      <h2 title={p.path}>{p.name}</h2>
      <p className="props-path">{p.path}</p>
      <RiskBadge risk={p.risk} />
      <p className="props-reason">{p.risk.reason}</p>
      <dl>
        {propertyRows(p).map((row) => (
          <div key={row.label} title={row.tip}>
            <dt>{row.label}</dt>
            <dd>
              <span className={row.date ? 'date' : undefined}>{row.value}</span>
              {row.aside && (
                <>
                  {' '}
                  <em>{row.aside}</em>
                </>
              )}
            </dd>
          </div>
        ))}
      </dl>
      {/* The page's path of a name that is not text names no item: it can
          be neither explained, shown, opened nor scanned by that path. */}
      {!p.unrepresentable && (
        <>
          <AiExplanation path={p.path} request={explainRequest} onHandled={onExplained} />
          <div className="props-actions">
            {dir && (
              <button type="button" className="secondary" onClick={open}>
                <Folder size={15} aria-hidden="true" />
                {tr('Ouvrir', 'Open')}
              </button>
            )}
            <button type="button" className="secondary" onClick={() => revealInFileManager(p.path)}>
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
        </>
      )}
      {locked !== null ? (
        <p className="muted small" data-testid="protected-note">
          {p.unrepresentable
            ? locked
            : tr('Élément protégé : il ne peut pas être ajouté au nettoyage.', 'Protected item: it cannot be added to a cleanup.')}
        </p>
      ) : (
        <div className="props-actions">
          <button type="button" className={inSelection ? 'secondary' : 'primary'} onClick={toggle}>
            {inSelection ? <Minus size={15} aria-hidden="true" /> : <Plus size={15} aria-hidden="true" />}
            {inSelection ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection')}
          </button>
          <CleanupButtons onRequest={remove} />
        </div>
      )}
    </div>
  );
}
