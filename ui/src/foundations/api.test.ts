// The native command table, read as text, so both sides name the same commands.
import nativeSource from '../../../src/app/commands.cpp?raw';
import { afterEach, describe, expect, it } from 'vitest';
import { api, directCommands } from './api';
import type { CategorySummary, GlobalConfig, SearchSpec, Settings, WatchSettings } from './records';

const item = { path: '/home/ana/a', fingerprint: 'f1' };
const cat: CategorySummary = { label: 'Caches', items: 1, totalBytes: 1, checkedBytes: 1, personal: false, examples: [] };
const watch: WatchSettings = { enabled: true, thresholdMib: 1024, intervalHours: 6, autoClean: false };
const config: GlobalConfig = { categories: [], downloadAgeDays: 90, logAgeDays: 30, nodeModulesAgeDays: 180, archiveMinMib: 100, customRules: [] };
const settings: Settings = {
  globalCleanup: null, aiConsent: false, aiConsentProvider: '', aiProvider: '', aiBaseUrl: '', aiModel: '',
  aiShowNames: false, exclusions: [], watch, language: 'fr', profile: '', aiConsentBaseUrl: '',
};
const spec: SearchSpec = {
  location: 'home', kind: 'file', minSizeMib: 0, maxSizeMib: 0, olderThanDays: 0, newerThanDays: 0,
  extensions: [], nameContains: [], sort: 'size', explanation: '',
};

// wrapper, how it is called, the command it must send, and the exact arguments in order.
type Row = [keyof typeof api, string, () => Promise<unknown>, Record<string, unknown>];
const rows: Row[] = [
  ['appReady', 'app_ready', () => api.appReady(), {}],
  ['history', 'history', () => api.history(200), { limit: 200 }],
  ['diskHistory', 'disk_history', () => api.diskHistory(), {}],
  ['quickLook', 'quick_look', () => api.quickLook('/p'), { path: '/p' }],
  ['exportHistory', 'export_history', () => api.exportHistory('/h.csv'), { path: '/h.csv' }],
  ['getSettings', 'get_settings', () => api.getSettings(), {}],
  ['saveSettings', 'save_settings', () => api.saveSettings(settings), { settings }],
  ['supportReport', 'support_report', () => api.supportReport(true), { full: true }],
  ['saveSupportReport', 'save_support_report', () => api.saveSupportReport('/r.md', false), { path: '/r.md', full: false }],
  ['openSite', 'open_site', () => api.openSite('contact.html', 'beta'), { page: 'contact.html', subject: 'beta' }],
  ['simulateCleanup', 'simulate_cleanup', () => api.simulateCleanup([item], 'trash'), { items: [item], action: 'trash' }],
  ['startCleanup', 'start_cleanup', () => api.startCleanup([item], 'delete', 'DELETE', 7),
    { items: [item], action: 'delete', confirmation: 'DELETE', opId: 7 },
  ],
  ['cancelCleanup', 'cancel_cleanup', () => api.cancelCleanup(), {}],
  ['trashInfo', 'trash_info', () => api.trashInfo(), {}],
  ['emptyTrash', 'empty_trash', () => api.emptyTrash(), {}],
  ['setExclusions', 'set_exclusions', () => api.setExclusions(['/x']), { paths: ['/x'] }],
  ['snapshotInfo', 'snapshot_info', () => api.snapshotInfo(), {}],
  ['deleteSnapshots', 'delete_snapshots', () => api.deleteSnapshots(['s1']), { ids: ['s1'] }],
  ['restorePoints', 'restore_points', () => api.restorePoints(), {}],
  ['deleteRestorePoints', 'delete_restore_points', () => api.deleteRestorePoints(['r1']), { ids: ['r1'] }],
  ['trashedItems', 'trashed_items', () => api.trashedItems(), {}],
  ['restoreItem', 'restore_item', () => api.restoreItem('/was'), { path: '/was' }],
  ['restoreItem', 'restore_item', () => api.restoreItem('/was', null), { path: '/was' }],
  ['restoreItem', 'restore_item', () => api.restoreItem('/was', '/t/files/was.2'), { path: '/was', trashedTo: '/t/files/was.2' }],
  ['listLocations', 'list_locations', () => api.listLocations(), {}],
  ['startTreeScan', 'start_tree_scan', () => api.startTreeScan('/home', 3), { root: '/home', scanId: 3 }],
  ['cancelTreeScan', 'cancel_tree_scan', () => api.cancelTreeScan(), {}],
  ['treeSummary', 'tree_summary', () => api.treeSummary(), {}],
  ['listDirectory', 'list_directory', () => api.listDirectory('/d'), { path: '/d' }],
  ['listDirectory', 'list_directory', () => api.listDirectory('/d', { count: 100, by: 'size', ascending: false }), { path: '/d', first: 100, by: 'size', ascending: false }],
  ['properties', 'properties', () => api.properties('/d'), { path: '/d' }],
  ['largeFiles', 'large_files', () => api.largeFiles(1048576, 500), { minBytes: 1048576, limit: 500 }],
  ['revealInFileManager', 'reveal_in_file_manager', () => api.revealInFileManager('/d'), { path: '/d' }],
  ['startDuplicates', 'start_duplicates', () => api.startDuplicates('/r', 10485760, 4),
    { root: '/r', minSize: 10485760, scanId: 4 },
  ],
  ['cancelDuplicates', 'cancel_duplicates', () => api.cancelDuplicates(), {}],
  ['startCloudScan', 'start_cloud_scan', () => api.startCloudScan(5), { scanId: 5 }],
  ['cancelCloud', 'cancel_cloud', () => api.cancelCloud(), {}],
  ['startCloudFree', 'start_cloud_free', () => api.startCloudFree([item], 6), { items: [item], opId: 6 }],
  ['diskOverview', 'disk_overview', () => api.diskOverview(), {}],
  ['systemSpace', 'system_space', () => api.systemSpace(99), { measureId: 99 }],
  ['cancelSystemSpace', 'cancel_system_space', () => api.cancelSystemSpace(), {}],
  ['openDiskTool', 'open_disk_tool', () => api.openDiskTool('disks'), { which: 'disks' }],
  ['appEntry', 'app_entry', () => api.appEntry('/a'), { path: '/a' }],
  ['runSearch', 'run_search', () => api.runSearch(spec, 8), { spec, searchId: 8 }],
  ['cancelSearch', 'cancel_search', () => api.cancelSearch(), {}],
  ['globalCategories', 'global_categories', () => api.globalCategories(), {}],
  ['globalPreset', 'global_preset', () => api.globalPreset('deep'), { mode: 'deep' }],
  ['startGlobalScan', 'start_global_scan', () => api.startGlobalScan(config, 9), { config, scanId: 9 }],
  ['cancelGlobalScan', 'cancel_global_scan', () => api.cancelGlobalScan(), {}],
  ['watchStatus', 'watch_status', () => api.watchStatus(), {}],
  ['watchCheck', 'watch_check', () => api.watchCheck(), {}],
  ['setWatch', 'set_watch', () => api.setWatch(watch), { settings: watch }],
  ['startGitProjects', 'start_git_projects', () => api.startGitProjects(['/src'], 10), { extra: ['/src'], scanId: 10 }],
  ['cancelGitProjects', 'cancel_git_projects', () => api.cancelGitProjects(), {}],
  ['listApps', 'list_apps', () => api.listApps(), {}],
  ['appLeftovers', 'app_leftovers', () => api.appLeftovers({ path: '/app', name: 'App', publisher: 'Maker' }),
    { path: '/app', name: 'App', publisher: 'Maker' },
  ],
  ['runUninstaller', 'run_uninstaller', () => api.runUninstaller('k'), { key: 'k' }],
  ['appInstalled', 'app_installed', () => api.appInstalled('k'), { key: 'k' }],
  ['startupList', 'startup_list', () => api.startupList(), {}],
  ['startupSet', 'startup_set', () => api.startupSet('id1', false), { id: 'id1', enabled: false }],
  ['startupJournal', 'startup_journal', () => api.startupJournal(), {}],
  ['startupOpenSettings', 'startup_open_settings', () => api.startupOpenSettings(), {}],
  ['toolStatus', 'tool_status', () => api.toolStatus(), {}],
  ['ideInventory', 'ide_inventory', () => api.ideInventory(), {}],
  ['runDevAction', 'run_dev_action', () => api.runDevAction('tool', 'npm'), { kind: 'tool', target: 'npm' }],
  ['archiveDestinations', 'archive_destinations', () => api.archiveDestinations(), {}],
  ['startArchive', 'start_archive', () => api.startArchive(['/a'], '/media/x', 11),
    { paths: ['/a'], destination: '/media/x', opId: 11 },
  ],
  ['cancelArchive', 'cancel_archive', () => api.cancelArchive(), {}],
  ['startCompressionEstimate', 'start_compression_estimate', () => api.startCompressionEstimate(['/a'], 12),
    { paths: ['/a'], opId: 12 },
  ],
  ['startCompression', 'start_compression', () => api.startCompression(['/a'], '/a.zip', null, 13),
    { paths: ['/a'], target: '/a.zip', expected: null, opId: 13 },
  ],
  ['startInPlaceCompression', 'start_in_place_compression', () => api.startInPlaceCompression(['/a'], 14),
    { paths: ['/a'], opId: 14 },
  ],
  ['cancelCompression', 'cancel_compression', () => api.cancelCompression(), {}],
  ['aiStatus', 'ai_status', () => api.aiStatus(), {}],
  ['setAiConsent', 'set_ai_consent', () => api.setAiConsent(true), { consent: true }],
  ['aiPresets', 'ai_presets', () => api.aiPresets(), {}],
  ['aiConfigure', 'ai_configure', () => api.aiConfigure('mistral', 'https://x', 'm', 'k'),
    { provider: 'mistral', baseUrl: 'https://x', model: 'm', key: 'k' },
  ],
  ['aiTest', 'ai_test', () => api.aiTest('mistral', 'https://x', null), { provider: 'mistral', baseUrl: 'https://x', key: null }],
  ['setAiShowNames', 'set_ai_show_names', () => api.setAiShowNames(false), { show: false }],
  ['aiClearCache', 'ai_clear_cache', () => api.aiClearCache(), {}],
  ['aiOpenPolicy', 'ai_open_policy', () => api.aiOpenPolicy(), {}],
  ['aiPreview', 'ai_preview', () => api.aiPreview('/p'), { path: '/p' }],
  ['aiCached', 'ai_cached', () => api.aiCached('/p'), { path: '/p' }],
  ['aiExplain', 'ai_explain', () => api.aiExplain('/p', true), { path: '/p', refresh: true }],
  ['aiSummaryPreview', 'ai_summary_preview', () => api.aiSummaryPreview([cat]), { categories: [cat] }],
  ['aiSummarize', 'ai_summarize', () => api.aiSummarize([cat]), { categories: [cat] }],
  ['aiInterpretSearch', 'ai_interpret_search', () => api.aiInterpretSearch('gros films'), { query: 'gros films' }],
];

let sent: Array<[string, Record<string, unknown> | undefined]> = [];
function installBridge(answer: (cmd: string) => Promise<unknown>) {
  sent = [];
  window.__VONTREL_IPC__ = {
    invoke: (cmd, args) => {
      sent.push([cmd, args]);
      return answer(cmd);
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
  };
}
afterEach(() => {
  delete window.__VONTREL_IPC__;
});

describe('command layer', () => {
  it.each(rows)('%s sends %s with exactly its keys, in order', async (_name, command, run, args) => {
    installBridge(async () => null);
    await run();
    expect(sent).toHaveLength(1);
    expect(sent[0][0]).toBe(command);
    expect(Object.keys(sent[0][1] ?? {})).toEqual(Object.keys(args));
    expect(sent[0][1]).toEqual(args);
  });

  it('covers every wrapper, and with the direct calls every native command exactly once', () => {
    // A wrapper called in two ways has a row for each.
    const wrappers = new Map(rows.map((r) => [r[0], r[1]]));
    expect([...wrappers.keys()].sort()).toEqual(Object.keys(api).sort());
    const source = nativeSource;
    const start = source.indexOf('COMMANDS[] = {');
    const table = source.slice(start, source.indexOf('\n};', start));
    const native = [...table.matchAll(/\{"([a-z_]+)",/g)].map((m) => m[1]);
    expect(native).toHaveLength(90);
    const page = [...wrappers.values(), ...directCommands];
    expect(new Set(page).size).toBe(page.length);
    expect([...page].sort()).toEqual([...native].sort());
  });

  it('leaves out an absent subject and passes results and refusals through unchanged', async () => {
    installBridge(async (cmd) => {
      if (cmd === 'history') return [{ id: 1 }];
      throw 'Page inconnue.';
    });
    await expect(api.openSite('beta.html')).rejects.toBe('Page inconnue.');
    expect(Object.keys(sent[0][1] ?? {})).toEqual(['page']);
    await expect(api.history(5)).resolves.toEqual([{ id: 1 }]);
  });
});
