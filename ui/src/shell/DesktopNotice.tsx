import { useEffect, useState } from 'react';
import { Alert } from '../components/Basics';
import { onDesktopFailure } from '../foundations/desktop';
import { PREVIEW_NOTICE_MS } from '../hooks/usePreview';

// Why a desktop action did nothing (the file manager, the opener or the
// browser missing), for a while, over the screen, as a preview's refusal is
// shown.
export function DesktopNotice() {
  const [message, setMessage] = useState('');
  useEffect(() => onDesktopFailure(setMessage), []);
  useEffect(() => {
    if (message === '') return;
    const t = window.setTimeout(() => setMessage(''), PREVIEW_NOTICE_MS);
    return () => window.clearTimeout(t);
  }, [message]);
  if (message === '') return null;
  return (
    <div className="desktop-notice" data-testid="desktop-notice">
      <Alert>{message}</Alert>
    </div>
  );
}
