// The shapes these screens need from the page's long-operation hooks, the
// settings hook and the cleanup components. The shell hands the real objects
// in; the screens depend only on these fields.
import type { Entry } from '../../foundations/items';

export interface DirStats {
  allocated: number;
  logical: number;
  files: number;
  dirs: number;
  denied: number;
  cloudOnly: number;
}

export interface ExtensionStat {
  extension: string;
  files: number;
  allocated: number;
}

export interface ScanSummary {
  root: string;
  stats: DirStats;
  extensions: ExtensionStat[];
  largeFiles: number;
  finishedUnix: number;
  durationMs: number;
}

export interface ScanProgress {
  files: number;
  allocated: number;
  current: string;
}

export interface TreeScan {
  summary: ScanSummary | null;
  progress: ScanProgress | null;
  stalled: boolean;
  scanning: boolean;
  root: string | null;
  error: string;
  version: number;
  start: (root: string) => void;
  cancel: () => void;
  refresh: () => void;
}

export interface Candidate extends Entry {
  category: string;
  note: string | null;
  recommended: boolean;
}

export interface CategoryResult {
  candidates: Candidate[];
  totalBytes: number;
  truncated: boolean;
}

export interface CustomRule {
  folder: string;
  extensions: string[];
  minAgeDays: number;
  minSizeMib: number;
}

export interface GlobalConfig {
  categories: string[];
  downloadAgeDays: number;
  logAgeDays: number;
  nodeModulesAgeDays: number;
  archiveMinMib: number;
  customRules: CustomRule[];
}

export interface GlobalScan {
  results: Record<string, CategoryResult>;
  order: string[];
  scanning: boolean;
  error: string;
  checked: Set<string>;
  version: number;
  start: (config: GlobalConfig) => void;
  cancel: () => void;
  setMany: (paths: string[], on: boolean) => void;
}

export interface SettingsHandle {
  exclusions: string[];
  isExcluded: (path: string) => boolean;
  setExclusions: (paths: string[]) => void;
}

export interface ItemResult {
  path: string;
  outcome: 'done' | 'skipped' | 'failed';
  message: string | null;
}

export interface CleanupOp {
  running: { action: 'trash' | 'delete'; total: number; results: ItemResult[]; paths: string[] } | null;
  report: unknown;
  error: string;
  start: (items: Array<{ path: string; fingerprint: string }>, action: 'trash' | 'delete', confirmation: string) => void;
  cancel: () => void;
  clear: () => void;
}

export type CleanupRequest = { items: Entry[]; action: 'trash' | 'delete' };
