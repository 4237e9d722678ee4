// Every command the page can send, with what it sends and what it gets back:
// the native commands first, then the web-view shell's built-ins that the page
// uses. `invoke` (bridge.ts) is typed by this map, so a wrong key, a missing
// argument or a misread result fails the type check instead of the run.
//
// A new command: add its line here, in its section, with the arguments in the
// order the native side documents them and the result it really answers
// (null for a command that answers nothing); then its wrapper in api.ts.
import type {
  AiAnswer,
  AiPayload,
  AiPreset,
  AiStatus,
  AppRecord,
  CategoryRecord,
  CategorySummary,
  CleanupAction,
  DeleteResult,
  Destination,
  DiskOverview,
  DiskSample,
  EmptyResult,
  GlobalConfig,
  IdeProduct,
  Interpretation,
  Item,
  JournalRecord,
  LanguageChoice,
  Leftover,
  Listing,
  Location,
  ProfileChoice,
  Properties,
  RestoreList,
  ScanSummary,
  SearchResult,
  SearchSpec,
  Settings,
  Simulation,
  SnapshotInfo,
  StartupChange,
  StartupEntry,
  SummaryAnswer,
  SystemItem,
  ToolResult,
  ToolStatus,
  TrashInfo,
  Trashed,
  WatchReport,
  WatchSettings,
  WatchStatus,
  Entry,
  PlatformInfo,
} from './records';

interface Command<Args, Result> {
  args: Args;
  result: Result;
}
type NoArgs = Record<string, never>;

export interface Commands {
  // Application shell and services
  platform_info: Command<NoArgs, Partial<PlatformInfo>>;
  get_language: Command<NoArgs, LanguageChoice>;
  set_language: Command<{ choice: string }, null>;
  get_profile: Command<NoArgs, ProfileChoice>;
  set_profile: Command<{ choice: string }, null>;
  app_ready: Command<NoArgs, null>;
  history: Command<{ limit: number }, JournalRecord[]>;
  disk_history: Command<NoArgs, DiskSample[]>;
  quick_look: Command<{ path: string }, null>;
  // The number of journal records written.
  export_history: Command<{ path: string }, number>;
  get_settings: Command<NoArgs, Settings>;
  save_settings: Command<{ settings: Settings }, null>;
  // The diagnostic report as Markdown.
  support_report: Command<{ full: boolean }, string>;
  save_support_report: Command<{ path: string; full: boolean }, null>;
  open_site: Command<{ page: string; subject?: string }, null>;

  // Safety rules and cleanup
  simulate_cleanup: Command<{ items: Item[]; action: CleanupAction }, Simulation>;
  start_cleanup: Command<{ items: Item[]; action: CleanupAction; confirmation: string; opId: number }, null>;
  cancel_cleanup: Command<NoArgs, null>;
  trash_info: Command<NoArgs, TrashInfo>;
  empty_trash: Command<NoArgs, EmptyResult>;
  set_exclusions: Command<{ paths: string[] }, null>;
  snapshot_info: Command<NoArgs, SnapshotInfo>;
  delete_snapshots: Command<{ ids: string[] }, DeleteResult>;
  restore_points: Command<NoArgs, RestoreList>;
  delete_restore_points: Command<{ ids: string[] }, DeleteResult>;
  trashed_items: Command<NoArgs, Trashed[]>;
  restore_item: Command<{ path: string; trashedTo?: string }, null>;

  // Storage analysis and search
  start_overview_scan: Command<{ scanId: number; deferHeavy: boolean }, null>;
  cancel_overview_scan: Command<NoArgs, null>;
  list_locations: Command<NoArgs, Location[]>;
  start_tree_scan: Command<{ root: string; scanId: number }, null>;
  cancel_tree_scan: Command<NoArgs, null>;
  // Null while no scan index is held.
  tree_summary: Command<NoArgs, ScanSummary | null>;
  list_directory: Command<{ path: string; first?: number; by?: 'size' | 'date'; ascending?: boolean }, Listing>;
  properties: Command<{ path: string }, Properties>;
  large_files: Command<{ minBytes: number; limit: number }, Entry[]>;
  reveal_in_file_manager: Command<{ path: string }, null>;
  start_duplicates: Command<{ root: string; minSize: number; scanId: number }, null>;
  cancel_duplicates: Command<NoArgs, null>;
  start_cloud_scan: Command<{ scanId: number }, null>;
  cancel_cloud: Command<NoArgs, null>;
  start_cloud_free: Command<{ items: Item[]; opId: number }, null>;
  disk_overview: Command<NoArgs, DiskOverview>;
  // Null when a newer measure or a cancel replaced this one.
  system_space: Command<{ measureId: number }, SystemItem[] | null>;
  cancel_system_space: Command<NoArgs, null>;
  open_disk_tool: Command<{ which: 'disks' | 'restore' }, null>;
  app_entry: Command<{ path: string }, Entry>;
  // Null when a newer search or a cancel replaced this one.
  run_search: Command<{ spec: SearchSpec; searchId: number }, SearchResult | null>;
  cancel_search: Command<NoArgs, null>;

  // Global cleanup and background watch
  global_categories: Command<NoArgs, CategoryRecord[]>;
  global_preset: Command<{ mode: 'quick' | 'deep' | 'custom' }, GlobalConfig>;
  start_global_scan: Command<{ config: GlobalConfig; scanId: number }, null>;
  cancel_global_scan: Command<NoArgs, null>;
  watch_status: Command<NoArgs, WatchStatus>;
  // The report also arrives by the "watch" event, which the page follows.
  watch_check: Command<NoArgs, WatchReport | null>;
  set_watch: Command<{ settings: WatchSettings }, null>;

  // Developer and system items
  start_git_projects: Command<{ extra: string[]; scanId: number }, null>;
  cancel_git_projects: Command<NoArgs, null>;
  list_apps: Command<NoArgs, AppRecord[]>;
  app_leftovers: Command<{ path: string; name: string; publisher: string | null }, Leftover[]>;
  // Whether the program is still installed once its uninstaller closed.
  run_uninstaller: Command<{ key: string }, boolean>;
  app_installed: Command<{ key: string }, boolean>;
  startup_list: Command<NoArgs, StartupEntry[]>;
  // The entry as listed after the change.
  startup_set: Command<{ id: string; enabled: boolean }, StartupEntry>;
  startup_journal: Command<NoArgs, StartupChange[]>;
  startup_open_settings: Command<NoArgs, null>;
  tool_status: Command<NoArgs, ToolStatus[]>;
  ide_inventory: Command<NoArgs, IdeProduct[]>;
  run_dev_action: Command<{ kind: 'cargo' | 'tool' | 'docker'; target: string }, ToolResult>;

  // Compression and archive
  archive_destinations: Command<NoArgs, Destination[]>;
  start_archive: Command<{ paths: string[]; destination: string; opId: number }, null>;
  cancel_archive: Command<NoArgs, null>;
  start_compression_estimate: Command<{ paths: string[]; opId: number }, null>;
  start_compression: Command<{ paths: string[]; target: string; expected: number | null; opId: number }, null>;
  start_in_place_compression: Command<{ paths: string[]; opId: number }, null>;
  cancel_compression: Command<NoArgs, null>;

  // AI advisor
  ai_status: Command<NoArgs, AiStatus>;
  set_ai_consent: Command<{ consent: boolean }, null>;
  ai_presets: Command<NoArgs, AiPreset[]>;
  // The status after the change. A null key keeps the stored one.
  ai_configure: Command<{ provider: string; baseUrl: string; model: string; key: string | null }, AiStatus>;
  // The model ids the provider lists.
  ai_test: Command<{ provider: string; baseUrl: string; key: string | null }, string[]>;
  set_ai_show_names: Command<{ show: boolean }, null>;
  ai_clear_cache: Command<NoArgs, null>;
  // Opens the provider's privacy page; its answer is not read.
  ai_open_policy: Command<NoArgs, unknown>;
  ai_preview: Command<{ path: string }, AiPayload>;
  ai_cached: Command<{ path: string }, AiAnswer | null>;
  ai_explain: Command<{ path: string; refresh: boolean }, AiAnswer>;
  ai_summary_preview: Command<{ categories: CategorySummary[] }, CategorySummary[]>;
  ai_summarize: Command<{ categories: CategorySummary[] }, SummaryAnswer>;
  ai_interpret_search: Command<{ query: string }, Interpretation>;

  // The web-view shell's built-ins
  'plugin:event|listen': Command<{ event: string; target: { kind: 'Any' }; handler: number }, number>;
  'plugin:event|unlisten': Command<{ event: string; eventId: number }, null>;
  // 21 is the home folder.
  'plugin:path|resolve_directory': Command<{ directory: 21 }, string>;
  // The chosen path, the chosen paths with `multiple`, or null when cancelled.
  'plugin:dialog|open': Command<
    { options: { directory?: boolean; multiple?: boolean; title?: string; defaultPath?: string; filters?: FileFilter[] } },
    string | string[] | null
  >;
  'plugin:dialog|save': Command<{ options: { title?: string; defaultPath?: string; filters?: FileFilter[] } }, string | null>;
  'plugin:window|is_visible': Command<{ label: string }, boolean>;
  'plugin:app|version': Command<NoArgs, string>;
  // Null when nothing newer is offered; `onEvent` is the progress channel
  // (a callback id of the bridge).
  'plugin:updater|check': Command<NoArgs, UpdateRecord | null>;
  'plugin:updater|download_and_install': Command<{ onEvent: number; rid: number }, null>;
  'plugin:process|restart': Command<NoArgs, null>;
}

// What the shell's update check found.
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

// One message of a download's progress channel.
export type DownloadMessage =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface FileFilter {
  name: string;
  extensions: string[];
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];
// A command without required arguments may be called without its object.
export type ArgsParam<C extends CommandName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
