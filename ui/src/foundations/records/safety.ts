// The records of the safety rules and the cleanup: what a dry run is given and
// answers, the cleanup report, the trash, snapshots and restore points.
import type { Risk } from './listing';

// What a dry run or a cleanup is given per item.
export interface Item {
  path: string;
  fingerprint: string;
  // For a copy of a duplicate: the copy that must stay, checked again by the
  // native side just before this one goes; its fingerprint is the identity
  // its group gave for it (`DuplicateGroup.identities`), not its row's.
  keep?: { path: string; fingerprint: string };
}

export type CleanupAction = 'trash' | 'delete';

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

// The native dry run's answer.
export interface Simulation {
  action: CleanupAction;
  items: SimulatedItem[];
  allowed: number;
  refused: number;
  allowedBytes: number;
  allowedFiles: number;
}

export type Outcome = 'done' | 'skipped' | 'failed';

export interface ItemResult {
  path: string;
  outcome: Outcome;
  message: string | null;
  allocated: number;
  reason?: string;
  trashedTo?: string;
}

export interface CleanupReport {
  action: CleanupAction;
  done: number;
  skipped: number;
  failed: number;
  cancelled: boolean;
  estimatedBytes: number;
  freedBytes: number | null;
  freeBefore: number | null;
  freeAfter: number | null;
  items: ItemResult[];
  // Why the run's journal (or the record of its moves) could not be
  // written, in the native side's language; absent when it was.
  journalError?: string;
}

export interface TrashInfo {
  bytes: number | null;
  items: number | null;
}

export interface EmptyResult {
  freedBytes: number;
  items: number | null;
}

// An item that one of our cleanups moved to the trash.
export interface Trashed {
  path: string;
  trashedTo: string | null;
  dateUnix: number;
  allocated: number;
  status: 'inTrash' | 'restored' | 'unknown' | 'gone';
}

export interface SnapshotInfo {
  snapshots: Array<{ name: string; date: string; id: string }>;
  containerFree: number | null;
  available: number | null;
  purgeable: number | null;
}

export interface RestoreList {
  points: Array<{ id: string; date: string; description: string }>;
  used: number | null;
}

// What the snapshot and restore-point deletions answer.
export interface DeleteResult {
  deleted: number;
  failed: number;
  freedBytes: number;
}
