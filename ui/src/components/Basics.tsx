import { Fragment, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, X } from 'lucide-react';
import { tr } from '../foundations/language';
import { pathPieces } from '../foundations/paths';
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
// its separators and at its spaces. A name that holds a hyphen or a dash,
// where the browser would end a line, is kept whole where it fits on a
// line, and broken where it must only when it is longer than the line.
const breaksInside = /[-\u00ad\u2010\u2012\u2013\u2014]/;

export function PathText({ path }: { path: string }) {
  const pieces = pathPieces(path);
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {!piece.space && breaksInside.test(piece.text) ? <span className="path-name">{piece.text}</span> : piece.text}
          {!piece.space && i < pieces.length - 1 && !pieces[i + 1].space && <wbr />}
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
