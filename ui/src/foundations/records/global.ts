// The records of the global cleanup and the watch.
import type { DiskSpace } from './storage';
import type { Entry } from './listing';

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

// A category of the global cleanup, as the native table lists it.
export interface CategoryRecord {
  id: string;
  label: string;
  description: string;
  consequence: string;
  deep: boolean;
  preselect: boolean;
}

export interface Candidate extends Entry {
  category: string;
  note: string | null;
  recommended: boolean;
}

export interface WatchSettings {
  enabled: boolean;
  thresholdMib: number;
  intervalHours: number;
  autoClean: boolean;
}

export interface WatchItem {
  path: string;
  fingerprint: string;
  name: string;
  allocated: number;
  category: string;
}

export interface WatchReport {
  checkedUnix: number;
  items: WatchItem[];
  totalBytes: number;
  disk: DiskSpace | null;
  lowDisk: boolean;
  trashBytes: number | null;
  // The check could not be written down: the next start will not know it ran.
  saveError?: string;
}

export interface WatchStatus {
  settings: WatchSettings;
  report: WatchReport | null;
  checking: boolean;
}
