import { useCallback, useEffect, useRef, useState } from 'react';
import { insideAppWindow, invoke } from '../foundations/bridge';
import { events, type OverviewEvent } from '../foundations/events';
import { nextId } from '../foundations/ids';
import { nativeUnavailableMessage, tr } from '../foundations/language';
import { platform } from '../foundations/platform';
import type { ContainerImage, DiskSpace, LegacyDb, OverviewFolder, Rebuildable } from '../foundations/records';
import { messageOf } from './operation';
import { useEvent } from './useEvent';

// What the overview measure found so far. Replaced on every change.
export interface OverviewReport {
  disk?: DiskSpace | null;
  folders: OverviewFolder[];
  images: ContainerImage[];
  dockerAvailable?: boolean;
  legacyDbs?: LegacyDb[];
  rebuildables: Rebuildable[];
  total: number;
  done: number;
}

export interface Overview {
  report: OverviewReport | null;
  loading: boolean;
  deep: boolean;
  error: string;
  warnings: string[];
  progress: number;
  refresh: () => void;
  cancel: () => void;
}

export const emptyReport = (): OverviewReport => ({ folders: [], images: [], rebuildables: [], total: 0, done: 0 });

// The report after one "overview" message.
export function overviewReducer(report: OverviewReport, message: OverviewEvent): OverviewReport {
  switch (message.kind) {
    case 'started':
      return { ...emptyReport(), total: message.total };
    case 'disk':
      return { ...report, disk: message.disk, done: report.done + 1 };
    case 'folder':
      return { ...report, folders: [...report.folders, message.folder], done: report.done + 1 };
    case 'rebuildable': {
      // A stable sort keeps equal sizes in their arrival order.
      const rebuildables = [...report.rebuildables, message.item].sort((a, b) => b.bytes - a.bytes);
      return { ...report, rebuildables, done: report.done + 1 };
    }
    case 'docker':
      return { ...report, dockerAvailable: message.available, images: message.images, done: report.done + 1 };
    case 'cursor':
      return { ...report, legacyDbs: message.legacyDbs, done: report.done + 1 };
    case 'more':
      return { ...report, total: report.total + message.count };
    default:
      return report;
  }
}

export function overviewProgress(report: OverviewReport | null): number {
  if (!report || report.total === 0) return 0;
  return Math.min(100, Math.round((100 * report.done) / report.total));
}

// The warnings of a report: an unreadable disk, then the places measured in
// part, in the words of the user's system.
export function overviewWarnings(report: OverviewReport | null, os: string = platform.os): string[] {
  if (!report) return [];
  const out: string[] = [];
  if (report.disk === null) out.push(tr('Impossible de lire l’espace disque.', 'Cannot read disk space.'));
  const names = [
    ...report.folders.filter((f) => f.partial).map((f) => f.name),
    ...report.rebuildables.filter((r) => r.partial).map((r) => `${r.project}/${r.kind}`),
  ];
  if (names.length === 0) return out;
  const list = names.join(', ');
  if (os === 'macos')
    out.push(
      tr(
        `Certaines informations sur vos dossiers (${list}) n’ont pas pu être mesurées à cause des autorisations de macOS. Pour les inclure : Réglages Système › Confidentialité et sécurité › Accès complet au disque, puis activez Vontrel.`,
        `Some information about your folders (${list}) could not be measured because of macOS permissions. To include it: System Settings › Privacy & Security › Full Disk Access, then turn on Vontrel.`,
      ),
    );
  else if (os === 'windows')
    out.push(
      tr(
        `Certaines informations sur vos dossiers (${list}) n’ont pas pu être mesurées à cause des autorisations de Windows. Pour les inclure : clic droit sur le dossier › Propriétés › Sécurité, et donnez l’accès en lecture à votre compte ; ou lancez Vontrel avec un clic droit › Exécuter en tant qu’administrateur.`,
        `Some information about your folders (${list}) could not be measured because of Windows permissions. To include it: right-click the folder › Properties › Security, and give your account read access; or start Vontrel with right-click › Run as administrator.`,
      ),
    );
  else
    out.push(
      tr(
        `Certaines informations sur vos dossiers (${list}) n’ont pas pu être mesurées : une partie appartient à un autre utilisateur (souvent root, après une commande lancée avec sudo). Pour les inclure, rendez-vous propriétaire de ces fichiers : sudo chown -R $USER suivi du chemin du dossier.`,
        `Some information about your folders (${list}) could not be measured: part of it belongs to another user (often root, after a command run with sudo). To include it, make yourself the owner of these files: sudo chown -R $USER followed by the folder path.`,
      ),
    );
  return out;
}

// The overview measure of the dashboard, created once by the shell. The
// first run starts by itself once the window is shown.
export function useOverview(): Overview {
  const [report, setReport] = useState<OverviewReport | null>(null);
  const [loading, setLoading] = useState(false);
  const [deep, setDeep] = useState(false);
  const [error, setError] = useState('');
  const current = useRef(0);
  const firstStarted = useRef(false);

  const start = useCallback((deferHeavy: boolean) => {
    setError('');
    if (!insideAppWindow()) {
      setError(nativeUnavailableMessage());
      return;
    }
    const scanId = nextId();
    current.current = scanId;
    setLoading(true);
    setDeep(false);
    setReport(emptyReport());
    invoke('start_overview_scan', { scanId, deferHeavy }).catch((reason: unknown) => {
      if (current.current !== scanId) return;
      current.current = 0;
      setLoading(false);
      setDeep(false);
      setError(messageOf(reason));
    });
  }, []);

  const first = useCallback(() => {
    if (firstStarted.current) return;
    firstStarted.current = true;
    start(true);
  }, [start]);

  const listening = useEvent(events.overview, (p) => {
    if (!p || p.scanId !== current.current) return;
    if (p.kind === 'lightDone') {
      setLoading(false);
      setDeep(true);
    } else if (p.kind === 'done') {
      current.current = 0;
      setLoading(false);
      setDeep(false);
    }
    setReport((r) => overviewReducer(r ?? emptyReport(), p));
  });
  useEvent(events.windowShown, first);

  useEffect(() => {
    if (!insideAppWindow()) {
      first();
      return;
    }
    if (!listening) return;
    let alive = true;
    invoke('plugin:window|is_visible', { label: 'main' }).then(
      (visible) => {
        if (alive && visible) first();
      },
      () => {
        if (alive) first();
      },
    );
    return () => {
      alive = false;
    };
  }, [listening, first]);

  const refresh = useCallback(() => start(false), [start]);
  const cancel = useCallback(() => {
    current.current = 0;
    setLoading(false);
    setDeep(false);
    invoke('cancel_overview_scan').catch((reason: unknown) => setError(messageOf(reason)));
  }, []);

  return { report, loading, deep, error, warnings: overviewWarnings(report), progress: overviewProgress(report), refresh, cancel };
}
