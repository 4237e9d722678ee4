// The page's long-operation hooks, created once by the application shell and
// handed to the screens. Each is built on `useOperation`, which owns the
// lifecycle they share.
export { useEvent } from './useEvent';
export { ShellContext, useShell, type ShellValues } from './useShell';
export { useOperation, type Operation, type OperationConfig, type OperationRun } from './useOperation';
export { useTreeScan, STALL_MS, type TreeScan, type ScanSummary, type TreeProgress, type DirStats } from './useTreeScan';
export {
  useCleanup,
  anotherCleanupRunning,
  type Cleanup,
  type CleanupReport,
  type ItemResult,
  type Outcome,
  type RunningCleanup,
} from './useCleanup';
export { useGlobalScan, forgetCandidates, type GlobalScan, type GlobalMode, type Candidate, type CategoryResult } from './useGlobalScan';
export { useSettings, type SettingsHook, type Settings } from './useSettings';
export { useDuplicates, forgetInGroups, type Duplicates, type DuplicateGroup } from './useDuplicates';
export { useWatch, type Watch, type WatchReport, type WatchSettings, type WatchItem } from './useWatch';
export { useArchive, type Archive, type ArchiveReport } from './useArchive';
export { useCompression, type Compression } from './useCompression';
export { useGitProjects, type GitProjects, type GitProject } from './useGitProjects';
export { useCloud, type Cloud } from './useCloud';
export { requestPanel, takePanelRequest, usePanelRequest, panelRequestEvents, type PanelRequest } from './usePanelRequest';
export { usePreview, PREVIEW_NOTICE_MS, type Preview } from './usePreview';
export { useAiStatus } from './useAiStatus';
export { useOverview, overviewReducer, overviewProgress, overviewWarnings, emptyReport, type Overview, type OverviewReport } from './useOverview';
export { useUpdater, checkDue, downloadPercent, nextProgress, type Updater, type UpdateStatus, type UpdateProgress } from './useUpdater';
