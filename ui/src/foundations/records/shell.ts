// The records of the application shell and its services: language, profile,
// platform, the action journal, the disk history and the settings.
import type { GlobalConfig, WatchSettings } from './global';

export interface LanguageChoice {
  // The stored choice: empty (automatic), "fr" or "en".
  choice: string;
  resolved: string;
}

export interface ProfileChoice {
  // The stored choice: empty (automatic), "general" or "dev".
  choice: string;
  resolved: string;
  signals: string[];
}

// One record of the action journal. Every record has an id, a date and a
// kind; the other fields depend on the kind ("scan", "trash", "delete",
// "archive", "restore", "emptyTrash", "toolClean", ...).
export interface JournalRecord {
  id: number;
  dateUnix: number;
  kind: string;
  auto?: boolean;
  root?: string;
  destination?: string;
  detail?: string;
  files?: number;
  dirs?: number;
  allocated?: number;
  denied?: number;
  durationMs?: number;
  done?: number;
  skipped?: number;
  failed?: number;
  cancelled?: boolean;
  estimatedBytes?: number;
  freedBytes?: number | null;
  // A list of item results for cleanups, archives and restores; a count for
  // emptied trashes, snapshots and restore points.
  items?: Array<{ path: string; outcome: string; message?: string | null; allocated?: number }> | number;
}

export interface DiskSample {
  dateUnix: number;
  used: number;
  total: number;
}

// The whole settings record, as "settings.json" holds it.
export interface Settings {
  globalCleanup: GlobalConfig | null;
  aiConsent: boolean;
  aiConsentProvider: string;
  aiProvider: string;
  aiBaseUrl: string;
  aiModel: string;
  aiShowNames: boolean;
  exclusions: string[];
  watch: WatchSettings;
  language: string;
  profile: string;
  // The service address the AI consent was given for.
  aiConsentBaseUrl: string;
}

export type Os = 'macos' | 'windows' | 'linux';

export interface PlatformInfo {
  os: Os;
  home: string;
  separator: string;
  fileManager: string;
  apps: boolean;
  snapshots: boolean;
  managed: boolean;
  // The program looks for updates (its build has an update feed).
  updates: boolean;
}
