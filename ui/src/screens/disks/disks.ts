import { tr } from '../../foundations/language';
import { shortenHome } from '../../foundations/paths';
import type { Volume } from '../../foundations/records';

// The fill of a volume's bar: at least 1 % whenever something is used.
export function volumePercent(used: number, total: number): number {
  if (!used || !total) return 0;
  return Math.max(1, Math.round((used * 100) / total));
}

// The small line under a volume's name.
export function volumeLine(v: Volume, home: string): string {
  return [
    v.mount ? shortenHome(v.mount, home) : '',
    v.fileSystem.toUpperCase(),
    v.kind === 'system' ? tr('Démarrage', 'Startup') : '',
    v.encrypted === true ? tr('Chiffré', 'Encrypted') : '',
    v.readOnly ? tr('Lecture seule', 'Read-only') : '',
    v.removable ? tr('Amovible', 'Removable') : '',
  ]
    .filter((part) => part !== '')
    .join(' · ');
}

export const hiddenLine = (h: { fileSystem: string; mount?: string | null }): string =>
  [h.fileSystem, h.mount ?? ''].filter((part) => part !== '').join(' · ');
