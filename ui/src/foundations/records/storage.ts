// The records of storage and search: listings, the tree scan, duplicates,
// search, volumes, the overview measure and the cloud folders.
import type { Entry } from './listing';

export interface DiskSpace {
  totalBytes: number;
  usedBytes: number;
  availableBytes: number;
}

// The folder's own risk comes too; the page does not read it.
export interface Listing {
  path: string;
  parent: string | null;
  entries: Entry[];
  measured: boolean;
  unreadable: number;
  // Asked for the first rows only: the number of all rows.
  total?: number;
}

export interface Properties extends Entry {
  accessedUnix?: number | null;
  mode: string;
  hardLinks: number;
  readable: boolean;
}

export interface Location {
  key: string;
  name: string;
  path: string;
  kind: string;
  exists: boolean;
  disk: DiskSpace | null;
}

export interface DirStats {
  allocated: number;
  logical: number;
  files: number;
  dirs: number;
  denied: number;
  cloudOnly: number;
}

export interface ScanSummary {
  root: string;
  stats: DirStats;
  extensions: Array<{ extension: string; files: number; allocated: number }>;
  largeFiles: number;
  finishedUnix: number;
  durationMs: number;
}

export interface TreeProgress {
  files: number;
  allocated: number;
  current: string;
}

export interface DuplicateGroup {
  hash: string;
  size: number;
  files: Entry[];
  keep: string;
  wasted: number;
  // Row path → the identity a cleanup checks while that copy is the one kept.
  identities: Record<string, string>;
}

export interface SearchSpec {
  location: string;
  kind: 'file' | 'dir' | 'project' | 'any';
  minSizeMib: number;
  maxSizeMib: number;
  olderThanDays: number;
  newerThanDays: number;
  extensions: string[];
  nameContains: string[];
  sort: 'size' | 'oldest' | 'newest';
  explanation: string;
}

export interface SearchHit extends Entry {
  activityUnix: number;
  note: string | null;
}

export interface SearchResult {
  root: string;
  hits: SearchHit[];
  truncated: boolean;
}

export interface Volume {
  name: string;
  mount: string | null;
  fileSystem: string;
  total: number;
  available: number | null;
  used: number;
  kind: 'system' | 'data' | 'external';
  removable: boolean;
  readOnly: boolean;
  encrypted: boolean | null;
  note: string;
}

export interface DiskOverview {
  volumes: Volume[];
  // Partitions without a mount point, swap and boot partitions.
  hidden: Array<Pick<Volume, 'name' | 'fileSystem' | 'used' | 'note'> & { mount?: string | null }>;
  diskTool: string | null;
  restoreTool: string | null;
  restorePoints: string | null;
}

export interface SystemItem {
  key: string;
  label: string;
  note: string;
  bytes: number;
  partial: boolean;
  path: string | null;
}

// The rows of the overview measure.
export interface OverviewFolder {
  key: string;
  name: string;
  path: string;
  bytes: number;
  exists: boolean;
  partial: boolean;
  risk: 'cache' | 'attention' | 'protege';
  note: string;
}

export interface Rebuildable {
  project: string;
  path: string;
  kind: string;
  ecosystem: string;
  bytes: number;
  partial: boolean;
  modifiedUnix: number | null;
}

export interface ContainerImage {
  id: string;
  name: string;
  size: string;
  referenced: boolean;
}

export interface LegacyDb {
  name: string;
  bytes: number;
  modifiedUnix: number;
}

export interface LocalFile {
  path: string;
  name: string;
  provider: number;
  allocated: number;
  lastUsedUnix: number | null;
  fingerprint: string;
}

// The final payload of a cloud-folder scan, kept whole by the page.
export interface CloudScan {
  supported: boolean;
  providers: Array<{ name: string; path: string }>;
  stats: Array<{ localBytes: number; localFiles: number; onlineFiles: number }>;
  files: LocalFile[];
  truncated: boolean;
}

export interface CloudFreeResult {
  path: string;
  outcome?: string;
  message?: string | null;
  allocated?: number;
}

export interface CloudFreeReport {
  report: { freed: number; requested: number; freedBytes: number; items: CloudFreeResult[] };
  freeBefore: number | null;
  freeAfter: number | null;
}
