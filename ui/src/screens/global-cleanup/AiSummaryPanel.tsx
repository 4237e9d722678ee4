import '../ai.css';
import { useState } from 'react';
import { Sparkles } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { LogoMark } from '../../components/LogoMark';
import { api } from '../../foundations/api';
import { tr } from '../../foundations/language';
import type { CategorySummary, SummaryAnswer } from '../../foundations/records';
import { useAiStatus } from '../../hooks';
import { messageOf } from '../../hooks/operation';
import { aiFeesNote, aiRegionNote, summaryLine } from '../ai';
import { AiSendDialog } from '../AiSendDialog';

// The AI opinion on a global cleanup's result: two sentences and at most
// three actions. Shown only with a configured provider; every request goes
// through the dialog that shows the exact list sent.
export function AiSummaryPanel({ categories }: { categories: CategorySummary[] }) {
  const [status, setStatus] = useAiStatus();
  const [preview, setPreview] = useState<CategorySummary[] | null>(null);
  const [agree, setAgree] = useState(false);
  const [answer, setAnswer] = useState<SummaryAnswer | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  if (!status?.configured) return null;

  const ask = () => {
    setError('');
    setAgree(status.consent);
    api.aiSummaryPreview(categories).then(setPreview, (e) => setError(messageOf(e)));
  };

  const send = async () => {
    setPreview(null);
    setAnswer(null);
    setBusy(true);
    setError('');
    try {
      if (!status.consent) {
        await api.setAiConsent(true);
        setStatus({ ...status, consent: true });
      }
      setAnswer(await api.aiSummarize(categories));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="panel ai-box" data-testid="ai-summary">
      <div className="ai-head">
        <Sparkles size={15} aria-hidden="true" />
        <strong>{tr('Avis de l’assistant IA sur ce nettoyage', 'AI assistant’s opinion on this cleanup')}</strong>
      </div>
      {error && <Alert>{error}</Alert>}
      {busy && (
        <p className="ai-wait">
          <LogoMark size={22} />
          {tr(`${status.label} analyse le résultat…`, `${status.label} is analyzing the result…`)}
        </p>
      )}
      {answer && !busy && (
        <div className="ai-actions" data-testid="ai-summary-answer">
          <p>{answer.summary.overview}</p>
          <ol className="ai-actions-list">
            {answer.summary.actions.map((a, i) => (
              <li key={i}>
                <strong>{a.title}</strong> <span className="muted small">· {a.category}</span>
                <br />
                {a.detail}
              </li>
            ))}
          </ol>
          <p className="muted small">{summaryLine(answer)}</p>
        </div>
      )}
      {!busy && (
        <div className="button-row">
          <button type="button" className="secondary" onClick={ask}>
            <Sparkles size={15} aria-hidden="true" />
            {answer ? tr('Redemander', 'Ask again') : tr('Résumer avec l’IA', 'Summarize with AI')}
          </button>
        </div>
      )}
      {preview && (
        <AiSendDialog
          title={tr(`Envoyer le résumé à ${status.label} ?`, `Send the summary to ${status.label}?`)}
          status={status}
          note={
            <>
              <p>
                {tr(
                  `Seuls ces totaux par catégorie et quelques noms d’exemple partent vers ${status.label} (modèle ${status.model}), directement depuis votre ordinateur. Aucun nom n’est envoyé pour les données personnelles, et aucun contenu de fichier.`,
                  `Only these per-category totals and a few example names go to ${status.label} (model ${status.model}), straight from your computer. No names are sent for personal data, and no file contents.`,
                )}
              </p>
              <p className="muted small">
                {aiRegionNote(status.region, status.label)} {aiFeesNote(status)}
              </p>
            </>
          }
          preview={preview}
          agree={agree}
          setAgree={setAgree}
          onCancel={() => setPreview(null)}
          onSend={send}
        />
      )}
    </section>
  );
}
