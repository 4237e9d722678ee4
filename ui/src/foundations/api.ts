// The command layer: one wrapper per native command. Each sends exactly its
// listed keys, in order, and hands back the bridge's promise unchanged: the
// command's JSON result, typed by the command map (commands.ts), or a
// rejection with its user-facing message.
// The language, profile, platform and overview-measure commands are called
// directly by the modules that own them.
import { invoke } from './bridge';
import type { CommandName } from './commands';
import type {
  AppRecord,
  CategorySummary,
  CleanupAction,
  GlobalConfig,
  Item,
  SearchSpec,
  Settings,
  WatchSettings,
} from './records';

// The first rows of a listing, in the order of a numeric sort key.
export interface FirstRows {
  count: number;
  by: 'size' | 'date';
  ascending: boolean;
}

export const api = {
  // Application shell and services
  appReady: () => invoke('app_ready'),
  history: (limit: number) => invoke('history', { limit }),
  diskHistory: () => invoke('disk_history'),
  quickLook: (path: string) => invoke('quick_look', { path }),
  exportHistory: (path: string) => invoke('export_history', { path }),
  getSettings: () => invoke('get_settings'),
  saveSettings: (settings: Settings) => invoke('save_settings', { settings }),
  supportReport: (full: boolean) => invoke('support_report', { full }),
  saveSupportReport: (path: string, full: boolean) => invoke('save_support_report', { path, full }),
  openSite: (page: string, subject?: string) =>
    invoke('open_site', subject === undefined ? { page } : { page, subject }),

  // Safety rules and cleanup
  simulateCleanup: (items: Item[], action: CleanupAction) => invoke('simulate_cleanup', { items, action }),
  startCleanup: (items: Item[], action: CleanupAction, confirmation: string, opId: number) =>
    invoke('start_cleanup', { items, action, confirmation, opId }),
  cancelCleanup: () => invoke('cancel_cleanup'),
  trashInfo: () => invoke('trash_info'),
  emptyTrash: () => invoke('empty_trash'),
  setExclusions: (paths: string[]) => invoke('set_exclusions', { paths }),
  snapshotInfo: () => invoke('snapshot_info'),
  deleteSnapshots: (ids: string[]) => invoke('delete_snapshots', { ids }),
  restorePoints: () => invoke('restore_points'),
  deleteRestorePoints: (ids: string[]) => invoke('delete_restore_points', { ids }),
  trashedItems: () => invoke('trashed_items'),
  // A path trashed more than once has a row for each stored copy: the one
  // put back is named by where it was stored, when that is known.
  restoreItem: (path: string, trashedTo?: string | null) =>
    invoke('restore_item', trashedTo ? { path, trashedTo } : { path }),

  // Storage analysis and search
  listLocations: () => invoke('list_locations'),
  startTreeScan: (root: string, scanId: number) => invoke('start_tree_scan', { root, scanId }),
  cancelTreeScan: () => invoke('cancel_tree_scan'),
  treeSummary: () => invoke('tree_summary'),
  // With `first`, only the first rows in the order of a numeric sort key and
  // the number of all rows: what a large folder shows while its whole
  // listing is on its way.
  listDirectory: (path: string, first?: FirstRows) =>
    invoke('list_directory', first ? { path, first: first.count, by: first.by, ascending: first.ascending } : { path }),
  properties: (path: string) => invoke('properties', { path }),
  largeFiles: (minBytes: number, limit: number) => invoke('large_files', { minBytes, limit }),
  revealInFileManager: (path: string) => invoke('reveal_in_file_manager', { path }),
  startDuplicates: (root: string, minSize: number, scanId: number) =>
    invoke('start_duplicates', { root, minSize, scanId }),
  cancelDuplicates: () => invoke('cancel_duplicates'),
  startCloudScan: (scanId: number) => invoke('start_cloud_scan', { scanId }),
  cancelCloud: () => invoke('cancel_cloud'),
  startCloudFree: (items: Item[], opId: number) => invoke('start_cloud_free', { items, opId }),
  diskOverview: () => invoke('disk_overview'),
  systemSpace: (measureId: number) => invoke('system_space', { measureId }),
  cancelSystemSpace: () => invoke('cancel_system_space'),
  openDiskTool: (which: 'disks' | 'restore') => invoke('open_disk_tool', { which }),
  appEntry: (path: string) => invoke('app_entry', { path }),
  runSearch: (spec: SearchSpec, searchId: number) => invoke('run_search', { spec, searchId }),
  cancelSearch: () => invoke('cancel_search'),

  // Global cleanup and background watch
  globalCategories: () => invoke('global_categories'),
  globalPreset: (mode: 'quick' | 'deep' | 'custom') => invoke('global_preset', { mode }),
  startGlobalScan: (config: GlobalConfig, scanId: number) => invoke('start_global_scan', { config, scanId }),
  cancelGlobalScan: () => invoke('cancel_global_scan'),
  watchStatus: () => invoke('watch_status'),
  watchCheck: () => invoke('watch_check'),
  setWatch: (settings: WatchSettings) => invoke('set_watch', { settings }),

  // Developer and system items
  startGitProjects: (extra: string[], scanId: number) => invoke('start_git_projects', { extra, scanId }),
  cancelGitProjects: () => invoke('cancel_git_projects'),
  listApps: () => invoke('list_apps'),
  appLeftovers: (app: Pick<AppRecord, 'path' | 'name' | 'publisher'>) =>
    invoke('app_leftovers', { path: app.path, name: app.name, publisher: app.publisher }),
  runUninstaller: (key: string) => invoke('run_uninstaller', { key }),
  appInstalled: (key: string) => invoke('app_installed', { key }),
  startupList: () => invoke('startup_list'),
  startupSet: (id: string, enabled: boolean) => invoke('startup_set', { id, enabled }),
  startupJournal: () => invoke('startup_journal'),
  startupOpenSettings: () => invoke('startup_open_settings'),
  toolStatus: () => invoke('tool_status'),
  ideInventory: () => invoke('ide_inventory'),
  runDevAction: (kind: 'cargo' | 'tool' | 'docker', target: string) => invoke('run_dev_action', { kind, target }),

  // Compression and archive
  archiveDestinations: () => invoke('archive_destinations'),
  startArchive: (paths: string[], destination: string, opId: number) =>
    invoke('start_archive', { paths, destination, opId }),
  cancelArchive: () => invoke('cancel_archive'),
  startCompressionEstimate: (paths: string[], opId: number) => invoke('start_compression_estimate', { paths, opId }),
  startCompression: (paths: string[], target: string, expected: number | null, opId: number) =>
    invoke('start_compression', { paths, target, expected, opId }),
  startInPlaceCompression: (paths: string[], opId: number) => invoke('start_in_place_compression', { paths, opId }),
  cancelCompression: () => invoke('cancel_compression'),

  // AI advisor
  aiStatus: () => invoke('ai_status'),
  setAiConsent: (consent: boolean) => invoke('set_ai_consent', { consent }),
  aiPresets: () => invoke('ai_presets'),
  aiConfigure: (provider: string, baseUrl: string, model: string, key: string | null) =>
    invoke('ai_configure', { provider, baseUrl, model, key }),
  aiTest: (provider: string, baseUrl: string, key: string | null) => invoke('ai_test', { provider, baseUrl, key }),
  setAiShowNames: (show: boolean) => invoke('set_ai_show_names', { show }),
  aiClearCache: () => invoke('ai_clear_cache'),
  aiOpenPolicy: () => invoke('ai_open_policy'),
  aiPreview: (path: string) => invoke('ai_preview', { path }),
  aiCached: (path: string) => invoke('ai_cached', { path }),
  aiExplain: (path: string, refresh: boolean) => invoke('ai_explain', { path, refresh }),
  aiSummaryPreview: (categories: CategorySummary[]) => invoke('ai_summary_preview', { categories }),
  aiSummarize: (categories: CategorySummary[]) => invoke('ai_summarize', { categories }),
  aiInterpretSearch: (query: string) => invoke('ai_interpret_search', { query }),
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
] as const satisfies readonly CommandName[];
