import './ai.css';
import { Send } from 'lucide-react';
import type { ReactNode } from 'react';
import { Modal } from '../components/Basics';
import { tr } from '../foundations/language';
import type { AiStatus } from '../foundations/records';
import { consentLabel, shownJson } from './ai';

interface Props {
  title: string;
  status: AiStatus;
  // What is said of the data before it is shown.
  note: ReactNode;
  // Exactly what would be sent: a text as it is, anything else as
  // indented JSON.
  preview: unknown;
  // What is said after it.
  after?: ReactNode;
  // The consent box's sentence, when it is not the one for metadata.
  consent?: string;
  agree: boolean;
  setAgree: (on: boolean) => void;
  onCancel: () => void;
  onSend: () => void;
}

// The dialog every sending to a provider passes: what goes, to whom, and
// the consent box until the user has given it for this provider.
export function AiSendDialog({ title, status, note, preview, after, consent, agree, setAgree, onCancel, onSend }: Props) {
  return (
    <Modal
      title={title}
      onClose={onCancel}
      actions={
        <>
          <button type="button" className="secondary" onClick={onCancel}>
            {tr('Annuler', 'Cancel')}
          </button>
          <button type="button" className="primary" disabled={!agree} onClick={onSend} data-testid="ai-send">
            <Send size={15} aria-hidden="true" />
            {tr('Envoyer', 'Send')}
          </button>
        </>
      }
    >
      {note}
      {/* It scrolls within its height: a Tab stop, so that the keys reach it. */}
      <pre className="ai-preview" data-testid="ai-preview" role="group" aria-label={tr('Ce qui serait envoyé', 'What would be sent')} tabIndex={0}>
        {typeof preview === 'string' ? preview : shownJson(preview)}
      </pre>
      {after}
      {!status.consent && (
        <label className="ai-consent">
          <input type="checkbox" checked={agree} onChange={(e) => setAgree(e.target.checked)} />
          <span>{consent ?? consentLabel(status.label)}</span>
        </label>
      )}
    </Modal>
  );
}
