// The bar over a list whose rows are ticked: how many and how large, and the
// two cleanup requests for them. A list adds its own buttons as children.
import type { ReactNode } from 'react';
import { Trash2, TriangleAlert } from 'lucide-react';
import type { CleanupAction } from '../foundations/records';
import { formatBytes, formatCount } from '../foundations/format';
import type { Entry } from '../foundations/items';
import { tr } from '../foundations/language';
import { platform } from '../foundations/platform';

export function CheckedActions({
  checked,
  label,
  onRequest,
  children,
}: {
  checked: Entry[];
  // The count's text, given the formatted count and the count itself.
  label: (formatted: string, count: number) => string;
  onRequest: (action: CleanupAction) => void;
  children?: ReactNode;
}) {
  if (checked.length === 0) return null;
  return (
    <div className="action-bar">
      <span>
        {label(formatCount(checked.length), checked.length)} · {formatBytes(checked.reduce((s, r) => s + (r.allocated ?? 0), 0))}
      </span>
      <CleanupButtons onRequest={onRequest} />
      {children}
    </div>
  );
}

// The two requests of a cleanup: to the trash, or a permanent delete.
export function CleanupButtons({ onRequest }: { onRequest: (action: CleanupAction) => void }) {
  return (
    <>
      <button type="button" className="secondary" onClick={() => onRequest('trash')}>
        <Trash2 size={15} aria-hidden="true" />
        {tr(`Placer dans ${platform.theTrash}`, `Move to ${platform.theTrash}`)}
      </button>
      <button type="button" className="danger-btn" onClick={() => onRequest('delete')}>
        <TriangleAlert size={15} aria-hidden="true" />
        {tr('Supprimer définitivement…', 'Delete permanently…')}
      </button>
    </>
  );
}
