import { FolderOpen, List, X } from 'lucide-react';
import { revealInFileManager } from '../foundations/desktop';
import { formatBytes, formatCount } from '../foundations/format';
import { plural, tr } from '../foundations/language';
import { shortenHome } from '../foundations/paths';
import { platform } from '../foundations/platform';
import { EmptyState, PathText, RiskBadge, RiskNote } from '../components/Basics';
import { ScreenHeader } from '../components/ScreenHeader';
import { CleanupPanel } from '../cleanup/CleanupPanel';
import type { Cleanup } from '../hooks/useCleanup';
import { useShell } from '../hooks/useShell';
import type { Selection } from './useSelection';

interface Props {
  selection: Selection;
  cleanup: Cleanup;
  goExplorer: () => void;
}

export interface SelectionTotals {
  total: number;
  unmeasured: number;
}

export const selectionTotals = (items: Array<{ allocated?: number | null }>): SelectionTotals => ({
  total: items.reduce((sum, i) => sum + (i.allocated ?? 0), 0),
  unmeasured: items.filter((i) => i.allocated === null).length,
});

// The content of the shell's drawer: the chosen items, their total, and the
// cleanup panel that runs the dry run and the cleanup on them.
export function SelectionDrawer({ selection, cleanup, goExplorer }: Props) {
  const { home } = useShell();
  const { items } = selection;
  const { total, unmeasured } = selectionTotals(items);
  const busy = cleanup.running !== null;
  return (
    <div className="selection-drawer">
      <ScreenHeader
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Nettoyage sélectif', 'Selective cleanup')}
        subtitle={tr(
          'Vous choisissez précisément quoi supprimer. Rien n’est effacé sans simulation ni confirmation.',
          'You choose exactly what to delete. Nothing is erased without a dry run and confirmation.',
        )}
      />
      {items.length === 0 && !busy && cleanup.report === null && (
        <EmptyState
          icon={<List size={28} aria-hidden="true" />}
          action={
            <button type="button" className="primary" onClick={goExplorer}>
              <FolderOpen size={15} aria-hidden="true" />
              {tr('Ouvrir l’explorateur', 'Open the Explorer')}
            </button>
          }
        >
          {tr(
            'Votre sélection est vide. Cochez des fichiers ou des dossiers dans l’explorateur ou la liste des fichiers volumineux.',
            'Your selection is empty. Select files or folders in the Explorer or in the large files list.',
          )}
        </EmptyState>
      )}
      {items.length !== 0 && (
        <section className="panel" data-testid="selection-panel">
          <div className="panel-head">
            <div>
              <h2>
                {tr('Sélection', 'Selection')} ·{' '}
                {plural(
                  items.length,
                  `${formatCount(items.length)} élément`,
                  `${formatCount(items.length)} éléments`,
                  `${formatCount(items.length)} item`,
                  `${formatCount(items.length)} items`,
                )}
              </h2>
              <p data-testid="selection-total">
                {tr(`${formatBytes(total)} estimés`, `${formatBytes(total)} estimated`)}
                {unmeasured !== 0 &&
                  ` (+ ${unmeasured} ${plural(unmeasured, 'dossier non mesuré', 'dossiers non mesurés', 'unmeasured folder', 'unmeasured folders')})`}
              </p>
            </div>
            <button type="button" className="text-btn danger" disabled={busy} onClick={selection.clear}>
              {tr('Vider la sélection', 'Clear the selection')}
            </button>
          </div>
          <div className="selection-rows">
            {items.map((item) => (
              <div className="file-row selection-row" key={item.path} data-path={item.path}>
                <div className="row-main">
                  <strong>{item.name}</strong>
                  <span className="muted" title={item.path}>
                    <PathText path={shortenHome(item.path, home)} />
                  </span>
                  {item.risk && <RiskNote risk={item.risk} />}
                </div>
                <span className="row-size">{formatBytes(item.allocated)}</span>
                {item.risk && <RiskBadge risk={item.risk} />}
                <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(item.path)}>
                  <FolderOpen size={15} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  title={tr('Retirer de la sélection', 'Remove from selection')}
                  aria-label={tr('Retirer de la sélection', 'Remove from selection')}
                  disabled={busy}
                  onClick={() => selection.remove(item.path)}
                >
                  <X size={15} aria-hidden="true" />
                </button>
              </div>
            ))}
          </div>
        </section>
      )}
      <CleanupPanel
        items={items.map((i) => ({ path: i.path, fingerprint: i.fingerprint }))}
        version={selection.version}
        cleanup={cleanup}
      />
    </div>
  );
}
