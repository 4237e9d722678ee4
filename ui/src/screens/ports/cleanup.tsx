// Stand-in for the cleanup dry-run dialog and inline panel, with the props of
// the shared components: it runs the native dry run, shows what is allowed
// and what is refused with the native reason, and starts the trash of the
// allowed items. The full flow (permanent delete, progress, report) replaces
// it when the shared components are in.
import { useEffect, useState } from 'react';
import { api } from '../../foundations/api';
import { formatBytes, formatCount } from '../../foundations/format';
import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import { platform } from '../../foundations/platform';
import { Alert, Modal } from '../../components/Basics';
import type { CleanupOp } from './types';

interface SimItem {
  path: string;
  allowed: boolean;
  refusal: string | null;
}
interface Simulation {
  items: SimItem[];
  allowed: number;
  refused: number;
  allowedBytes: number;
}

type Item = { path: string; fingerprint: string; name?: string };

function DryRun({ items, cleanup, home, onStarted }: { items: Item[]; cleanup: CleanupOp; home: string; onStarted?: () => void }) {
  const [sim, setSim] = useState<Simulation | null>(null);
  const [error, setError] = useState('');
  const run = () => {
    setError('');
    (api.simulateCleanup(items.map(({ path, fingerprint }) => ({ path, fingerprint })), 'trash') as Promise<Simulation>).then(
      setSim,
      (e) => setError(String(e)),
    );
  };
  const allowed = sim ? items.filter((it) => sim.items.find((s) => s.path === it.path)?.allowed) : [];
  return (
    <div className="cleanup-dry-run">
      {error && <Alert>{error}</Alert>}
      {cleanup.error && <Alert>{cleanup.error}</Alert>}
      {sim && (
        <div data-testid="dry-run">
          <p>
            {tr(
              `${formatCount(sim.allowed)} autorisé(s) · ${formatCount(sim.refused)} refusé(s) · ${formatBytes(sim.allowedBytes)}`,
              `${formatCount(sim.allowed)} allowed · ${formatCount(sim.refused)} refused · ${formatBytes(sim.allowedBytes)}`,
            )}
          </p>
          <ul className="refusals">
            {sim.items
              .filter((s) => !s.allowed)
              .map((s) => (
                <li key={s.path} data-refused={s.path}>
                  <strong>{shortenHome(s.path, home)}</strong> — {s.refusal}
                </li>
              ))}
          </ul>
        </div>
      )}
      <div className="button-row">
        <button type="button" className="secondary" onClick={run} disabled={items.length === 0 || cleanup.running !== null}>
          {tr('Simuler', 'Dry run')}
        </button>
        <button
          type="button"
          className="primary"
          disabled={allowed.length === 0 || cleanup.running !== null}
          onClick={() => {
            cleanup.start(allowed.map(({ path, fingerprint }) => ({ path, fingerprint })), 'trash', '');
            setSim(null);
            onStarted?.();
          }}
        >
          {tr(`Placer dans ${platform.theTrash}`, `Move to ${platform.theTrash}`)}
        </button>
      </div>
    </div>
  );
}

export function CleanupDialog(props: {
  items: Item[];
  initialAction: 'trash' | 'delete';
  cleanup: CleanupOp;
  home: string;
  onClose: () => void;
}) {
  const title =
    props.items.length === 1 ? (props.items[0].name ?? props.items[0].path) : tr(`${props.items.length} éléments`, `${props.items.length} items`);
  return (
    <Modal title={title} onClose={props.onClose}>
      <DryRun items={props.items} cleanup={props.cleanup} home={props.home} onStarted={props.onClose} />
    </Modal>
  );
}

export function CleanupPanel(props: { items: Item[]; version: number; cleanup: CleanupOp; home: string; hint?: string }) {
  const [key, setKey] = useState(props.version);
  useEffect(() => setKey(props.version), [props.version]);
  return (
    <div className="cleanup-panel">
      {props.hint && <p className="muted small">{props.hint}</p>}
      <DryRun key={key} items={props.items} cleanup={props.cleanup} home={props.home} />
    </div>
  );
}
