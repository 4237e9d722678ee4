import { Fragment, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, X } from 'lucide-react';
import { tr } from '../foundations/language';
import { breakAfterSeparators } from '../foundations/paths';
import { riskLabels, riskStyle, type Risk } from '../foundations/items';
import { LogoMark } from './LogoMark';
import { useEscape, useModalLayer } from './layer';

export function Alert({ children, kind = 'alert' }: { children: ReactNode; kind?: 'alert' | 'warning' }) {
  return (
    <div className={kind} role={kind === 'alert' ? 'alert' : 'note'}>
      <AlertTriangle size={16} aria-hidden="true" />
      <div>{children}</div>
    </div>
  );
}

interface ProgressProps {
  label: ReactNode;
  value: number | null;
  onCancel?: () => void;
  cancelLabel?: string;
}

// The focus lands on a progress that an action started (see
// foundations/focus).
export function ProgressBar({ label, value, onCancel, cancelLabel }: ProgressProps) {
  return (
    <div className="progress" data-landing tabIndex={-1}>
      <div className="progress-label">
        <LogoMark size={22} />
        <div className="progress-text">{label}</div>
        {onCancel && (
          <button type="button" className="text-btn danger" onClick={onCancel}>
            <X size={13} aria-hidden="true" />
            {cancelLabel ?? tr('Annuler', 'Cancel')}
          </button>
        )}
      </div>
      <div className={value === null ? 'progress-track indeterminate' : 'progress-track'}>
        <span style={value === null ? undefined : { width: `${Math.max(0, Math.min(100, value))}%` }} />
      </div>
    </div>
  );
}

export function EmptyState({ icon, children, action }: { icon?: ReactNode; children: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty column">
      {icon}
      <div>{children}</div>
      {action}
    </div>
  );
}

// Percentage of the bar: at least 1 when both numbers are non-zero, else none.
export function sizeBarPercent(value: number | null | undefined, max: number | null | undefined): number {
  if (!value || !max) return 0;
  return Math.max(1, Math.round((value * 100) / max));
}

export function SizeBar({ value, max }: { value: number | null | undefined; max: number | null | undefined }) {
  const p = sizeBarPercent(value, max);
  return (
    <div className="size-bar">
      <span style={{ width: `${p}%` }} />
    </div>
  );
}

interface ModalProps {
  title: string;
  children: ReactNode;
  onClose: () => void;
  actions?: ReactNode;
  // The control that takes the focus at opening (by default the first one).
  initialFocus?: () => HTMLElement | null;
  // Where the focus goes at closing when the control that opened the dialog
  // is gone.
  returnFocus?: () => HTMLElement | null;
}

export function Modal({ title, children, onClose, actions, initialFocus, returnFocus }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  useModalLayer(ref, { initialFocus, returnFocus });
  useEscape(ref, onClose);
  // Drawn over everything, outside the page's tree, so that the page can be
  // made inert while the dialog holds the keyboard.
  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={ref} className="dialog" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
        <h2>{title}</h2>
        <div className="dialog-body">{children}</div>
        {actions && <div className="dialog-actions">{actions}</div>}
      </div>
    </div>,
    document.body,
  );
}

// A path (or a message that holds one) that may break over lines only after
// its separators and at its spaces; its cell's style breaks a name longer
// than the line where it must.
export function PathText({ path }: { path: string }) {
  const parts = breakAfterSeparators(path);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && <wbr />}
        </Fragment>
      ))}
    </>
  );
}

export function RiskBadge({ risk }: { risk: Risk }) {
  return (
    <span className={`risk-badge ${riskStyle[risk.level]}`} title={risk.reason}>
      {riskLabels[risk.level]()}
      {risk.cloud ? ' · cloud' : ''}
    </span>
  );
}

export function RiskNote({ risk }: { risk: Risk }) {
  if (risk.level !== 'prudence' && !risk.cloud) return null;
  return <div className="risk-note">{risk.reason}</div>;
}
