import './history.css';
import { useEffect, useRef, useState } from 'react';
import { History } from 'lucide-react';
import { Alert, EmptyState } from '../../components/Basics';
import { ScreenHeader } from '../../components/ScreenHeader';
import { api } from '../../foundations/api';
import { insideAppWindow } from '../../foundations/bridge';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import type { JournalRecord } from '../../foundations/records';
import { messageOf } from '../../hooks/operation';
import { useShell } from '../../hooks';
import { itemSize, journalKind, outcomePill, recordItems, recordSize, recordSummary, recordTitle, recordWhen } from './journal';

export const JOURNAL_LIMIT = 200;

// The action journal, newest first; a row with item results expands.
export function JournalScreen({ version }: { version: number }) {
  const { home } = useShell();
  const [records, setRecords] = useState<JournalRecord[]>([]);
  const [error, setError] = useState('');
  const [expanded, setExpanded] = useState<number | null>(null);
  const request = useRef(0);

  useEffect(() => {
    if (!insideAppWindow()) return;
    const mine = ++request.current;
    api.history(JOURNAL_LIMIT).then(
      (list) => {
        if (mine !== request.current) return;
        setRecords(list);
        setError('');
      },
      (reason) => {
        if (mine === request.current) setError(messageOf(reason));
      },
    );
  }, [version]);

  return (
    <>
      <ScreenHeader
        eyebrow={tr('SUIVI', 'TRACKING')}
        title={tr('Historique', 'History')}
        subtitle={tr(
          'Analyses et nettoyages effectués sur cet ordinateur. Le journal reste en local.',
          'Scans and cleanups done on this computer. The log stays local.',
        )}
      />
      {error && <Alert>{error}</Alert>}
      {records.length === 0 && !error ? (
        <EmptyState icon={<History size={28} aria-hidden="true" />}>
          {tr('Aucune opération enregistrée pour le moment.', 'No operations recorded yet.')}
        </EmptyState>
      ) : (
        records.length > 0 && (
          <div className="panel journal-list">
            {records.map((r) => {
              const { icon: Icon } = journalKind(r.kind);
              const open = expanded === r.id;
              const items = recordItems(r);
              return (
                <div key={r.id} className="journal-entry" data-kind={r.kind}>
                  <button
                    type="button"
                    className={open ? 'history-row selected' : 'history-row'}
                    aria-expanded={open}
                    onClick={() => setExpanded(open ? null : r.id)}
                  >
                    <Icon size={18} aria-hidden="true" />
                    <span className="journal-main">
                      <strong>{recordTitle(r)}</strong>
                      <small>{recordWhen(r, home)}</small>
                    </span>
                    <span className="journal-summary">{recordSummary(r)}</span>
                    <strong className="journal-size">{recordSize(r)}</strong>
                  </button>
                  {open && items.length > 0 && (
                    <ul className="journal-items">
                      {items.map((item, i) => {
                        const pill = outcomePill(item.outcome);
                        return (
                          <li key={`${item.path}:${i}`}>
                            <span className={`outcome-pill ${pill.style}`}>{pill.label}</span>
                            <span className="journal-path" title={item.path}>
                              {shortenHome(item.path, home)}
                            </span>
                            <span className="muted small">{item.message ?? ''}</span>
                            <span className="journal-size">{itemSize(item.outcome, item.allocated)}</span>
                          </li>
                        );
                      })}
                    </ul>
                  )}
                </div>
              );
            })}
          </div>
        )
      )}
    </>
  );
}
