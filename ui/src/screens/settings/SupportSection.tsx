// The diagnostic report: shown, copied, saved, or sent with a message.
import { useState } from 'react';
import { LifeBuoy } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { api } from '../../foundations/api';
import { invoke } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import { messageOf } from '../../hooks/operation';
import { Section, Toggle } from './SettingsParts';

const cannotCopy = () => tr('Copie impossible : sélectionnez le texte puis copiez-le.', 'Cannot copy: select the text and copy it.');

// Writes a text still to come to the clipboard; answers whether it was taken.
function copyWhenReady(text: Promise<string>): Promise<boolean> {
  try {
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return Promise.resolve(false);
    const item = new ClipboardItem({ 'text/plain': text.then((t) => new Blob([t], { type: 'text/plain' })) });
    return navigator.clipboard.write([item]).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}

export function SupportSection() {
  const [full, setFull] = useState(false);
  const [attach, setAttach] = useState(true);
  const [report, setReport] = useState<string | null>(null);
  const [info, setInfo] = useState('');
  const [error, setError] = useState('');

  const show = async (withFull: boolean) => {
    setError('');
    try {
      setReport(await api.supportReport(withFull));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };
  // The engine takes a clipboard write only within the click: the write starts
  // at once, with the report that the native side is still writing.
  const reportProblem = () => {
    setInfo('');
    setError('');
    const text = attach ? api.supportReport(full) : null;
    const copied = text ? copyWhenReady(text) : Promise.resolve(false);
    void (async () => {
      try {
        if (text) setReport(await text);
        const done = await copied;
        if (text && !done) setInfo(cannotCopy());
        await api.openSite('contact.html', 'probleme');
        const opened = tr('Formulaire ouvert dans votre navigateur.', 'Form opened in your browser.');
        setInfo(
          !text
            ? opened
            : done
              ? tr(
                  'Formulaire ouvert dans votre navigateur : collez le rapport (⌘V / Ctrl+V) à la fin du message.',
                  'Form opened in your browser: paste the report (⌘V / Ctrl+V) at the end of your message.',
                )
              : `${cannotCopy()} ${opened}`,
        );
      } catch (reason) {
        setError(messageOf(reason));
      }
    })();
  };
  const copy = async () => {
    if (report === null) return;
    try {
      await navigator.clipboard.writeText(report);
      setInfo(tr('Rapport copié.', 'Report copied.'));
    } catch {
      setInfo(cannotCopy());
    }
  };
  const save = async () => {
    const path = await invoke('plugin:dialog|save', {
      options: {
        title: tr('Enregistrer le rapport de diagnostic', 'Save the diagnostic report'),
        defaultPath: 'vontrel-diagnostic.md',
        filters: [{ name: tr('Texte', 'Text'), extensions: ['md', 'txt'] }],
      },
    }).catch(() => null);
    if (typeof path !== 'string') return;
    try {
      await api.saveSupportReport(path, full);
      setInfo(tr('Rapport enregistré.', 'Report saved.'));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  return (
    <Section
      id="support"
      icon={LifeBuoy}
      title={tr('Assistance et diagnostic', 'Support and diagnostics')}
      text={tr(
        'Un rapport pour résoudre un problème d’analyse ou d’autorisation. Rien n’est envoyé : relisez-le, puis joignez-le à votre message.',
        'A report to solve a scanning or permission problem. Nothing is sent: read it, then attach it to your message.',
      )}
    >
      <div className="button-row tight feedback-row">
        <button type="button" className="primary" onClick={reportProblem}>
          {tr('Signaler un problème', 'Report a problem')}
        </button>
        <button type="button" className="secondary" onClick={() => api.openSite('beta.html').catch((r) => setError(messageOf(r)))}>
          {tr('Programme beta', 'Beta program')}
        </button>
        <label className="toggle">
          <input type="checkbox" checked={attach} onChange={(e) => setAttach(e.target.checked)} />
          <span>{tr('Copier le rapport de diagnostic pour le joindre', 'Copy the diagnostic report to attach it')}</span>
        </label>
      </div>
      <Toggle
        label={tr('Inclure les chemins complets', 'Include full paths')}
        checked={full}
        onChange={(on) => {
          setFull(on);
          if (report !== null) void show(on);
        }}
      />
      <p className="report-note">
        {tr(
          'Par défaut, les noms de fichiers et de dossiers personnels sont masqués : seuls le premier dossier et l’extension restent visibles.',
          'By default, personal file and folder names are masked: only the first folder and the extension remain visible.',
        )}
      </p>
      <div className="button-row">
        <button type="button" className="secondary" onClick={() => void show(full)}>
          {report === null ? tr('Afficher le rapport', 'Show the report') : tr('Actualiser', 'Refresh')}
        </button>
        <button type="button" className="secondary" disabled={report === null} onClick={() => void copy()}>
          {tr('Copier', 'Copy')}
        </button>
        <button type="button" className="secondary" onClick={() => void save()}>
          {tr('Enregistrer…', 'Save…')}
        </button>
        {info && (
          <span className="muted small" data-testid="support-info">
            {info}
          </span>
        )}
      </div>
      {error && <Alert>{error}</Alert>}
      {report !== null && (
        <pre className="support-report" data-testid="support-report">
          {report}
        </pre>
      )}
    </Section>
  );
}
