import type { Item, Simulation } from '../foundations/records';

export type { SimulatedItem, Simulation } from '../foundations/records';

// What is handed to the cleanup after a dry run: its allowed items in its
// order, each with the fingerprint the caller listed for that path.
// A copy of a duplicate keeps the kept copy it was sent with.
export function allowedItems(sim: Simulation, given: Item[]): Item[] {
  const byPath = new Map(given.map((i) => [i.path, i]));
  return sim.items
    .filter((i) => i.allowed && byPath.has(i.path))
    .map((i) => requestItem(byPath.get(i.path) as Item));
}

// What a request carries of an item: its path, its fingerprint and, for a
// copy of a duplicate, its kept copy.
export function requestItem(i: Item): Item {
  const item: Item = { path: i.path, fingerprint: i.fingerprint };
  if (i.keep) item.keep = { path: i.keep.path, fingerprint: i.keep.fingerprint };
  return item;
}

// Allowed items synced with a cloud service, and allowed personal items.
export const cloudCount = (sim: Simulation): number => sim.items.filter((i) => i.allowed && i.risk?.cloud).length;
export const personalCount = (sim: Simulation): number =>
  sim.items.filter((i) => i.allowed && i.risk?.level === 'personnel').length;

// The warnings of all allowed items, each once, in order of first appearance.
export function mergedWarnings(sim: Simulation): string[] {
  return [...new Set(sim.items.filter((i) => i.allowed).flatMap((i) => i.warnings ?? []))];
}
