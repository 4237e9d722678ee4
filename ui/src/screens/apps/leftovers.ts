// The applications screen's pure parts: the line under an application's
// name, which leftovers are ticked, and what the ticked ones add up to.
import { tr } from '../../foundations/language';
import type { AppRecord, Leftover } from '../../foundations/records';

// The identifier, else the publisher, else "Unknown identifier", then the
// version when one is known.
export function appSubline(app: Pick<AppRecord, 'bundleId' | 'publisher' | 'version' | 'uninstaller'>): string {
  const who =
    app.bundleId ??
    app.publisher ??
    (app.uninstaller ? tr('Éditeur inconnu', 'Unknown publisher') : tr('Identifiant inconnu', 'Unknown identifier'));
  return app.version ? `${who} · ${app.version}` : who;
}

// The ticked paths of a new list of leftovers: never a protected one; a path
// listed before keeps its earlier state, a new one is ticked when the native
// side recommends it.
export function checkedAfter(
  rows: Leftover[],
  before: Leftover[] | null,
  checked: ReadonlySet<string>,
): Set<string> {
  const seen = new Set((before ?? []).map((r) => r.path));
  const out = new Set<string>();
  for (const r of rows) {
    if (r.risk.level === 'protege') continue;
    if (seen.has(r.path) ? checked.has(r.path) : r.recommended) out.add(r.path);
  }
  return out;
}

// The ticked leftovers in the listed order, and their total size.
export function ticked(rows: Leftover[], checked: ReadonlySet<string>): { items: Leftover[]; bytes: number } {
  const items = rows.filter((r) => checked.has(r.path) && r.risk.level !== 'protege');
  return { items, bytes: items.reduce((sum, r) => sum + (r.allocated ?? 0), 0) };
}

// The ticked set after one box is clicked; a protected row never joins it.
export function toggled(checked: ReadonlySet<string>, row: Leftover): Set<string> {
  const next = new Set(checked);
  if (next.has(row.path)) next.delete(row.path);
  else if (row.risk.level !== 'protege') next.add(row.path);
  return next;
}
