import { useState } from 'react';
import { FolderPlus, Save, X } from 'lucide-react';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { useShell } from '../../hooks';
import { chooseFolder } from '../dialogs';
import type { GlobalConfig } from '../types';
import { newRule, numberEntry, replaceRule, splitList, toggleCategory, type CategoryRecord } from './config';

export function NumberField({ label, value, onChange, unit }: { label: string; value: number; onChange: (n: number) => void; unit: string }) {
  return (
    <label className="number-field">
      <span>{label}</span>
      <span className="number-input">
        <input type="number" min={0} value={value} onChange={(e) => onChange(numberEntry(e.target.value))} />
        {unit}
      </span>
    </label>
  );
}

interface Props {
  config: GlobalConfig;
  categories: CategoryRecord[];
  onChange: (config: GlobalConfig) => void;
  onSave: () => void;
  saved: string;
}

export function CustomRulesEditor({ config, categories, onChange, onSave, saved }: Props) {
  const { home } = useShell();
  // The extension text as typed, per rule position, until the rule changes.
  const [typed, setTyped] = useState<Record<number, string>>({});
  const days = tr('jours', 'days');
  const mib = tr('Mio', 'MiB');
  const set = (field: keyof GlobalConfig) => (n: number) => onChange({ ...config, [field]: n });
  const addRule = () => {
    chooseFolder(tr('Dossier à parcourir', 'Folder to search')).then(
      (folder) => folder && onChange({ ...config, customRules: [...config.customRules, newRule(folder)] }),
      () => {},
    );
  };
  const removeRule = (i: number) => {
    setTyped({});
    onChange(replaceRule(config, i, null));
  };
  return (
    <section className="panel rules-editor" data-testid="rules-editor">
      <div className="panel-head">
        <div>
          <h2>{tr('Mode personnalisé', 'Custom mode')}</h2>
          <span className="muted small">{tr('Catégories, délais et règles par dossier.', 'Categories, time limits and per-folder rules.')}</span>
        </div>
        <div className="head-actions">
          {saved && <span className="muted small">{saved}</span>}
          <button type="button" className="secondary" onClick={onSave}>
            <Save size={15} aria-hidden="true" />
            {tr('Enregistrer mes préférences', 'Save my preferences')}
          </button>
        </div>
      </div>
      <div className="check-grid">
        {categories.map((c) => (
          <label key={c.id} className={config.categories.includes(c.id) ? 'check-card checked' : 'check-card'}>
            <input
              type="checkbox"
              checked={config.categories.includes(c.id)}
              onChange={(e) => onChange(toggleCategory(config, c.id, e.target.checked))}
            />
            <span>
              <strong>{c.label}</strong>
              <span className="muted small">{c.description}</span>
            </span>
          </label>
        ))}
      </div>
      <div className="field-row">
        <NumberField label={tr('Journaux plus anciens que', 'Logs older than')} value={config.logAgeDays} onChange={set('logAgeDays')} unit={days} />
        <NumberField label={tr('Téléchargements plus anciens que', 'Downloads older than')} value={config.downloadAgeDays} onChange={set('downloadAgeDays')} unit={days} />
        <NumberField label={tr('Archives plus grandes que', 'Archives larger than')} value={config.archiveMinMib} onChange={set('archiveMinMib')} unit={mib} />
        <NumberField
          label={tr('Dépendances non réinstallées depuis', 'Dependencies not reinstalled for')}
          value={config.nodeModulesAgeDays}
          onChange={set('nodeModulesAgeDays')}
          unit={days}
        />
      </div>
      <h3 className="sub-title">{tr('Règles par dossier', 'Per-folder rules')}</h3>
      {config.customRules.map((rule, i) => (
        <div key={i} className="rule-row" data-rule={i}>
          <span className="rule-folder" title={rule.folder}>
            {shortenHome(rule.folder, home)}
          </span>
          <label className="field-stack">
            Extensions
            <input
              placeholder={tr('toutes', 'all')}
              value={typed[i] ?? rule.extensions.join(', ')}
              onChange={(e) => {
                const text = e.target.value;
                setTyped({ ...typed, [i]: text });
                onChange(replaceRule(config, i, { ...rule, extensions: splitList(text) }));
              }}
            />
          </label>
          <NumberField label={tr('Plus anciens que', 'Older than')} value={rule.minAgeDays} onChange={(n) => onChange(replaceRule(config, i, { ...rule, minAgeDays: n }))} unit={days} />
          <NumberField label={tr('Plus grands que', 'Larger than')} value={rule.minSizeMib} onChange={(n) => onChange(replaceRule(config, i, { ...rule, minSizeMib: n }))} unit={mib} />
          <button type="button" className="icon-btn" title={tr('Supprimer la règle', 'Delete the rule')} onClick={() => removeRule(i)}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      ))}
      <button type="button" className="secondary add-rule" onClick={addRule}>
        <FolderPlus size={15} aria-hidden="true" />
        {tr('Ajouter une règle…', 'Add a rule…')}
      </button>
    </section>
  );
}
