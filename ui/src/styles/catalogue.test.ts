// @vitest-environment node
// The stylesheet's component catalogue against the real files: every class
// of a family is styled by some stylesheet of the page and written by some
// markup, and no stylesheet styles a class that no markup writes (a name a
// screen stopped using, or one it spells its own way).
import { describe, expect, it } from 'vitest';
import { parseSync } from 'vite';

const styles = import.meta.glob('../**/*.css', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const sources = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// The classes a stylesheet styles: the names in its selectors.
export function styledClasses(css: string): Set<string> {
  // Every block of declarations holds no other block: without them, only
  // the selectors and the preludes of the at-rules remain.
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\{[^{}]*\}/g, ' ');
  return new Set([...text.matchAll(/\.([A-Za-z_][\w-]*)/g)].map((m) => m[1]));
}

// Every word of every string the markup's code holds: class names are
// written as literals, whole or as the parts of a template, or come from
// the values (a kind, a tone) that a component turns into a class.
export function writtenWords(file: string, code: string): Set<string> {
  const words = new Set<string>();
  const visit = (node: unknown): void => {
    if (Array.isArray(node)) return node.forEach(visit);
    if (!node || typeof node !== 'object') return;
    const n = node as Record<string, unknown> & { type?: string };
    if (n.type === 'Literal' && typeof n.value === 'string') n.value.split(/\s+/).forEach((w) => words.add(w));
    if (n.type === 'TemplateElement') {
      const v = n.value as { cooked?: string | null; raw: string };
      (v.cooked ?? v.raw).split(/\s+/).forEach((w) => words.add(w));
    }
    for (const [k, v] of Object.entries(n)) if (k !== 'type' && k !== 'start' && k !== 'end') visit(v);
  };
  const parsed = parseSync(file, code);
  if (parsed.errors.length) throw new Error(`${file}: ${parsed.errors[0].message}`);
  visit(parsed.program);
  return words;
}

// The component families and the classes each offers.
const families: Array<[string, string[]]> = [
  ['frame', ['shell', 'sidebar', 'brand', 'brand-wordmark', 'side-caption', 'nav-button', 'sidebar-bottom', 'guard', 'feedback-link', 'main', 'topbar', 'breadcrumbs', 'top-actions', 'status', 'status-pill', 'refresh', 'content', 'heading', 'heading-row', 'eyebrow', 'heading-actions', 'selected']],
  ['panels', ['panel', 'panel-head', 'small-panel', 'cols']],
  ['metric cards', ['metrics', 'metric', 'metric-label', 'value', 'helper', 'metric-link', 'primary']],
  ['stat tiles', ['stat-grid', 'summary', 'warn']],
  ['tags', ['soft-tag', 'status-pill']],
  ['capacity', ['capacity-row', 'capacity-track', 'legend', 'dot', 'teal', 'muted']],
  ['info lines', ['info-line', 'bottom', 'success-line']],
  ['safety rows', ['safety-row', 'safety-icon', 'folder-icon']],
  ['folder rows', ['folder-list', 'folder-row', 'detailed', 'folder-info']],
  ['bar lists', ['bar-list', 'bar-row', 'bar-name', 'size-bar', 'volume-bar']],
  ['ring chart', ['donut', 'donut-legend']],
  ['notes', ['warning', 'alert', 'warning-list', 'category-consequence']],
  ['quiet states', ['empty', 'column', 'waiting', 'ai-wait']],
  ['progress', ['progress', 'progress-label', 'progress-text', 'progress-current', 'progress-track', 'indeterminate']],
  ['buttons', ['primary', 'secondary', 'danger-btn', 'button-row', 'tight', 'small-btn', 'icon-btn', 'danger', 'text-btn', 'more', 'refresh', 'active']],
  ['choices', ['segmented', 'theme-choice', 'tabs', 'section-tabs']],
  ['chips', ['chip', 'chips', 'search-shortcuts']],
  ['toolbars', ['toolbar', 'toolbar-info', 'custom-threshold', 'search', 'nl-search', 'search-fields']],
  ['fields', ['field-row', 'number-field', 'sub-title', 'toggle', 'setting-toggle']],
  ['crumbs', ['crumbs', 'crumb']],
  ['file tables', ['file-table', 'file-row', 'head', 'th', 'sorted', 'focused', 'checked', 'kept', 'file-name', 'stacked', 'file-size', 'row-actions', 'muted-icon', 'ellipsis']],
  ['table variants', ['large', 'candidates', 'watch-list', 'dup-files', 'ide-items', 'search-hits', 'compact-list', 'restore-list', 'git-list', 'cloud-list']],
  ['plain tables', ['table-head', 'table-row', 'docker-table', 'docker-actions']],
  ['result lists', ['result-list', 'nested', 'compact', 'result-row', 'refused', 'result-path', 'result-notes', 'outcome', 'done', 'skipped', 'failed']],
  ['row buttons', ['history-row', 'app-row', 'leftovers', 'leftover']],
  ['cards', ['location-grid', 'location', 'location-text', 'check-grid', 'check-card', 'mode-grid', 'mode-card', 'dest-grid', 'dest-card']],
  ['categories', ['category', 'pending', 'category-head', 'category-title', 'category-stats', 'rule-row', 'rule-folder']],
  ['screen blocks', ['dup-group', 'git-detail', 'git-mode-note', 'watch-options', 'watch-done']],
  ['overlays', ['dialog-backdrop', 'dialog', 'dialog-body', 'dialog-actions', 'confirm-input', 'action-choice', 'context-menu', 'menu-icon', 'action-bar', 'drawer-backdrop', 'drawer', 'drawer-close']],
  ['explorer', ['explorer', 'explorer-main', 'explorer-side', 'props', 'props-path', 'props-reason', 'props-actions']],
  ['treemap', ['treemap', 'tile', 'tile-label', 'tile-inner', 'treemap-legend', 'swatch']],
  ['AI', ['ai-box', 'ai-head', 'ai-answer', 'ai-advice', 'ai-actions', 'ai-actions-list', 'ai-consent', 'ai-preview', 'ai-form', 'ai-options', 'ai-region', 'local', 'eu', 'us', 'other']],
  ['settings', ['settings-layout', 'settings-nav', 'settings-sections', 'setting-rows', 'setting-row', 'support-report', 'report-note']],
  ['updates', ['update-banner', 'update-text', 'update-status', 'update-button', 'ok', 'new', 'err', 'update-icon', 'update-dot', 'update-label', 'update-progress']],
  ['trend panel', ['trend', 'trend-head', 'trend-empty', 'trend-body', 'trend-foot', 'trend-ring', 'ring-wrap', 'ring-track', 'ring-value', 'ring-pct', 'ring-used', 'ring-total', 'trend-delta', 'down', 'up', 'flat']],
  ['trend chart', ['trend-chart', 'trend-periods', 'trend-plot', 'grid', 'axis', 'axis-line', 'trend-line', 'hover-line', 'hover-dot', 'trend-tip']],
  ['trash', ['trash-inline', 'trash-action', 'masked', 'trash-sweep', 'done', 'sweeper', 'sweeper-bin', 'sweeper-body', 'sweeper-paper']],
  ['mark and splash', ['vloader', 'vloader-mark', 'vloader-px', 'intro', 'splash', 'splash-logo', 'splash-name', 'name', 'out', 'wait']],
  ['colours', ['green', 'amber', 'red', 'danger', 'muted', 'small', 'right', 'spin']],
];

const styled = new Set(Object.values(styles).flatMap((css) => [...styledClasses(css)]));
const written = new Set(Object.entries(sources).flatMap(([file, code]) => [...writtenWords(file, code)]));

describe('component catalogue', () => {
  it('reads the real stylesheets and markup', () => {
    expect(Object.keys(styles)).toContain('./app.css');
    expect(Object.keys(sources)).toContain('../shell/AppShell.tsx');
  });

  it.each(families)('styles and writes the %s family', (_family, classes) => {
    expect({ unstyled: classes.filter((c) => !styled.has(c)), unwritten: classes.filter((c) => !written.has(c)) }).toEqual({
      unstyled: [],
      unwritten: [],
    });
  });

  it('styles no class that the markup never writes', () => {
    expect([...styled].filter((c) => !written.has(c)).sort()).toEqual([]);
  });

  it.each([
    ['a selector list inside a media query', '@media (max-width: 9px) { .a, .b > .c:hover { x: .5s; } }', ['a', 'b', 'c']],
    ['a declaration that looks like a class', '.a { background: url(x.svg); }', ['a']],
    ['a commented-out rule', '/* .gone { } */ .kept {}', ['kept']],
  ])('reads the classes of %s', (_name, css, want) => {
    expect([...styledClasses(css)].sort()).toEqual(want);
  });

  it.each([
    ['a class attribute', 'const a = <div className="x-row selected" />;', ['x-row', 'selected']],
    ['the parts of a template', 'const a = <div className={`x-row ${on ? "on" : ""}`} />;', ['x-row', 'on']],
    ['a value turned into a class', "const kind = 'warning';", ['warning']],
  ])('reads the words of %s', (_name, code, want) => {
    const got = writtenWords('x.tsx', code);
    expect(want.filter((w) => !got.has(w))).toEqual([]);
  });
});
