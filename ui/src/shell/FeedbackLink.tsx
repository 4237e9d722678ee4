import { MessageSquare } from 'lucide-react';
import { openSitePage } from '../foundations/desktop';
import { tr } from '../foundations/language';

// The sidebar's link to the contact page about the beta. When the page
// cannot be opened (no browser), the window's notice says why, as it does
// for the file manager and the viewer.
export function FeedbackLink() {
  const label = tr('Donner mon avis sur la beta', 'Give feedback on the beta');
  return (
    <button type="button" className="feedback-link" title={label} onClick={() => openSitePage('contact.html', 'beta')}>
      <MessageSquare size={16} aria-hidden="true" />
      <span className="feedback-label">{label}</span>
    </button>
  );
}
