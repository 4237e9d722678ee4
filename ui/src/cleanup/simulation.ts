import type { Item, Simulation } from '../foundations/records';

export type { SimulatedItem, Simulation } from '../foundations/records';

// What is handed to the cleanup after a dry run: its allowed items in its
// order, each with the fingerprint the caller listed for that path.
export function allowedItems(sim: Simulation, given: Item[]): Item[] {
  const prints = new Map(given.map((i) => [i.path, i.fingerprint]));
  return sim.items
    .filter((i) => i.allowed && prints.has(i.path))
    .map((i) => ({ path: i.path, fingerprint: prints.get(i.path) as string }));
}

// Allowed items synced with a cloud service, and allowed personal items.
export const cloudCount = (sim: Simulation): number => sim.items.filter((i) => i.allowed && i.risk?.cloud).length;
export const personalCount = (sim: Simulation): number =>
  sim.items.filter((i) => i.allowed && i.risk?.level === 'personnel').length;

// The warnings of all allowed items, each once, in order of first appearance.
export function mergedWarnings(sim: Simulation): string[] {
  return [...new Set(sim.items.filter((i) => i.allowed).flatMap((i) => i.warnings ?? []))];
}
