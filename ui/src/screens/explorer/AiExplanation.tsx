import '../ai.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Sparkles } from 'lucide-react';
import { Alert } from '../../components/Basics';
import { LogoMark } from '../../components/LogoMark';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import { isDevProfile } from '../../foundations/profile';
import type { AiAnswer, AiPayload } from '../../foundations/records';
import { useAiStatus } from '../../hooks';
import { messageOf } from '../../hooks/operation';
import { aiFeesNote, aiNotSetUp, aiRegionNote, answerLine, confidenceLabels, recommendationStyles, sendingNote } from '../ai';
import { AiSendDialog } from '../AiSendDialog';

export interface ExplainRequest {
  path: string;
  // Grows by one with each order, so the same row can be asked twice.
  n: number;
}

interface Props {
  path: string;
  request: ExplainRequest | null;
  // Told when the order was acted upon: an order is used once, also by a
  // panel mounted again later for the same item.
  onHandled?: (n: number) => void;
}

// The AI opinion on the item of the properties panel. Nothing is sent before
// the user has seen exactly what would go, and consented for this provider;
// a saved answer is shown at once. It only advises: nothing here selects or
// deletes anything.
export function AiExplanation({ path, request, onHandled }: Props) {
  const [status, setStatus] = useAiStatus();
  const [answer, setAnswer] = useState<AiAnswer | null>(null);
  const [preview, setPreview] = useState<AiPayload | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState('');
  const [agree, setAgree] = useState(false);
  const [refresh, setRefresh] = useState(false);
  const handled = useRef(0);
  // The item shown now: an answer that arrives for another one is dropped.
  const current = useRef(path);
  current.current = path;

  useEffect(() => {
    setAnswer(null);
    setError('');
    setPreviewOpen(false);
    if (!insideAppWindow()) return;
    let alive = true;
    api.aiCached(path).then(
      (a) => {
        if (alive && a) setAnswer(a);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [path]);

  const openDialog = useCallback(
    (fresh: boolean) => {
      if (!status) return;
      // Without a provider there is nothing to show nor to consent to.
      if (!status.configured) {
        setError(aiNotSetUp());
        return;
      }
      setError('');
      setRefresh(fresh);
      setAgree(status.consent);
      const asked = path;
      api.aiPreview(path).then(
        (p) => {
          if (current.current !== asked) return;
          setPreview(p);
          setPreviewOpen(true);
        },
        (e) => setError(messageOf(e)),
      );
    },
    [path, status],
  );

  useEffect(() => {
    if (!request || request.path !== path || request.n === handled.current || !status) return;
    handled.current = request.n;
    onHandled?.(request.n);
    openDialog(false);
  }, [request, path, status, openDialog, onHandled]);

  if (!status || (!status.configured && !isDevProfile())) return null;

  const send = async () => {
    setPreviewOpen(false);
    if (!status.configured) {
      setError(aiNotSetUp());
      return;
    }
    setAsking(true);
    setError('');
    const asked = path;
    try {
      if (!status.consent) {
        await api.setAiConsent(true);
        setStatus((s) => (s ? { ...s, consent: true } : s));
      }
      const a = await api.aiExplain(asked, refresh);
      if (current.current === asked) setAnswer(a);
    } catch (e) {
      if (current.current === asked) setError(messageOf(e));
    } finally {
      setAsking(false);
    }
  };

  const stop = () =>
    api.setAiConsent(false).then(
      () => setStatus((s) => (s ? { ...s, consent: false } : s)),
      () => {},
    );

  const rec = answer ? recommendationStyles[answer.explanation.recommendation] : null;
  return (
    <section className="ai-box" data-testid="ai-explanation">
      <div className="ai-head">
        <Sparkles size={15} aria-hidden="true" />
        <strong>{tr('Avis de l’assistant IA', 'AI assistant’s opinion')}</strong>
      </div>
      {!status.configured && (
        <p className="muted">
          {tr(
            'Pour obtenir l’avis d’une IA, choisissez un fournisseur et un modèle dans Paramètres › Assistant IA.',
            'To get an AI opinion, choose a provider and a model in Settings › AI assistant.',
          )}
        </p>
      )}
      {error && <Alert>{error}</Alert>}
      {asking && (
        <p className="ai-wait">
          <LogoMark size={22} />
          {tr(`${status.label} analyse l’élément…`, `${status.label} is analyzing the item…`)}
        </p>
      )}
      {answer && !asking && (
        <div className="ai-answer" data-testid="ai-answer">
          <p>
            {rec && <span className={`risk-badge ${rec.style}`}>{rec.label()}</span>}{' '}
            <span className="muted">{confidenceLabels[answer.explanation.confidence]?.()}</span>
          </p>
          <p>
            <strong>{tr('C’est quoi ?', 'What is it?')}</strong> {answer.explanation.what}
          </p>
          <p>
            <strong>{tr('Origine :', 'Origin:')}</strong> {answer.explanation.origin}
          </p>
          <p>
            <strong>{tr('Si on le supprime :', 'If deleted:')}</strong> {answer.explanation.consequence}
          </p>
          <p className="ai-advice">{answer.explanation.advice}</p>
          <p className="muted small">{answerLine(answer)}</p>
        </div>
      )}
      {status.configured && !asking && (
        <div className="button-row">
          <button type="button" className="secondary" onClick={() => openDialog(answer !== null)}>
            <Sparkles size={15} aria-hidden="true" />
            {answer ? tr('Redemander', 'Ask again') : tr('Expliquer avec l’IA', 'Explain with AI')}
          </button>
          {status.consent && (
            <button type="button" className="text-btn" onClick={stop}>
              {tr(`Ne plus envoyer à ${status.label}`, `Stop sending to ${status.label}`)}
            </button>
          )}
        </div>
      )}
      <p className="muted small">
        {tr(
          'Avis indicatif : Vontrel applique toujours ses propres règles de sécurité.',
          'For guidance only: Vontrel always applies its own safety rules.',
        )}
      </p>
      {previewOpen && preview && (
        <AiSendDialog
          title={tr(`Envoyer à ${status.label} ?`, `Send to ${status.label}?`)}
          status={status}
          note={
            <>
              <p>{sendingNote(status)}</p>
              <p className="muted">{aiRegionNote(status.region, status.label)}</p>
            </>
          }
          preview={preview}
          after={<p className="muted">{aiFeesNote(status)}</p>}
          agree={agree}
          setAgree={setAgree}
          onCancel={() => setPreviewOpen(false)}
          onSend={send}
        />
      )}
    </section>
  );
}
