import { useState } from 'react';
import { MessageSquare } from 'lucide-react';
import { api } from '../foundations/api';
import { insideAppWindow } from '../foundations/bridge';
import { tr } from '../foundations/language';
import { messageOf } from '../hooks/operation';

// The sidebar's link to the contact page about the beta. When the page
// cannot be opened (no browser), the link says why, as the settings'
// links to the same site do.
export function FeedbackLink() {
  const [error, setError] = useState('');
  const open = () => {
    setError('');
    if (!insideAppWindow()) return;
    api.openSite('contact.html', 'beta').catch((e) => setError(messageOf(e)));
  };
  const label = tr('Donner mon avis sur la beta', 'Give feedback on the beta');
  return (
    <>
      <button type="button" className="feedback-link" title={error || label} onClick={open}>
        <MessageSquare size={16} aria-hidden="true" />
        <span className="feedback-label">{label}</span>
      </button>
      {error && (
        <p className="feedback-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
