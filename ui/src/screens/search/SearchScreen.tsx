import '../screens.css';
import './search.css';
import { useEffect, useRef, useState } from 'react';
import { Eye, FileWarning, FolderSearch, Search, SquareArrowOutUpRight, Trash2, X } from 'lucide-react';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { previewFile, revealInFileManager } from '../../foundations/desktop';
import { formatBytes, formatCost, formatCount, formatDate } from '../../foundations/format';
import { nextId } from '../../foundations/ids';
import { nativeUnavailableMessage, plural, tr } from '../../foundations/language';
import { parentDir, shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { isDevProfile } from '../../foundations/profile';
import { untickable } from '../../foundations/items';
import type { AiStatus, SearchHit, SearchResult, SearchSpec } from '../../foundations/records';
import { Alert, EmptyState, ProgressBar, RiskBadge, RiskNote } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { useCleanupRequest } from '../../cleanup';
import { messageOf } from '../../hooks/operation';
import { useShell, type Cleanup } from '../../hooks';
import {
  defaultSearchSpec,
  largestFilesSpec,
  listOf,
  listText,
  numberFields,
  numberOf,
  orderedHits,
  type NumberField,
  removedPaths,
  resultHeading,
  searchKinds,
  searchLocations,
  searchSorts,
  tickedHits,
  withField,
  withoutRemoved,
} from './searchQuery';
import { SentenceConsent, SentenceForm } from './SearchSentence';

export type Busy = 'none' | 'search' | 'ai';

interface Props {
  cleanup: Cleanup;
  explore: (path: string, focus?: string) => void;
}

// With a provider configured, a sentence can also set the filters: the
// provider turns it into a search, which always runs on this computer.
export function SearchScreen({ cleanup, explore }: Props) {
  const { home } = useShell();
  const [status, setStatus] = useState<AiStatus | null>(null);
  const [query, setQuery] = useState('');
  const [consentOpen, setConsentOpen] = useState(false);
  const [agree, setAgree] = useState(false);
  const [spec, setSpec] = useState<SearchSpec | null>(null);
  const [result, setResult] = useState<SearchResult | null>(null);
  // The order the hits were given in: a narrow window keeps its column.
  const [resultSort, setResultSort] = useState<SearchSpec['sort']>(defaultSearchSpec.sort);
  const [busy, setBusy] = useState<Busy>('none');
  const [error, setError] = useState('');
  const [cost, setCost] = useState<number | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [extensionsText, setExtensionsText] = useState('');
  const [namesText, setNamesText] = useState('');
  // What is typed in each number field since the form was last set from
  // outside: the field shows the text, the search takes its number.
  const [numberTexts, setNumberTexts] = useState<Partial<Record<NumberField, string>>>({});
  const current = useRef(0);
  // An interpretation that ends after the screen was left starts nothing.
  const shown = useRef(true);
  const requested = useCleanupRequest(cleanup);

  // Without a status (outside the window, or its read failed) there is no
  // sentence, as with no provider.
  useEffect(() => {
    shown.current = true;
    if (insideAppWindow())
      api.aiStatus().then(
        (s) => shown.current && setStatus(s),
        () => {},
      );
    return () => {
      shown.current = false;
    };
  }, []);
  const configured = status?.configured === true;

  // A finished cleanup takes what it removed out of the result.
  const report = cleanup.report;
  useEffect(() => {
    const removed = removedPaths(report);
    if (removed.length === 0) return;
    setResult((r) => (r ? withoutRemoved(r, removed) : r));
  }, [report]);

  const form = spec ?? defaultSearchSpec;

  const search = (with_: SearchSpec) => {
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const id = nextId();
    current.current = id;
    setBusy('search');
    setError('');
    setTicked(new Set());
    api.runSearch(with_, id).then(
      (answer) => {
        if (current.current === id && answer !== null) {
          setResult({ ...answer, hits: orderedHits(answer.hits, with_.sort) });
          setResultSort(with_.sort);
        }
      },
      (reason) => {
        if (current.current === id) setError(messageOf(reason));
      },
    ).finally(() => {
      if (current.current === id) setBusy('none');
    });
  };

  // A search set from outside the form: its lists are shown joined.
  const showSpec = (next: SearchSpec, nextCost: number | null) => {
    setSpec(next);
    setCost(nextCost);
    setExtensionsText(listText(next.extensions));
    setNamesText(listText(next.nameContains));
    setNumberTexts({});
  };

  const stop = () => {
    current.current = 0;
    setBusy('none');
    api.cancelSearch().catch(() => {});
  };

  const shortcut = () => {
    const next = largestFilesSpec();
    showSpec(next, null);
    search(next);
  };

  const interpret = async (sentence: string) => {
    if (!status) return;
    setConsentOpen(false);
    setBusy('ai');
    setError('');
    setResult(null);
    try {
      if (!status.consent) {
        await api.setAiConsent(true);
        setStatus((s) => s && { ...s, consent: true });
      }
      const answer = await api.aiInterpretSearch(sentence);
      if (!shown.current) return;
      showSpec(answer.spec, answer.costUsd);
      search(answer.spec);
    } catch (reason) {
      if (!shown.current) return;
      setError(messageOf(reason));
      setBusy('none');
    }
  };

  const submitSentence = () => {
    if (query.trim() === '' || !status) return;
    if (status.consent) {
      void interpret(query);
      return;
    }
    setAgree(false);
    setConsentOpen(true);
  };

  const checked = tickedHits(result, ticked);
  const toggle = (h: SearchHit) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(h.path)) next.delete(h.path);
      else next.add(h.path);
      return next;
    });

  return (
    <div className="search-screen">
      <ScreenHeader
        eyebrow={tr('RECHERCHE', 'SEARCH')}
        title={tr('Recherche', 'Search')}
        subtitle={
          configured && status
            ? tr(
                `Décrivez ce que vous cherchez : ${status.label} le traduit en filtres, et Vontrel cherche sur cet ordinateur. Seule votre question est envoyée.`,
                `Describe what you are looking for: ${status.label} turns it into filters, and Vontrel searches this computer. Only your question is sent.`,
              )
            : tr(
                'Retrouvez vos fichiers par emplacement, taille, ancienneté, type ou nom. Tout reste sur cet ordinateur.',
                'Find your files by location, size, age, type or name. Everything stays on this computer.',
              )
        }
      />
      {error && <Alert>{error}</Alert>}
      {configured && <SentenceForm query={query} setQuery={setQuery} busy={busy !== 'none'} onSubmit={submitSentence} />}
      {!configured && isDevProfile() && (
        <Alert kind="warning">
          {tr(
            'Recherche en langage naturel indisponible sans clé API (voir Paramètres). Les filtres ci-dessous restent utilisables.',
            'Natural-language search is unavailable without an API key (see Settings). The filters below still work.',
          )}
        </Alert>
      )}
      <div className="search-shortcuts">
        <span className="muted">{tr('Raccourci', 'Shortcut')}</span>
        <button type="button" className="chip" disabled={busy !== 'none'} onClick={shortcut}>
          <FileWarning size={14} aria-hidden="true" />
          {tr('Les plus gros fichiers', 'The largest files')}
        </button>
      </div>
      {busy === 'ai' && (
        <ProgressBar
          value={null}
          label={tr(`${status?.label ?? 'L’IA'} interprète votre demande…`, `${status?.label ?? 'The AI'} is interpreting your request…`)}
        />
      )}
      {(spec !== null || !configured) && (
        <section className="panel search-filters" data-testid="search-filters">
          <div className="panel-head">
            <div>
              <h2>{tr('Filtres', 'Filters')}</h2>
              <p>
                {form.explanation || tr('Réglez les filtres puis lancez la recherche.', 'Set the filters, then run the search.')}
                {cost !== null && ` · ${formatCost(cost)}`}
              </p>
            </div>
          </div>
          {/* Enter in a field runs the search, as its button does; while a
              search runs, its button is Stop and Enter starts nothing. */}
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (busy !== 'search') search(form);
            }}
          >
            <div className="search-fields">
              <label className="number-field">
                {tr('Emplacement', 'Location')}
                <select data-field="location" value={form.location} onChange={(e) => setSpec(withField(spec, 'location', e.target.value))}>
                  {searchLocations(form.location).map((l) => (
                    <option key={l.key} value={l.key}>
                      {l.label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="number-field">
                {tr('Type', 'Type')}
                <select data-field="kind" value={form.kind} onChange={(e) => setSpec(withField(spec, 'kind', e.target.value as SearchSpec['kind']))}>
                  {searchKinds().map((k) => (
                    <option key={k.key} value={k.key}>
                      {k.label}
                    </option>
                  ))}
                </select>
              </label>
              {numberFields().map((f) => (
                <label key={f.key} className="number-field">
                  {f.label}
                  <input
                    type="number"
                    min={0}
                    step={1}
                    data-field={f.key}
                    value={numberTexts[f.key] ?? String(form[f.key])}
                    onChange={(e) => {
                      const typed = e.target.value;
                      setNumberTexts((t) => ({ ...t, [f.key]: typed }));
                      setSpec(withField(spec, f.key, numberOf(typed)));
                    }}
                  />
                </label>
              ))}
              <label className="number-field wide">
                {tr('Extensions', 'Extensions')}
                <input
                  data-field="extensions"
                  placeholder={tr('toutes', 'all')}
                  value={extensionsText}
                  onChange={(e) => {
                    setExtensionsText(e.target.value);
                    setSpec(withField(spec, 'extensions', listOf(e.target.value)));
                  }}
                />
              </label>
              <label className="number-field wide">
                {tr('Nom contient', 'Name contains')}
                <input
                  data-field="nameContains"
                  placeholder="—"
                  value={namesText}
                  onChange={(e) => {
                    setNamesText(e.target.value);
                    setSpec(withField(spec, 'nameContains', listOf(e.target.value)));
                  }}
                />
              </label>
              <label className="number-field">
                {tr('Tri', 'Sort')}
                <select data-field="sort" value={form.sort} onChange={(e) => setSpec(withField(spec, 'sort', e.target.value as SearchSpec['sort']))}>
                  {searchSorts().map((s) => (
                    <option key={s.key} value={s.key}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <div className="button-row">
              {busy === 'search' ? (
                <button type="button" className="secondary" onClick={stop}>
                  <X size={15} aria-hidden="true" />
                  {tr('Arrêter', 'Stop')}
                </button>
              ) : (
                <button type="submit" className="primary">
                  <Search size={15} aria-hidden="true" />
                  {form.explanation ? tr('Relancer avec ces filtres', 'Search again with these filters') : tr('Rechercher', 'Search')}
                </button>
              )}
              {configured && <span className="muted">{tr('Sans nouvel appel à l’IA.', 'No new AI call.')}</span>}
            </div>
          </form>
        </section>
      )}
      {busy === 'search' && <ProgressBar value={null} label={tr('Recherche sur le disque…', 'Searching the disk…')} />}
      {result && (
        <>
          {checked.length > 0 && (
            <div className="action-bar" data-testid="search-ticked">
              <span>
                {`${formatCount(checked.length)} ${plural(checked.length, 'coché', 'cochés', 'selected', 'selected')}`}{' '}
                <span className="muted">{formatBytes(checked.reduce((s, h) => s + (h.allocated ?? 0), 0))}</span>
              </span>
              <button type="button" className="danger-btn" onClick={() => requested.ask(checked, 'trash')}>
                <Trash2 size={15} aria-hidden="true" />
                {tr('Supprimer…', 'Delete…')}
              </button>
            </div>
          )}
          <section className="panel search-results" data-testid="search-results">
            <div className="panel-head">
              <div>
                <h2>{resultHeading(result)}</h2>
                <p>
                  {tr('Dans', 'In')} {shortenHome(result.root, home)}
                </p>
              </div>
            </div>
            <div className="file-table search-hits" data-sort={resultSort}>
            {result.hits.map((h) => (
              <HitRow
                key={h.path}
                hit={h}
                ticked={ticked.has(h.path)}
                onTick={() => toggle(h)}
                onExplore={() => (h.kind === 'dir' ? explore(h.path) : explore(parentDir(h.path), h.path))}
              />
            ))}
            </div>
            {result.hits.length === 0 && <EmptyState>{tr('Aucun résultat avec ces filtres.', 'No results with these filters.')}</EmptyState>}
            {result.truncated && (
              <p className="muted">{tr('Seuls les 200 premiers résultats sont affichés.', 'Only the first 200 results are shown.')}</p>
            )}
          </section>
        </>
      )}
      {consentOpen && status && (
        <SentenceConsent
          status={status}
          query={query}
          agree={agree}
          setAgree={setAgree}
          onCancel={() => setConsentOpen(false)}
          onSend={() => void interpret(query)}
        />
      )}
      {requested.dialog}
    </div>
  );
}

interface HitProps {
  hit: SearchHit;
  ticked: boolean;
  onTick: () => void;
  onExplore: () => void;
}

function HitRow({ hit, ticked, onTick, onExplore }: HitProps) {
  const { home } = useShell();
  return (
    <div className={ticked ? 'file-row checked' : 'file-row'} data-path={hit.path}>
      <input
        type="checkbox"
        checked={ticked}
        disabled={untickable(hit) !== null}
        title={untickable(hit) ?? undefined}
        aria-label={tr(`Cocher ${hit.name}`, `Select ${hit.name}`)}
        onChange={onTick}
      />
      <span className="file-name stacked">
        <strong className="ellipsis" title={hit.path}>
          {hit.name}
        </strong>
        <span className="muted ellipsis">
          {shortenHome(hit.path, home)}
          {hit.note ? ` · ${hit.note}` : ''}
        </span>
        <RiskNote risk={hit.risk} />
      </span>
      <span className="muted">{formatDate(hit.activityUnix)}</span>
      <span className="search-size">{formatBytes(hit.allocated)}</span>
      <RiskBadge risk={hit.risk} />
      <span className="row-actions">
        {hit.kind !== 'dir' && (
          <button type="button" className="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} onClick={() => previewFile(hit.path)}>
            <Eye size={15} aria-hidden="true" />
          </button>
        )}
        <button type="button" className="icon-btn" title={tr('Afficher dans l’explorateur', 'Show in Explorer')} onClick={onExplore}>
          <FolderSearch size={15} aria-hidden="true" />
        </button>
        <button type="button" className="icon-btn" title={platform.reveal} onClick={() => revealInFileManager(hit.path)}>
          <SquareArrowOutUpRight size={15} aria-hidden="true" />
        </button>
      </span>
    </div>
  );
}
