// What the screens own themselves: the global cleanup's configuration as the
// native side reads it, and a cleanup asked from a view before its dry run.
import type { CleanupAction } from '../foundations/api';
import type { Entry } from '../foundations/items';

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

export type CleanupRequest = { items: Entry[]; action: CleanupAction };
