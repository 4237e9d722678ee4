// Global cleanup: the configuration filters, the figures of a scan, the
// per-category summaries and the custom rules editor's edits.
import { tr } from '../../foundations/language';
import { untickable, wholeListTick } from '../../foundations/items';
import type { Candidate, CategoryRecord, CategorySummary, CustomRule, GlobalConfig, Settings } from '../../foundations/records';
import type { GlobalScan } from '../../hooks';

export type { CategoryRecord, CategorySummary } from '../../foundations/records';

export const developerCategories = ['dev_caches', 'build_artifacts'];
export const personalCategories = ['installers', 'archives', 'old_downloads', 'corrupted_dbs', 'custom'];
export const categoryPageSize = 150;

export const customRulesCategory = (): CategoryRecord => ({
  id: 'custom',
  label: tr('Règles personnalisées', 'Custom rules'),
  description: tr('Fichiers trouvés par vos propres règles.', 'Files found by your own rules.'),
  consequence: tr('Fichiers choisis par vos règles : vérifiez chacun.', 'Files chosen by your rules: check each one.'),
  deep: false,
  preselect: false,
});

export function withoutDeveloperCategories(config: GlobalConfig, dev: boolean): GlobalConfig {
  if (dev) return config;
  return { ...config, categories: config.categories.filter((id) => !developerCategories.includes(id)) };
}

export const offeredCategories = (list: CategoryRecord[], dev: boolean): CategoryRecord[] =>
  dev ? list : list.filter((c) => !developerCategories.includes(c.id));

export const canStartCustom = (config: GlobalConfig | null): boolean =>
  config !== null && (config.categories.length > 0 || config.customRules.length > 0);

export const selectable = (c: Candidate): boolean => untickable(c) === null;

type ScanView = Pick<GlobalScan, 'results' | 'order' | 'checked'>;

export interface Figures {
  all: Candidate[];
  ticked: Candidate[];
  tickedBytes: number;
  foundBytes: number;
  done: number;
}

export function scanFigures(g: ScanView): Figures {
  const all = g.order.flatMap((id) => g.results[id]?.candidates ?? []);
  const ticked = all.filter((c) => g.checked.has(c.path));
  return {
    all,
    ticked,
    tickedBytes: ticked.reduce((s, c) => s + (c.allocated ?? 0), 0),
    foundBytes: g.order.reduce((s, id) => s + (g.results[id]?.totalBytes ?? 0), 0),
    done: g.order.filter((id) => g.results[id] !== undefined).length,
  };
}

export function categorySummaries(g: ScanView, records: CategoryRecord[]): CategorySummary[] {
  return g.order.map((id) => {
    const result = g.results[id];
    const candidates = result?.candidates ?? [];
    return {
      label: records.find((r) => r.id === id)?.label ?? id,
      items: candidates.length,
      totalBytes: result?.totalBytes ?? 0,
      checkedBytes: candidates.filter((c) => g.checked.has(c.path)).reduce((s, c) => s + (c.allocated ?? 0), 0),
      personal: personalCategories.includes(id),
      examples: candidates.slice(0, 5).map((c) => c.path),
    };
  });
}

// The whole-category check box: checked, mixed or disabled.
export function categoryTick(candidates: Candidate[], checked: Set<string>) {
  const { rows, ...tick } = wholeListTick(candidates, (path) => checked.has(path));
  return { paths: rows.map((c) => c.path), ...tick };
}

// The settings record with its global cleanup part replaced.
export const withGlobalCleanup = <S extends Partial<Settings>>(settings: S, config: GlobalConfig) => ({
  ...settings,
  globalCleanup: config,
});

// Editor: the list typed in an extensions field.
export const splitList = (text: string): string[] =>
  text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');

// Editor: a number field's entry; empty, non-numeric or negative gives 0,
// and a fraction is rounded down, since the native side takes whole numbers.
export function numberEntry(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n) || n < 0) return 0;
  return Math.floor(n);
}

export const newRule = (folder: string): CustomRule => ({ folder, extensions: [], minAgeDays: 180, minSizeMib: 0 });

export const toggleCategory = (config: GlobalConfig, id: string, on: boolean): GlobalConfig => ({
  ...config,
  categories: on
    ? config.categories.includes(id)
      ? config.categories
      : [...config.categories, id]
    : config.categories.filter((c) => c !== id),
});

export const replaceRule = (config: GlobalConfig, index: number, rule: CustomRule | null): GlobalConfig => ({
  ...config,
  customRules:
    rule === null
      ? config.customRules.filter((_, i) => i !== index)
      : config.customRules.map((r, i) => (i === index ? rule : r)),
});
