import type { CleanupAction, Item } from '../foundations/api';
import type { Risk } from '../foundations/items';

// The native dry run's answer.
export interface SimulatedItem {
  path: string;
  allowed: boolean;
  refusal: string | null;
  risk: Risk | null;
  isDir: boolean;
  allocated: number | null;
  files: number | null;
  warnings: string[];
}

export interface Simulation {
  action: CleanupAction;
  items: SimulatedItem[];
  allowed: number;
  refused: number;
  allowedBytes: number;
  allowedFiles: number;
}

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
