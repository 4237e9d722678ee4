// The page's cleanup road and the trash panel.
export { CleanupPanel, ConfirmField, progressPercent } from './CleanupPanel';
export { CleanupDialog } from './CleanupDialog';
export { CheckedActions, CleanupButtons } from './CheckedActions';
export { useCleanupRequest, type CleanupRequest, type RequestedCleanup } from './useCleanupRequest';
export { TrashPanel, trashSummary, SWEEP_MIN_MS, LABEL_MS, type TrashInfo, type EmptyResult } from './TrashPanel';
export { SweeperFigure } from './SweeperFigure';
export { cleanupOutcomes, ResultRow } from './rows';
export { allowedItems, mergedWarnings, requestItem, type Simulation, type SimulatedItem } from './simulation';
export { SnapshotsPanel, RestorePointsPanel, snapshotResultLine, restoreResultLine, restoreCountLine } from './SystemCopies';
