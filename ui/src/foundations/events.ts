// Every native event the page listens to: its name in `events`, which the
// page's modules use (never the name's text), and its payload in `Events`.
// `useEvent` is typed by this map; events.test.ts checks the names against the
// events the native side sends. The events of a long operation carry the id the page
// started it with, under the key that `operationIdKeys` names, and a `kind`.
//
// A new operation event: add its payload here as the union of its kinds, and
// its id key to `operationIdKeys`; `useOperation` then follows it.
import type {
  Candidate,
  CleanupReport,
  CloudFreeReport,
  CloudFreeResult,
  CloudScan,
  CompressionEstimate,
  CompressionProgress,
  CompressionReport,
  ContainerImage,
  CopyProgress,
  ArchiveReport,
  DiskSpace,
  DuplicateGroup,
  GitProject,
  ItemResult,
  LegacyDb,
  OverviewFolder,
  Rebuildable,
  ScanSummary,
  TreeProgress,
  WatchReport,
} from './records';

type Run<Key extends 'scanId' | 'opId', Kinds> = Kinds & { [K in Key]: number };

export type TreeScanEvent = Run<
  'scanId',
  | { kind: 'progress'; progress: TreeProgress }
  // `indexError`: the scan could not be saved for the next start.
  | { kind: 'done'; summary: ScanSummary; indexError?: string }
  | { kind: 'error'; message: string }
>;

export type CleanupEvent = Run<
  'opId',
  { kind: 'item'; index: number; result: ItemResult } | { kind: 'done'; report: CleanupReport }
>;

export type GlobalScanEvent = Run<
  'scanId',
  | { kind: 'started'; categories: string[] }
  | { kind: 'category'; id: string; candidates: Candidate[]; totalBytes: number; truncated: boolean }
  | { kind: 'done' }
>;

export type DuplicatesEvent = Run<
  'scanId',
  | { kind: 'progress'; phase: string; done: number; total: number }
  | { kind: 'done'; groups: DuplicateGroup[]; wastedBytes: number; filesCompared: number; truncated: boolean }
  // A search that ended on an internal error.
  | { kind: 'error'; message: string }
>;

export type ArchiveEvent = Run<
  'opId',
  | { kind: 'progress'; progress: CopyProgress }
  | { kind: 'done'; report: ArchiveReport }
  | { kind: 'error'; message: string }
>;

export type CompressionEvent = Run<
  'opId',
  | { kind: 'progress'; progress: CompressionProgress }
  | { kind: 'estimate'; estimate: CompressionEstimate }
  | { kind: 'done'; report: CompressionReport }
  | { kind: 'inPlace'; report: CompressionReport }
  | { kind: 'error'; message: string }
>;

export type GitProjectsEvent = Run<
  'scanId',
  | { kind: 'progress'; done: number; total: number; current: string }
  | { kind: 'done'; projects: GitProject[]; gitAvailable: boolean }
>;

export type CloudSpaceEvent = Run<
  'scanId',
  { kind: 'progress'; files: number; current: string } | ({ kind: 'done' } & CloudScan)
>;

export type CloudFreeEvent = Run<
  'opId',
  { kind: 'item'; result: CloudFreeResult } | ({ kind: 'done' } & CloudFreeReport)
>;

export type OverviewEvent = Run<
  'scanId',
  | { kind: 'started'; total: number }
  | { kind: 'disk'; disk: DiskSpace | null }
  | { kind: 'cursor'; legacyDbs: LegacyDb[] }
  | { kind: 'docker'; available: boolean; images: ContainerImage[] }
  | { kind: 'folder'; folder: OverviewFolder }
  | { kind: 'lightDone' }
  | { kind: 'more'; count: number }
  | { kind: 'rebuildable'; item: Rebuildable }
  | { kind: 'done' }
>;

// The watch's events carry no id.
export type WatchEvent = { kind: 'started' } | { kind: 'report'; report: WatchReport } | { kind: 'cancelled' };

export const events = {
  treeScan: 'tree-scan',
  indexRestored: 'index-restored',
  cleanup: 'cleanup',
  globalScan: 'global-scan',
  duplicates: 'duplicates',
  archive: 'archive',
  compression: 'compression',
  gitProjects: 'git-projects',
  cloudSpace: 'cloud-space',
  cloudFree: 'cloud-free',
  overview: 'overview',
  watch: 'watch',
  windowShown: 'window-shown',
  checkUpdates: 'check-updates',
  watchOpen: 'watch-open',
  trashOpen: 'trash-open',
  historyChanged: 'history-changed',
} as const;

export type EventName = (typeof events)[keyof typeof events];

// A name of `events` without its payload here fails the type check.
export interface Events extends Record<EventName, unknown> {
  'tree-scan': TreeScanEvent;
  'index-restored': ScanSummary;
  cleanup: CleanupEvent;
  'global-scan': GlobalScanEvent;
  duplicates: DuplicatesEvent;
  archive: ArchiveEvent;
  compression: CompressionEvent;
  'git-projects': GitProjectsEvent;
  'cloud-space': CloudSpaceEvent;
  'cloud-free': CloudFreeEvent;
  overview: OverviewEvent;
  watch: WatchEvent;
  // The shell's unit events.
  'window-shown': null;
  'check-updates': null;
  'watch-open': null;
  'trash-open': null;
  'history-changed': null;
}

// Where each operation's payloads carry its id.
export const operationIdKeys = {
  'tree-scan': 'scanId',
  cleanup: 'opId',
  'global-scan': 'scanId',
  duplicates: 'scanId',
  archive: 'opId',
  compression: 'opId',
  'git-projects': 'scanId',
  'cloud-space': 'scanId',
  'cloud-free': 'opId',
  overview: 'scanId',
} as const satisfies { [E in EventName]?: keyof Events[E] };

export type OperationEvent = keyof typeof operationIdKeys;
