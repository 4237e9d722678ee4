// The records the native side answers and sends, as the page reads them. The
// command map (commands.ts) and the event map (events.ts) are written in these
// types; screens and hooks import them from here. The listing row `Entry` and
// its `Risk` live in items.ts with the tones that are derived from them.
import type { Entry, Risk } from './items';

// ------------------------------------------------ application shell, services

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

// ------------------------------------------------- safety rules and cleanup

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

// ---------------------------------------------------- storage and search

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

// ------------------------------------------- global cleanup and the watch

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
}

export interface WatchStatus {
  settings: WatchSettings;
  report: WatchReport | null;
  checking: boolean;
}

// ------------------------------------------ developer and system items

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

// ------------------------------------------------ compression and archive

export interface Destination {
  kind: 'googleDrive' | 'pCloud' | 'cloud' | 'volume';
  name: string;
  path: string;
  availableBytes: number | null;
  note: string | null;
}

export interface CopyProgress {
  doneBytes: number;
  totalBytes: number;
  current: string;
}

export interface ArchivedItem {
  path: string;
  outcome: 'verified' | 'skipped' | 'failed';
  archivedTo: string | null;
  message: string | null;
  bytes: number;
  files: number;
  fingerprint: string;
}

export interface ArchiveReport {
  destination: string;
  verified: number;
  bytes: number;
  cancelled: boolean;
  items: ArchivedItem[];
}

export interface CompressionProgress {
  phase: string;
  doneBytes: number;
  totalBytes: number;
  current: string;
}

// Of an estimate the page reads the totals and the saving.
export interface CompressionEstimate {
  total: { files: number; allocated: number; compressed: number; [key: string]: unknown };
  saved: number;
  [key: string]: unknown;
}

export interface CompressedItem {
  path: string;
  outcome: 'verified' | 'partial' | 'failed' | 'skipped';
  message: string | null;
  files: number;
  allocated: number;
  fingerprint: string;
}

// What a ZIP compression reports.
export interface CompressionReport {
  archive: string | null;
  archiveBytes: number;
  items: CompressedItem[];
  files: number;
  verifiedAllocated: number;
  saved: number;
  cancelled: boolean;
}

// ------------------------------------------------------------- AI advisor

export interface AiPreset {
  id: string;
  label: string;
  format: 'anthropic' | 'openAi';
  baseUrl: string;
  needsKey: boolean;
  region: 'us' | 'eu' | 'local' | 'other';
  // Empty for every preset but the first.
  defaultModel: string;
  urlEditable: boolean;
  // The privacy page; empty when there is none.
  policy: string;
}

export interface AiStatus {
  configured: boolean;
  consent: boolean;
  provider: string;
  label: string;
  model: string;
  baseUrl: string;
  needsKey: boolean;
  // Null without a key; otherwise "••••" and at most its last four characters.
  keyHint: string | null;
  region: 'local' | 'eu' | 'us' | 'other';
  policy: string;
  showNames: boolean;
}

// Exactly what an explanation request would send for an item.
export interface AiPayload {
  system: string;
  path: string;
  kind: string;
  extension: string;
  allocatedBytes: number | null;
  logicalBytes: number | null;
  files: number | null;
  // "YYYY-MM-DD" in UTC, or null when unknown.
  created: string | null;
  modified: string | null;
  cloudOnly: boolean;
  riskLevel: string;
  riskReason: string;
  children: string[];
}

export interface AiAnswer {
  explanation: {
    what: string;
    origin: string;
    consequence: string;
    recommendation: 'conserver' | 'verifier' | 'supprimable';
    confidence: 'faible' | 'moyenne' | 'elevee';
    advice: string;
  };
  model: string;
  dateUnix: number;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  cached: boolean;
}

// The per-category totals of a global cleanup that an AI summary is given.
export interface CategorySummary {
  label: string;
  items: number;
  totalBytes: number;
  checkedBytes: number;
  personal: boolean;
  examples: string[];
}

export interface SummaryAnswer {
  summary: { overview: string; actions: Array<{ title: string; detail: string; category: string }> };
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
}

export interface Interpretation {
  spec: SearchSpec;
  costUsd: number;
}
