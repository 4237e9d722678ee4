// @vitest-environment node
// The stylesheet's component catalogue against the real files: every class
// of a family is styled by some stylesheet of the page and written by some
// markup, and no stylesheet styles a class that no markup writes (a name a
// screen stopped using, or one it spells its own way).
import { describe, expect, it } from 'vitest';
import { parse } from '@babel/parser';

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
  // The tree in the ESTree form (string literals as `Literal`); a file that
  // does not parse names itself.
  let program: unknown;
  try {
    const plugins: Array<'typescript' | 'jsx' | 'estree'> = file.endsWith('.tsx') ? ['typescript', 'jsx', 'estree'] : ['typescript', 'estree'];
    program = parse(code, { sourceType: 'module', plugins }).program;
  } catch (e) {
    throw new Error(`${file}: ${e instanceof Error ? e.message : String(e)}`);
  }
  visit(program);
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
  ['result lists', ['result-list', 'nested', 'compact', 'result-row', 'refused', 'result-path', 'path-name', 'result-notes', 'outcome', 'done', 'skipped', 'failed']],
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

// The rules of a stylesheet: the media query they sit in (empty for none),
// their selectors and their declarations.
export function rulesOf(css: string): Array<{ media: string; selectors: string[]; decls: Record<string, string> }> {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: Array<{ media: string; selectors: string[]; decls: Record<string, string> }> = [];
  const media: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === '{') {
      const prelude = text.slice(start, i).trim();
      const close = text.indexOf('}', i);
      const next = text.indexOf('{', i + 1);
      if (prelude.startsWith('@') || (next !== -1 && next < close)) {
        media.push(prelude);
        start = i + 1;
        continue;
      }
      const decls: Record<string, string> = {};
      for (const d of text.slice(i + 1, close).split(';')) {
        const colon = d.indexOf(':');
        if (colon > 0) decls[d.slice(0, colon).trim()] = d.slice(colon + 1).trim().replace(/\s+/g, ' ');
      }
      rules.push({ media: media.at(-1) ?? '', selectors: prelude.split(',').map((x) => x.trim().replace(/\s+/g, ' ')), decls });
      i = close;
      start = close + 1;
    } else if (text[i] === '}') {
      media.pop();
      start = i + 1;
    }
  }
  return rules;
}
const allRules = Object.values(styles).flatMap(rulesOf);
// The value the stylesheets give `property` for `selector` within `media`
// (the last rule wins, as in the page).
const valueOf = (selector: string, property: string, media = '') =>
  allRules.filter((r) => r.media === media && r.selectors.includes(selector) && property in r.decls).at(-1)?.decls[property];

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

  // Measures and colours that the catalogue fixes for the sidebar's version
  // box, the update banner, the settings list and rows, and the cleanup's
  // action choice.
  it.each([
    ['.update-banner', 'padding', '12px 16px'],
    ['.update-banner', 'background', '#eaf7f3'],
    ['.update-banner', 'border', '1px solid #bfe5d9'],
    ['.update-banner', 'color', '#1d5f53'],
    ["[data-theme='dark'] .update-banner", 'background', '#173a31'],
    ["[data-theme='dark'] .update-banner", 'border-color', '#2f6f63'],
    ["[data-theme='dark'] .update-banner", 'color', '#cdeee4'],
    ['.update-text small', 'color', '#4f7b72'],
    ['.update-button', 'color', '#a4cbc4'],
    ['.update-button:hover:not(:disabled)', 'background', '#18383e'],
    ['.update-button:disabled', 'opacity', '1'],
    ['.update-button.ok .update-icon', 'color', '#45d2a7'],
    ['.update-button.new', 'background', '#1c4a43'],
    ['.update-button.new', 'border-color', '#2c6b60'],
    ['.update-button.new:hover:not(:disabled)', 'background', '#22574f'],
    ['.update-button.err .update-icon', 'color', '#e5bb72'],
    ['.update-label strong', 'color', '#dcf9f0'],
    ['.update-label small', 'color', '#7fa7a1'],
    ['.update-dot', 'width', '8px'],
    ['.update-dot', 'height', '8px'],
    ['.update-dot', 'box-shadow', '0 0 0 2px var(--sidebar)'],
    ['.update-progress', 'background', '#24474d'],
    ['.update-progress span', 'background', '#45d2a7'],
    ['.settings-layout', 'grid-template-columns', '200px minmax(0, 1fr)'],
    ['.settings-layout', 'gap', '26px'],
    ['.settings-nav', 'top', '18px'],
    ['.settings-nav', 'border-radius', '14px'],
    ['.settings-nav', 'padding', '8px'],
    ['.settings-nav', 'background', 'var(--surface)'],
    ['.settings-nav button', 'font-size', '12.5px'],
    ['.settings-nav button', 'font-weight', '650'],
    ['.settings-nav button', 'color', '#4f6866'],
    ['.settings-nav button', 'border-radius', '9px'],
    ['.settings-nav button', 'white-space', 'normal'],
    ['.settings-nav button:hover', 'background', '#f1f7f5'],
    ['.settings-nav button.selected', 'background', '#e7f6f1'],
    ['.settings-nav button.selected', 'color', '#127c66'],
    ["[data-theme='dark'] .settings-nav button.selected", 'background', '#1d3a36'],
    ["[data-theme='dark'] .settings-nav button.selected", 'color', '#6fe0bf'],
    // A divider between two setting rows, none above the first.
    ['.setting-rows', 'gap', '0'],
    ['.setting-row', 'padding', '16px 0'],
    ['.setting-row + .setting-row', 'border-top', '1px solid var(--divider)'],
    ['.setting-row strong', 'font-size', '13px'],
    ['.setting-row strong svg', 'color', '#22b08e'],
    ['.setting-row p', 'max-width', '46em'],
    // An icon keeps its size beside a long label, and an icon button its
    // whole square for its icon.
    ["svg[class~='lucide']", 'flex-shrink', '0'],
    ['.icon-btn', 'padding', '0'],
    ['.action-choice .choice', 'border', '1.5px solid var(--border)'],
    ['.action-choice .choice', 'border-radius', '10px'],
    ['.action-choice .choice.selected', 'border-color', 'var(--accent-line)'],
    ['.action-choice .choice.selected', 'background', 'var(--selected)'],
    ['.action-choice .choice.selected.danger', 'border-color', '#d9a3a3'],
    ['.action-choice .choice.selected.danger', 'background', '#fff6f6'],
  ])('%s has %s: %s', (selector, property, value) => {
    expect(valueOf(selector, property)).toBe(value);
  });

  // The palette lives in the theme's custom properties: the colours that
  // may fall short of the contrast rule (the accessibility check excuses
  // those alone) are there, with the catalogue's values.
  it.each([
    [':root', '--tone-dir', '#1d8a7b'],
    [':root', '--tone-file', '#5b7fd6'],
    [':root', '--tone-protege', '#8a9a9a'],
    [':root', '--tone-cache', '#c98a2e'],
    [':root', '--tone-video', '#7a5bd6'],
    [':root', '--tone-image', '#cf5d8e'],
    [':root', '--tone-audio', '#3f9fd6'],
    [':root', '--tone-archive', '#8f6a45'],
    [':root', '--tone-app', '#2f6fd6'],
    [':root', '--tone-doc', '#3f9a68'],
    [':root', '--tile-band', '#0003'],
    [':root', '--protege-ground', '#e8f6f1'],
    [':root', '--protege-text', '#24896e'],
    [':root', '--attention-ground', '#fff3df'],
    [':root', '--attention-text', '#ad7930'],
    [':root', '--cache-ground', '#edf1fc'],
    [':root', '--cache-text', '#647db9'],
    [':root', '--personnel-ground', '#f3edfb'],
    [':root', '--personnel-text', '#7a52b0'],
    ["[data-theme='dark']", '--protege-ground', '#173a31'],
    ["[data-theme='dark']", '--protege-text', '#7fd8b8'],
    ["[data-theme='dark']", '--attention-ground', '#3a2e17'],
    ["[data-theme='dark']", '--attention-text', '#e5bb72'],
    ["[data-theme='dark']", '--cache-ground', '#1d2a45'],
    ["[data-theme='dark']", '--cache-text', '#9fb6ee'],
    ["[data-theme='dark']", '--personnel-ground', '#2d2142'],
    ["[data-theme='dark']", '--personnel-text', '#c3a6ee'],
    [':root', '--sidebar-caption', '#789a99'],
    [':root', '--sidebar-hover', '#18383e'],
    [':root', '--tag-ground', '#eaf7f3'],
    [':root', '--tag-text', '#287f6e'],
    ["[data-theme='dark']", '--tag-ground', '#1d3a36'],
    ["[data-theme='dark']", '--tag-text', '#7fd8c0'],
    [':root', '--kept', '#f1faf7'],
    ["[data-theme='dark']", '--kept', '#173a31'],
    [':root', '--chosen', '#f3fbf8'],
    [':root', '--trend-selected', '#1f8a6a'],
    ["[data-theme='dark']", '--chosen', '#1a3d38'],
  ])('the palette: %s sets %s to %s', (selector, property, value) => {
    expect(valueOf(selector, property)).toBe(value);
  });

  it.each([
    ['.risk-badge.protege', 'color', 'var(--protege-text)'],
    ['.risk-badge.attention', 'background', 'var(--attention-ground)'],
    ['.guard span', 'color', 'var(--sidebar-caption)'],
    ['.guard', 'background', 'var(--sidebar-hover)'],
    ['.soft-tag', 'color', 'var(--tag-text)'],
    ['.file-row.kept', 'background', 'var(--kept)'],
    ['.mode-card.selected', 'background', 'var(--chosen)'],
    ['.dest-card.selected', 'background', 'var(--chosen)'],
    ['.tile.parent > .tile-band', 'background', 'var(--tile-band)'],
    ['.trend-periods button.selected', 'background', 'var(--trend-selected)'],
  ])('%s takes its %s from the palette: %s', (selector, property, value) => {
    expect(valueOf(selector, property)).toBe(value);
  });

  // "Stop sending to Other OpenAI-compatible service" wraps in the
  // properties panel rather than widen the page.
  it.each([
    ['white-space', 'normal'],
    ['min-width', '0'],
    ['overflow-wrap', 'anywhere'],
  ])('the AI box’s text buttons wrap a long provider name: %s %s', (property, value) => {
    expect(valueOf('.ai-box .text-btn', property)).toBe(value);
  });

  it('narrows the settings list and the version box where the catalogue says', () => {
    const at1100 = '@media (max-width: 1100px)';
    expect(valueOf('.settings-nav', 'flex-direction', at1100)).toBe('row');
    expect(valueOf('.settings-nav', 'flex-wrap', at1100)).toBe('nowrap');
    expect(valueOf('.settings-nav', 'overflow-x', at1100)).toBe('auto');
    expect(valueOf('.settings-nav', 'scrollbar-width', at1100)).toBe('none');
    // The strip keeps each label on its one line.
    expect(valueOf('.settings-nav button', 'white-space', at1100)).toBe('nowrap');
    // The version box keeps its label down to 780 px, and its name below.
    expect(allRules.some((r) => r.media === at1100 && r.selectors.some((x) => x.startsWith('.update-label')))).toBe(false);
    expect(valueOf('.update-label', 'display', '@media (max-width: 780px)')).toBeUndefined();
    expect(valueOf('.update-label', 'clip-path', '@media (max-width: 780px)')).toBe('inset(50%)');
  });

  it('reads rules inside and outside media queries', () => {
    expect(rulesOf('.a, .b:hover { x: 1; y: 2 px } @media (max-width: 9px) { .c { x: 3 } .d { } } .e { x: 4 }')).toEqual([
      { media: '', selectors: ['.a', '.b:hover'], decls: { x: '1', y: '2 px' } },
      { media: '@media (max-width: 9px)', selectors: ['.c'], decls: { x: '3' } },
      { media: '@media (max-width: 9px)', selectors: ['.d'], decls: {} },
      { media: '', selectors: ['.e'], decls: { x: '4' } },
    ]);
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
