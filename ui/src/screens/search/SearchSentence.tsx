import { Search, Sparkles } from 'lucide-react';
import type { FormEvent } from 'react';
import { tr } from '../../foundations/language';
import { isDevProfile } from '../../foundations/profile';
import type { AiStatus } from '../../foundations/records';
import { AiSendDialog } from '../AiSendDialog';
import { searchExamples } from './searchQuery';

export const SENTENCE_MAX = 500;

interface FormProps {
  query: string;
  setQuery: (query: string) => void;
  // A search or an interpretation runs: the sentence waits.
  busy: boolean;
  onSubmit: () => void;
}

// The sentence the AI advisor turns into filters, with the example chips; a
// chip only fills the field.
export function SentenceForm({ query, setQuery, busy, onSubmit }: FormProps) {
  const blank = query.trim() === '';
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!blank && !busy) onSubmit();
  };
  return (
    <section className="panel nl-panel" data-testid="search-sentence">
      <form className="nl-search" onSubmit={submit}>
        <Sparkles size={18} aria-hidden="true" className="nl-icon" />
        <input
          type="text"
          maxLength={SENTENCE_MAX}
          aria-label={tr('Votre recherche', 'Your search')}
          placeholder={
            isDevProfile()
              ? tr('Ex. : mes projets abandonnés depuis un an', 'E.g. my projects abandoned for a year')
              : tr('Ex. : les vidéos de plus de 1 Go dans mes téléchargements', 'E.g. videos over 1 GB in my downloads')
          }
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" className="primary" disabled={blank || busy}>
          <Search size={15} aria-hidden="true" />
          {tr('Rechercher', 'Search')}
        </button>
      </form>
      <div className="chips">
        {searchExamples().map((example) => (
          <button key={example} type="button" className="chip" onClick={() => setQuery(example)}>
            {example}
          </button>
        ))}
      </div>
    </section>
  );
}

interface ConsentProps {
  status: AiStatus;
  query: string;
  agree: boolean;
  setAgree: (on: boolean) => void;
  onCancel: () => void;
  onSend: () => void;
}

// Before the first sentence goes to a provider: only the question leaves.
export function SentenceConsent({ status, query, agree, setAgree, onCancel, onSend }: ConsentProps) {
  const label = status.label;
  return (
    <AiSendDialog
      title={tr(`Envoyer votre question à ${label} ?`, `Send your question to ${label}?`)}
      status={status}
      note={
        <p>
          {tr(
            `Seule votre question part vers ${label}, directement depuis votre ordinateur ; aucun nom de fichier, aucun chemin, aucun contenu :`,
            `Only your question goes to ${label}, straight from your computer; no file names, no paths, no contents:`,
          )}
        </p>
      }
      preview={query}
      after={
        <p className="muted">
          {tr('Coût habituel : moins d’un centime de dollar par question.', 'Typical cost: less than one US cent per question.')}
        </p>
      }
      consent={tr(
        `J’accepte que Vontrel envoie ce type de données à ${label} lorsque je le demande.`,
        `I agree that Vontrel sends this kind of data to ${label} when I ask.`,
      )}
      agree={agree}
      setAgree={setAgree}
      onCancel={onCancel}
      onSend={onSend}
    />
  );
}
