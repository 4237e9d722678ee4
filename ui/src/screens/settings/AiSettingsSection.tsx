import '../ai.css';
import { useEffect, useState } from 'react';
import { RefreshCw, Sparkles } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { frenchOf, tr } from '../../foundations/language';
import type { AiPreset, AiStatus } from '../../foundations/records';
import { messageOf } from '../../hooks/operation';
import {
  addressEditable,
  aiRegionNote,
  chooseProvider,
  chosenPreset,
  keyArgument,
  keyField,
  keyPlaceholder,
  modelChoices,
  presetName,
  testInfo,
  type Draft,
} from '../ai';

interface Props {
  // Called after a change of configuration or consent.
  onChange?: () => void;
}

// The AI section of the settings: the provider, its address, model and key,
// the connection test, then the consent and the masking of personal names.
// All provider knowledge is the native side's; this edits a draft and shows
// what it answers. A stored key is never shown, only its hint.
export function AiSettingsSection({ onChange }: Props) {
  const [presets, setPresets] = useState<AiPreset[]>([]);
  const [status, setStatus] = useState<AiStatus | null>(null);
  const [draft, setDraft] = useState<Draft>({ provider: '', baseUrl: '', model: '', key: '' });
  const [models, setModels] = useState<string[]>([]);
  const [busy, setBusy] = useState<'test' | 'save' | null>(null);
  const [info, setInfo] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    if (!insideAppWindow()) return;
    let alive = true;
    Promise.all([api.aiPresets(), api.aiStatus()]).then(
      ([list, st]) => {
        if (!alive) return;
        setPresets(list);
        setStatus(st);
        setDraft({ provider: st.provider, baseUrl: st.baseUrl, model: st.model, key: '' });
        setModels([]);
      },
      (e) => alive && setError(messageOf(e)),
    );
    return () => {
      alive = false;
    };
  }, []);

  if (presets.length === 0 || !status) return error ? <Alert>{error}</Alert> : null;

  const preset = chosenPreset(presets, draft.provider)!;
  const name = presetName(preset);
  const same = draft.provider === status.provider;
  const savedKey = same && status.keyHint !== null;

  const choose = (id: string) => {
    const p = chosenPreset(presets, id)!;
    setDraft(chooseProvider(p, status));
    setModels([]);
    setInfo('');
    setError('');
  };

  const test = async () => {
    if (busy !== null) return;
    setBusy('test');
    setInfo('');
    setError('');
    try {
      const ids = await api.aiTest(draft.provider, draft.baseUrl, keyArgument(draft.key, false));
      setModels(ids);
      if (draft.model.trim() === '' && ids.length > 0) setDraft((d) => ({ ...d, model: ids[0] }));
      setInfo(testInfo(ids.length));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(null);
    }
  };

  const save = async (removing: boolean) => {
    if (busy !== null) return;
    setBusy('save');
    setInfo('');
    setError('');
    try {
      const st = await api.aiConfigure(draft.provider, draft.baseUrl, draft.model, keyArgument(draft.key, removing));
      setStatus(st);
      setDraft((d) => ({ ...d, key: '' }));
      setInfo(removing ? tr('Clé supprimée du trousseau.', 'Key removed from the keychain.') : tr('Réglages enregistrés.', 'Settings saved.'));
      onChange?.();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(null);
    }
  };

  const toggleConsent = () =>
    api.setAiConsent(!status.consent).then(
      () => {
        setStatus({ ...status, consent: !status.consent });
        onChange?.();
      },
      () => {},
    );

  const toggleMask = () =>
    api.setAiShowNames(!status.showNames).then(
      () => setStatus({ ...status, showNames: !status.showNames }),
      () => {},
    );

  const choices = modelChoices(models, draft.model);
  return (
    <section className="panel" data-testid="ai-settings">
      <div className="panel-head">
        <div>
          <h2>
            <Sparkles size={16} aria-hidden="true" /> {tr('Assistant IA', 'AI assistant')}
          </h2>
          <p>
            {tr(
              'Facultatif. Choisissez un fournisseur et utilisez votre propre clé, ou un modèle installé sur cet ordinateur. Les données partent directement chez le fournisseur, jamais par les serveurs de Vontrel.',
              'Optional. Choose a provider and use a key of your own, or a model installed on this computer. The data go straight to the provider, never through Vontrel’s servers.',
            )}
          </p>
        </div>
      </div>
      <div className="ai-form">
        <label>
          {tr('Fournisseur', 'Provider')}
          <select value={preset.id} onChange={(e) => choose(e.target.value)} data-testid="ai-provider">
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {presetName(p)}
              </option>
            ))}
          </select>
          <span className={`ai-region ${preset.region}`}>{aiRegionNote(preset.region, name)}</span>
        </label>
        {addressEditable(preset) && (
          <label>
            {tr('Adresse du service', 'Service address')}
            <input
              type="text"
              value={draft.baseUrl}
              placeholder="https://…/v1"
              spellCheck={false}
              autoComplete="off"
              data-testid="ai-address"
              onChange={(e) => setDraft({ ...draft, baseUrl: e.target.value })}
            />
          </label>
        )}
        {keyField(preset) && (
          <div className="ai-field">
            <label>
              <span>
                {tr('Clé API', 'API key')}
                {preset.id === 'custom' && tr(' (si le service en demande une)', ' (if the service needs one)')}
              </span>
              <input
                type="password"
                value={draft.key}
                placeholder={keyPlaceholder(same, status.keyHint)}
                spellCheck={false}
                autoComplete="off"
                data-testid="ai-key"
                onChange={(e) => setDraft({ ...draft, key: e.target.value })}
              />
            </label>
            <p className="muted small">
              {savedKey && tr('Laissez vide pour garder la clé enregistrée. ', 'Leave empty to keep the saved key. ')}
              {tr(
                'Enregistrée dans le trousseau du système, jamais en clair ni dans un rapport.',
                'Stored in the system keychain, never in plain text or in a report.',
              )}
              {savedKey && (
                <>
                  {' '}
                  <button type="button" className="text-btn" disabled={busy !== null} onClick={() => save(true)}>
                    {tr('Supprimer la clé', 'Remove the key')}
                  </button>
                </>
              )}
            </p>
          </div>
        )}
        <label>
          {tr('Modèle', 'Model')}
          {models.length > 0 ? (
            <select value={draft.model} onChange={(e) => setDraft({ ...draft, model: e.target.value })} data-testid="ai-model">
              {choices.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          ) : (
            <input
              type="text"
              value={draft.model}
              placeholder={tr('Nom du modèle · « Tester la connexion » les liste', 'Model name · “Test connection” lists them')}
              spellCheck={false}
              autoComplete="off"
              data-testid="ai-model"
              onChange={(e) => setDraft({ ...draft, model: e.target.value })}
            />
          )}
        </label>
      </div>
      {/* A running call leaves both buttons unavailable but focusable, so
          that the one pressed keeps the focus while it runs. */}
      <div className="button-row">
        <button type="button" className="secondary" aria-disabled={busy !== null} onClick={test}>
          <RefreshCw size={15} className={busy === 'test' ? 'spin' : undefined} aria-hidden="true" />
          {tr('Tester la connexion', 'Test connection')}
        </button>
        <button
          type="button"
          className="primary"
          aria-disabled={busy !== null}
          disabled={busy === null && draft.model.trim() === ''}
          onClick={() => save(false)}
        >
          {busy === 'save' ? tr('Enregistrement…', 'Saving…') : tr('Enregistrer', 'Save')}
        </button>
        {info && (
          <span className="muted small" data-testid="ai-info" role="status" data-landing tabIndex={-1}>
            {info}
          </span>
        )}
      </div>
      {error && (
        <div data-landing tabIndex={-1}>
          <Alert>{error}</Alert>
        </div>
      )}
      {status.configured && (
        <div className="setting-rows ai-options">
          <label className="toggle setting-toggle">
            <input type="checkbox" checked={status.consent} onChange={toggleConsent} data-testid="ai-consent" />
            <strong>{tr(`Autoriser l’envoi à ${status.label}`, `Allow sending to ${status.label}`)}</strong>
            <span className="muted">
              {tr(
                'Uniquement quand vous le demandez, élément par élément, avec l’aperçu exact de ce qui part. Changer de fournisseur redemande votre accord.',
                'Only when you ask, item by item, with the exact preview of what is sent. Changing providers asks for your consent again.',
              )}
            </span>
          </label>
          <label className="toggle setting-toggle">
            <input type="checkbox" checked={!status.showNames} onChange={toggleMask} data-testid="ai-mask" />
            <strong>{tr('Masquer les noms de mes éléments personnels', 'Mask the names of my personal items')}</strong>
            <span className="muted">
              {tr(
                'Documents, Bureau, Téléchargements… : seul le type part (fichier.pdf). Les noms techniques (caches, applications) restent visibles pour une explication utile.',
                'Documents, Desktop, Downloads…: only the type is sent (file.pdf). Technical names (caches, apps) stay visible for a useful explanation.',
              )}
            </span>
          </label>
        </div>
      )}
      <div className="button-row">
        {status.policy !== '' && (
          <button type="button" className="text-btn" onClick={() => api.aiOpenPolicy().then(() => {}, (e) => setError(messageOf(e)))}>
            {tr(`Politique de confidentialité ${frenchOf(status.label)}`, `${status.label} privacy policy`)}
          </button>
        )}
        <button
          type="button"
          className="text-btn"
          onClick={() =>
            api.aiClearCache().then(
              () => setInfo(tr('Réponses enregistrées effacées.', 'Saved answers cleared.')),
              () => {},
            )
          }
        >
          {tr('Effacer les réponses enregistrées', 'Clear saved answers')}
        </button>
      </div>
    </section>
  );
}
