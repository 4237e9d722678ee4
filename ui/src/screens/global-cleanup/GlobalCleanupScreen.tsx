import '../screens.css';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Gauge, Search, SlidersHorizontal, SquareArrowOutUpRight, Telescope, Trash2, X } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCount, formatCountOf } from '../../foundations/format';
import { untickable } from '../../foundations/items';
import { plural, tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { isDevProfile } from '../../foundations/profile';
import { Alert, EmptyState, ProgressBar, RiskBadge } from '../../components/Basics';
import { RadioGroup } from '../../components/Choices';
import { ScreenHeader } from '../../components/ScreenHeader';
import { CleanupPanel } from '../../cleanup';
import { useShell, type CategoryResult, type Cleanup, type GlobalMode, type GlobalScan } from '../../hooks';
import type { GlobalConfig } from '../types';
import { AiSummaryPanel } from './AiSummaryPanel';
import {
  canStartCustom,
  categoryPageSize,
  categorySummaries,
  categoryTick,
  customRulesCategory,
  offeredCategories,
  scanFigures,
  selectable,
  withGlobalCleanup,
  withoutDeveloperCategories,
  type CategoryRecord,
} from './config';
import { CustomRulesEditor } from './CustomRulesEditor';

type Mode = GlobalMode;

const cleanupModes = () => [
  {
    id: 'quick' as Mode,
    label: tr('Rapide', 'Quick'),
    text: tr('Caches d’applications et journaux anciens : des données régénérables, à faible risque.', 'App caches and old logs: recreatable, low-risk data.'),
    Icon: Gauge,
  },
  {
    id: 'deep' as Mode,
    label: tr('Approfondi', 'Deep'),
    text: isDevProfile()
      ? tr(
          'Ajoute les caches de développement, les compilations, les installateurs, les archives et les anciens téléchargements, à vérifier.',
          'Adds development caches, builds, installers, archives and old downloads, to be checked.',
        )
      : tr(
          'Ajoute les installateurs, les archives volumineuses et les anciens téléchargements, à vérifier.',
          'Adds installers, large archives and old downloads, to be checked.',
        ),
    Icon: Telescope,
  },
  {
    id: 'custom' as Mode,
    label: tr('Personnalisé', 'Custom'),
    text: tr(
      'Vous choisissez les catégories, les délais et vos propres règles. Vos préférences peuvent être enregistrées.',
      'You choose the categories, the time limits and your own rules. Your preferences can be saved.',
    ),
    Icon: SlidersHorizontal,
  },
];

interface Props {
  global: GlobalScan;
  cleanup: Cleanup;
}

export function GlobalCleanupScreen({ global, cleanup }: Props) {
  const dev = isDevProfile();
  const [categories, setCategories] = useState<CategoryRecord[]>([]);
  const { mode, setMode } = global;
  const [config, setConfig] = useState<GlobalConfig | null>(null);
  const [saved, setSaved] = useState('');
  const [error, setError] = useState('');
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    api.globalCategories().then(
      (list) => alive && setCategories(offeredCategories(list, dev)),
      (e) => alive && setError(String(e)),
    );
    Promise.all([api.getSettings(), api.globalPreset('deep')]).then(
      ([settings, deep]) => alive && setConfig(withoutDeveloperCategories(settings.globalCleanup ?? deep, dev)),
      (e) => alive && setError(String(e)),
    );
    return () => {
      alive = false;
    };
  }, [dev]);

  const start = () => {
    setError('');
    if (mode === 'custom') {
      if (config) global.start(withoutDeveloperCategories(config, dev));
      return;
    }
    if (!insideAppWindow()) {
      global.start({ categories: [], downloadAgeDays: 0, logAgeDays: 0, nodeModulesAgeDays: 0, archiveMinMib: 0, customRules: [] });
      return;
    }
    api.globalPreset(mode).then(
      (preset) => global.start(withoutDeveloperCategories(preset, dev)),
      (e) => setError(String(e)),
    );
  };

  const save = () => {
    if (!config) return;
    api
      .getSettings()
      .then((settings) => api.saveSettings(withGlobalCleanup(settings, config)))
      .then(
        () => {
          setSaved(tr('Préférences enregistrées.', 'Preferences saved.'));
          window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => setSaved(''), 2500);
        },
        (e) => setError(String(e)),
      );
  };

  // The scan hook hands a fresh object each render; the figures follow its data.
  const { results, order, checked } = global;
  const figures = useMemo(() => scanFigures({ results, order, checked }), [results, order, checked]);
  const recordOf = (id: string) => (id === 'custom' ? customRulesCategory() : categories.find((c) => c.id === id));
  const shownError = error || global.error;
  const total = global.order.length;

  return (
    <div className="global-screen">
      <ScreenHeader
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Nettoyage global', 'Global cleanup')}
        subtitle={tr(
          'Repérez en une fois ce qui peut être nettoyé. Seules les données régénérables sont cochées d’office.',
          'Find everything that can be cleaned in one go. Only recreatable data is selected by default.',
        )}
      />
      {shownError && <Alert>{shownError}</Alert>}
      <RadioGroup
        label={tr('Mode de nettoyage', 'Cleanup mode')}
        className="mode-grid"
        optionClass="mode-card"
        options={cleanupModes().map(({ id, label, text, Icon }) => ({
          value: id,
          attrs: { 'data-mode': id },
          label: (
            <>
              <Icon size={20} aria-hidden="true" />
              <strong>{label}</strong>
              <span>{text}</span>
            </>
          ),
        }))}
        value={mode}
        disabled={global.scanning}
        onChange={setMode}
      />
      {mode === 'custom' && config && (
        <CustomRulesEditor config={config} categories={categories} onChange={setConfig} onSave={save} saved={saved} />
      )}
      <div className="button-row">
        {global.scanning ? (
          <button type="button" className="secondary" onClick={global.cancel}>
            <X size={15} aria-hidden="true" />
            {tr('Arrêter la recherche', 'Stop searching')}
          </button>
        ) : (
          <>
            <button type="button" className="primary" disabled={mode === 'custom' && !canStartCustom(config)} onClick={start}>
              <Search size={15} aria-hidden="true" />
              {tr('Rechercher les éléments nettoyables', 'Find items to clean')}
            </button>
            <span className="muted small">{tr('Lecture seule : rien n’est supprimé à cette étape.', 'Read-only: nothing is deleted at this step.')}</span>
          </>
        )}
      </div>
      {global.scanning && (
        <ProgressBar
          value={total > 0 ? Math.round((100 * figures.done) / total) : null}
          label={
            <>
              {tr('Recherche en cours…', 'Searching…')}{' '}
              <strong>
                {figures.done} / {total > 0 ? total : '…'}
              </strong>{' '}
              {plural(total, 'catégorie', 'catégories', 'category', 'categories')}
            </>
          }
        />
      )}
      {global.order.length > 0 ? (
        <>
          <div className="metrics four" data-testid="global-figures">
            <Figure id="found" label={tr('Trouvé', 'Found')} value={formatBytes(figures.foundBytes)} />
            <Figure id="items" label={tr('Éléments', 'Items')} value={formatCount(figures.all.length)} />
            <Figure id="ticked" label={tr('Coché', 'Selected')} value={formatBytes(figures.tickedBytes)} />
            <Figure id="ticked-items" label={tr('Éléments cochés', 'Selected items')} value={formatCount(figures.ticked.length)} />
          </div>
          {!global.scanning && (
            <AiSummaryPanel categories={categorySummaries({ results, order, checked }, [...categories, customRulesCategory()])} />
          )}
          {global.order.map((id) => {
            const record = recordOf(id);
            return record ? <CategoryResults key={id} record={record} result={global.results[id]} global={global} /> : null;
          })}
          <section className="panel ticked-cleanup">
            <div className="panel-head">
              <div className="panel-title">
                <Trash2 size={18} className="green" aria-hidden="true" />
                <h2>{tr('Nettoyer la sélection', 'Clean up the selection')}</h2>
              </div>
              <span className="muted small" data-testid="ticked-summary">
                {formatCountOf(figures.ticked.length, 'élément coché', 'éléments cochés', 'selected item', 'selected items')} ·{' '}
                {formatBytes(figures.tickedBytes)}
              </span>
            </div>
            <CleanupPanel
              items={figures.ticked.map(({ path, fingerprint }) => ({ path, fingerprint }))}
              version={global.version}
              cleanup={cleanup}
              hint={tr(
                'La simulation revérifie chaque élément coché sans rien modifier ; les éléments protégés ou ouverts sont refusés.',
                'The dry run checks every selected item again without changing anything; protected or open items are refused.',
              )}
            />
          </section>
        </>
      ) : (
        !global.scanning && (
          <EmptyState icon={<Search size={24} aria-hidden="true" />}>
            {tr('Choisissez un mode puis lancez la recherche.', 'Choose a mode, then start the search.')}
          </EmptyState>
        )
      )}
    </div>
  );
}

function Figure({ id, label, value }: { id: string; label: string; value: string }) {
  return (
    <div className="metric" data-metric={id}>
      <span className="metric-label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

interface BlockProps {
  record: CategoryRecord;
  result: CategoryResult | undefined;
  global: Pick<GlobalScan, 'checked' | 'setMany'>;
}

export function CategoryResults({ record, result, global }: BlockProps) {
  const { home } = useShell();
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(categoryPageSize);
  if (!result)
    return (
      <section className="panel category pending" data-category={record.id}>
        <p className="muted">{tr(`Recherche : ${record.label}…`, `Searching: ${record.label}…`)}</p>
      </section>
    );
  const tick = categoryTick(result.candidates, global.checked);
  const mine = result.candidates.filter((c) => global.checked.has(c.path));
  const tickedBytes = mine.reduce((s, c) => s + (c.allocated ?? 0), 0);
  const left = result.candidates.length - shown;
  return (
    <section className="panel category" data-category={record.id}>
      <div className="category-head">
        <input
          type="checkbox"
          aria-label={tr(`Cocher toute la catégorie ${record.label}`, `Select the whole ${record.label} category`)}
          checked={tick.all}
          disabled={tick.disabled}
          ref={(el) => {
            if (el) el.indeterminate = tick.mixed;
          }}
          onChange={() => global.setMany(tick.paths, !tick.all)}
        />
        <button type="button" className="category-title" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
          <span>
            <strong>{record.label}</strong>
            <span className="muted small">{record.description}</span>
          </span>
        </button>
        <div className="category-stats">
          <strong>{formatBytes(result.totalBytes)}</strong>
          <span className="muted small">
            {formatCount(result.candidates.length)}
            {result.truncated ? '+' : ''} {plural(result.candidates.length, 'élément', 'éléments', 'item', 'items')}
            {mine.length > 0 && tr(` · ${formatBytes(tickedBytes)} cochés`, ` · ${formatBytes(tickedBytes)} selected`)}
          </span>
        </div>
      </div>
      {open && (
        <>
          <p className="category-consequence">{record.consequence}</p>
          {result.candidates.length === 0 && <EmptyState>{tr('Rien trouvé dans cette catégorie.', 'Nothing found in this category.')}</EmptyState>}
          <div className="file-table candidates">
          {result.candidates.slice(0, shown).map((c) => {
            const on = global.checked.has(c.path);
            return (
              <div key={c.path} className={on ? 'file-row checked' : 'file-row'} data-path={c.path}>
                <input
                  type="checkbox"
                  checked={on}
                  disabled={!selectable(c)}
                  title={untickable(c) ?? undefined}
                  aria-label={tr(`Cocher ${c.name}`, `Select ${c.name}`)}
                  onChange={() => global.setMany([c.path], !on)}
                />
                <span className="file-name stacked">
                  <strong className="ellipsis" title={c.path}>
                    {c.name}
                  </strong>
                  <span className="muted ellipsis">
                    {shortenHome(c.path, home)}
                    {c.note ? ` · ${c.note}` : ''}
                  </span>
                </span>
                <span className="right">{formatBytes(c.allocated)}</span>
                <RiskBadge risk={c.risk} />
                <button
                  type="button"
                  className="icon-btn"
                  title={platform.reveal}
                  onClick={() => revealInFileManager(c.path)}
                >
                  <SquareArrowOutUpRight size={15} aria-hidden="true" />
                </button>
              </div>
            );
          })}
          </div>
          {left > 0 && (
            <button type="button" className="text-btn more" onClick={() => setShown(shown + categoryPageSize)}>
              {tr(`Afficher plus (${formatCountOf(left, 'restant', 'restants', '', '')})`, `Show more (${formatCount(left)} left)`)}
            </button>
          )}
          {result.truncated && (
            <p className="muted small">
              {tr('Seuls les 1 000 plus gros éléments de cette catégorie sont listés.', 'Only the 1,000 largest items in this category are listed.')}
            </p>
          )}
        </>
      )}
    </section>
  );
}
