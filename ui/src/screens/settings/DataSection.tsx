// The action journal and its export.
import { useState } from 'react';
import { Database, Download } from 'lucide-react';
import { api } from '../../foundations/api';
import { invoke } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { messageOf } from '../../hooks/operation';
import { useShell } from '../../hooks';
import { exportDone, exportName } from './settings';
import { Section } from './SettingsParts';

export function DataSection() {
  const { home } = useShell();
  const [line, setLine] = useState('');
  const run = async (ext: 'csv' | 'json') => {
    const path = await invoke('plugin:dialog|save', {
      options: {
        title: tr('Exporter l’historique', 'Export the history'),
        defaultPath: exportName(ext),
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      },
    }).catch(() => null);
    if (typeof path !== 'string') return;
    try {
      const count = await api.exportHistory(path);
      setLine(exportDone(count, shortenHome(path, home)));
    } catch (reason) {
      setLine(tr(`Export impossible : ${messageOf(reason)}`, `Export failed: ${messageOf(reason)}`));
    }
  };
  return (
    <Section
      id="data"
      icon={Database}
      title={tr('Données', 'Data')}
      text={tr('Exportez l’historique complet des analyses et des nettoyages.', 'Export the full history of scans and cleanups.')}
    >
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void run('csv')}>
          <Download size={15} aria-hidden="true" />
          {tr('Exporter en CSV…', 'Export as CSV…')}
        </button>
        <button type="button" className="secondary" onClick={() => void run('json')}>
          <Download size={15} aria-hidden="true" />
          {tr('Exporter en JSON…', 'Export as JSON…')}
        </button>
        {line && (
          <span className="muted small" data-testid="export-line">
            {line}
          </span>
        )}
      </div>
    </Section>
  );
}
