// The command layer: one wrapper per native command. Each sends exactly its
// listed keys, in order, and hands back the bridge's promise unchanged: the
// command's JSON result, or a rejection with its user-facing message.
// The language, profile, platform and overview-measure commands are called
// directly by the modules that own them.
import { invoke } from './bridge';

export interface Item {
  path: string;
  fingerprint: string;
}

export type CleanupAction = 'trash' | 'delete';

// Records whose shape belongs to the screens that read them travel as plain
// JSON here.
type Json = unknown;

interface AppRecord {
  path: string;
  name?: string | null;
  publisher?: string | null;
}

const call = <T = Json,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
  invoke<T>(cmd, args);

export const api = {
  // Application shell and services
  appReady: () => call<null>('app_ready'),
  history: (limit: number) => call<Json[]>('history', { limit }),
  diskHistory: () => call<Json[]>('disk_history'),
  quickLook: (path: string) => call<null>('quick_look', { path }),
  exportHistory: (path: string) => call<number>('export_history', { path }),
  getSettings: () => call('get_settings'),
  saveSettings: (settings: Json) => call<null>('save_settings', { settings }),
  supportReport: (full: boolean) => call<string>('support_report', { full }),
  saveSupportReport: (path: string, full: boolean) =>
    call<null>('save_support_report', { path, full }),
  openSite: (page: string, subject?: string) =>
    call<null>('open_site', subject === undefined ? { page } : { page, subject }),

  // Safety rules and cleanup
  simulateCleanup: (items: Item[], action: CleanupAction) =>
    call('simulate_cleanup', { items, action }),
  startCleanup: (items: Item[], action: CleanupAction, confirmation: string, opId: number) =>
    call<null>('start_cleanup', { items, action, confirmation, opId }),
  cancelCleanup: () => call<null>('cancel_cleanup'),
  trashInfo: () => call('trash_info'),
  emptyTrash: () => call('empty_trash'),
  setExclusions: (paths: string[]) => call<null>('set_exclusions', { paths }),
  snapshotInfo: () => call('snapshot_info'),
  deleteSnapshots: (ids: string[]) => call('delete_snapshots', { ids }),
  restorePoints: () => call('restore_points'),
  deleteRestorePoints: (ids: string[]) => call('delete_restore_points', { ids }),
  trashedItems: () => call<Json[]>('trashed_items'),
  restoreItem: (path: string) => call<null>('restore_item', { path }),

  // Storage analysis and search
  listLocations: () => call<Json[]>('list_locations'),
  startTreeScan: (root: string, scanId: number) => call<null>('start_tree_scan', { root, scanId }),
  cancelTreeScan: () => call<null>('cancel_tree_scan'),
  treeSummary: () => call('tree_summary'),
  listDirectory: (path: string) => call('list_directory', { path }),
  properties: (path: string) => call('properties', { path }),
  largeFiles: (minBytes: number, limit: number) => call<Json[]>('large_files', { minBytes, limit }),
  revealInFileManager: (path: string) => call<null>('reveal_in_file_manager', { path }),
  startDuplicates: (root: string, minSize: number, scanId: number) =>
    call<null>('start_duplicates', { root, minSize, scanId }),
  cancelDuplicates: () => call<null>('cancel_duplicates'),
  startCloudScan: (scanId: number) => call<null>('start_cloud_scan', { scanId }),
  cancelCloud: () => call<null>('cancel_cloud'),
  startCloudFree: (items: Item[], opId: number) => call<null>('start_cloud_free', { items, opId }),
  diskOverview: () => call('disk_overview'),
  systemSpace: (measureId: number) => call<Json[] | null>('system_space', { measureId }),
  cancelSystemSpace: () => call<null>('cancel_system_space'),
  openDiskTool: (which: 'disks' | 'restore') => call<null>('open_disk_tool', { which }),
  appEntry: (path: string) => call('app_entry', { path }),
  runSearch: (spec: Json, searchId: number) => call('run_search', { spec, searchId }),
  cancelSearch: () => call<null>('cancel_search'),

  // Global cleanup and background watch
  globalCategories: () => call<Json[]>('global_categories'),
  globalPreset: (mode: 'quick' | 'deep' | 'custom') => call('global_preset', { mode }),
  startGlobalScan: (config: Json, scanId: number) =>
    call<null>('start_global_scan', { config, scanId }),
  cancelGlobalScan: () => call<null>('cancel_global_scan'),
  watchStatus: () => call('watch_status'),
  watchCheck: () => call('watch_check'),
  setWatch: (settings: Json) => call<null>('set_watch', { settings }),

  // Developer and system items
  startGitProjects: (extra: string[], scanId: number) =>
    call<null>('start_git_projects', { extra, scanId }),
  cancelGitProjects: () => call<null>('cancel_git_projects'),
  listApps: () => call<Json[]>('list_apps'),
  appLeftovers: (app: AppRecord) =>
    call<Json[]>('app_leftovers', { path: app.path, name: app.name, publisher: app.publisher }),
  runUninstaller: (key: string) => call<null>('run_uninstaller', { key }),
  appInstalled: (key: string) => call<boolean>('app_installed', { key }),
  startupList: () => call<Json[]>('startup_list'),
  startupSet: (id: string, enabled: boolean) => call('startup_set', { id, enabled }),
  startupJournal: () => call<Json[]>('startup_journal'),
  startupOpenSettings: () => call<null>('startup_open_settings'),
  toolStatus: () => call<Json[]>('tool_status'),
  ideInventory: () => call<Json[]>('ide_inventory'),
  runDevAction: (kind: string, target: string) => call('run_dev_action', { kind, target }),

  // Compression and archive
  archiveDestinations: () => call<Json[]>('archive_destinations'),
  startArchive: (paths: string[], destination: string, opId: number) =>
    call<null>('start_archive', { paths, destination, opId }),
  cancelArchive: () => call<null>('cancel_archive'),
  startCompressionEstimate: (paths: string[], opId: number) =>
    call<null>('start_compression_estimate', { paths, opId }),
  startCompression: (paths: string[], target: string, expected: number | null, opId: number) =>
    call<null>('start_compression', { paths, target, expected, opId }),
  startInPlaceCompression: (paths: string[], opId: number) =>
    call<null>('start_in_place_compression', { paths, opId }),
  cancelCompression: () => call<null>('cancel_compression'),

  // AI advisor
  aiStatus: () => call('ai_status'),
  setAiConsent: (consent: boolean) => call<null>('set_ai_consent', { consent }),
  aiPresets: () => call<Json[]>('ai_presets'),
  aiConfigure: (provider: string, baseUrl: string, model: string, key: string | null) =>
    call('ai_configure', { provider, baseUrl, model, key }),
  aiTest: (provider: string, baseUrl: string, key: string | null) =>
    call<string[]>('ai_test', { provider, baseUrl, key }),
  setAiShowNames: (show: boolean) => call<null>('set_ai_show_names', { show }),
  aiClearCache: () => call<null>('ai_clear_cache'),
  aiOpenPolicy: () => call<string>('ai_open_policy'),
  aiPreview: (path: string) => call('ai_preview', { path }),
  aiCached: (path: string) => call('ai_cached', { path }),
  aiExplain: (path: string, refresh: boolean) => call('ai_explain', { path, refresh }),
  aiSummaryPreview: (categories: Json[]) => call<Json[]>('ai_summary_preview', { categories }),
  aiSummarize: (categories: Json[]) => call('ai_summarize', { categories }),
  aiInterpretSearch: (query: string) => call('ai_interpret_search', { query }),
};

// The commands called outside `api`, by the modules that own them.
export const directCommands = [
  'platform_info',
  'get_language',
  'set_language',
  'get_profile',
  'set_profile',
  'start_overview_scan',
  'cancel_overview_scan',
] as const;
