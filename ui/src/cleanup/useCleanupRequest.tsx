import { useCallback, useState, type ReactNode } from 'react';
import type { Entry } from '../foundations/items';
import type { CleanupAction } from '../foundations/records';
import type { Cleanup } from '../hooks/useCleanup';
import { CleanupDialog } from './CleanupDialog';

// A cleanup asked from a view before its dry run.
export interface CleanupRequest {
  items: Entry[];
  action: CleanupAction;
}

export interface RequestedCleanup {
  // A dialog is open for a request.
  open: boolean;
  ask: (items: Entry[], action: CleanupAction) => void;
  // The dialog of the open request, to render with the view.
  dialog: ReactNode;
}

// The cleanups a view asks for: each opens `CleanupDialog` over the shared
// cleanup operation, and closing the dialog forgets the request.
// `returnFocus` finds where the focus goes when the dialog closes and the
// control that asked for it is gone.
export function useCleanupRequest(cleanup: Cleanup, returnFocus?: () => HTMLElement | null): RequestedCleanup {
  const [request, setRequest] = useState<CleanupRequest | null>(null);
  const ask = useCallback((items: Entry[], action: CleanupAction) => setRequest({ items, action }), []);
  const dialog = request && (
    <CleanupDialog
      items={request.items}
      initialAction={request.action}
      cleanup={cleanup}
      onClose={() => setRequest(null)}
      returnFocus={returnFocus}
    />
  );
  return { open: request !== null, ask, dialog };
}
