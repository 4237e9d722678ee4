// The records of the developer and system items: applications, start-up
// entries, projects, tools and editors.
import type { Entry } from './listing';

export interface AppRecord {
  name: string;
  key: string;
  path: string;
  bundleId: string | null;
  publisher: string | null;
  version: string | null;
  apple: boolean;
  running: boolean;
  allocated: number;
  uninstaller: boolean;
  // Still installed (a removed one is listed while its data stays).
  installed: boolean;
  source: 'desktop' | 'flatpak' | 'snap';
}

export interface Leftover extends Entry {
  note: string;
  recommended: boolean;
}

export interface StartupEntry {
  id: string;
  name: string;
  command: string;
  location: string;
  publisher: string | null;
  system: boolean;
  enabled: boolean;
  // Why the entry must stay on, or null.
  protected: string | null;
}

export interface StartupChange {
  unix: number;
  id: string;
  name: string;
  enabled: boolean;
}

export interface GitProject extends Entry {
  lastCommitUnix: number | null;
  branch: string;
  hasRemote: boolean;
  dirty: number;
  untracked: number;
  // Ignored files that no build recreates (an .env, a local database).
  ignored: number;
  unpushed: number;
  stashes: number;
  synced: boolean;
  warnings: string[];
  rebuildable: Entry[];
  rebuildableBytes: number;
}

export interface ToolStatus {
  id: 'npm' | 'pnpm' | 'yarn';
  command: string;
  available: boolean;
  cachePath: string;
  cacheBytes: number | null;
}

export interface ToolResult {
  freedBytes: number;
  output: string;
  // False when the tool was not run: its clean-up would have left the project.
  ran: boolean;
  // Folders left to the dry run instead (outside the project).
  review: Entry[];
}

export interface IdeItem extends Entry {
  itemKind: 'cache' | 'settings' | 'logs' | 'cachedData' | 'extension' | 'vsix';
  version: string;
  status: 'current' | 'old' | 'uninstalled';
  recommended: boolean;
  note: string;
}

export interface IdeProduct {
  name: string;
  family: 'jetbrains' | 'vscode';
  installedVersion: string | null;
  items: IdeItem[];
  reclaimable: number;
  // The product is open: none of its folders is recommended.
  running: boolean;
}
