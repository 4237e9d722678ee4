// The startup screen's pure parts: the heading, each entry's line, and what a
// switch changes in the list.
import { uiLanguage, tr } from '../../foundations/language';
import type { StartupChange, StartupEntry } from '../../foundations/records';

// The most recent changes the screen shows.
export const RECENT_CHANGES = 20;

// "2 programmes actifs sur 3" / "2 of 3 programs on"; French counts 0 and 1
// in the singular, English takes the plural of the total.
export function startupHeading(entries: StartupEntry[]): string {
  const on = entries.filter((e) => e.enabled).length;
  const total = entries.length;
  if (uiLanguage === 'en') return `${on} of ${total} program${total > 1 ? 's' : ''} on`;
  const s = on > 1 ? 's' : '';
  return `${on} programme${s} actif${s} sur ${total}`;
}

// The line under an entry's name: its publisher, "All users" for a system
// entry, and its command, those present joined by " · ".
export function entryDetails(entry: StartupEntry): string {
  const parts = [entry.publisher ?? '', entry.system ? tr('Tous les utilisateurs', 'All users') : '', entry.command];
  return parts.filter((p) => p !== '').join(' · ');
}

// The list with the entry of the same id replaced by the one the switch
// answered; the others stay as they are, in their order.
export function replaceEntry(entries: StartupEntry[], changed: StartupEntry): StartupEntry[] {
  return entries.map((e) => (e.id === changed.id ? changed : e));
}

export const recentChanges = (changes: StartupChange[]): StartupChange[] => changes.slice(0, RECENT_CHANGES);
