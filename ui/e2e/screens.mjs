// End-to-end check of the analysis and cleanup screens in the real program,
// over a home that holds only a fixture of known sizes:
//   the scan of the home (progress, then the fixture's figures), the explorer
//   (order by size, extension filter, size map, an exclusion, a file changed
//   after it was listed, a flat folder of 20,000 files), the large files
//   (threshold, groups by category), the quick global cleanup (the fixture's
//   cache proposed, ticked and trashed) and a custom rule saved in the editor
//   that is still there after a restart of the program.
// Screenshots of each screen in both themes go to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/screens.mjs OUT_DIR   (see lib.mjs)
//
// The folder chooser of "Add a rule…" is the native GTK dialog: xdotool types
// the folder into it, as a person would.
import {
  appendFileSync, chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync,
  utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The desktop's opener stands in for the viewer of a preview: it writes down
// what it was asked to open. It is the only xdg-open the program can find:
// the rest of its PATH is the machine's programs but the machine's opener,
// so that once it is taken away there is none.
const fakeBin = mkdtempSync(join(tmpdir(), 'vontrel-e2e-bin-'));
const opened = join(fakeBin, 'opened.log');
const fakeOpener = join(fakeBin, 'xdg-open');
const writeOpener = () => writeFileSync(fakeOpener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
writeOpener();
const machineBin = join(fakeBin, 'machine');
mkdirSync(machineBin);
const linked = new Set(['xdg-open']);
for (const dir of (process.env.PATH ?? '').split(':').filter(Boolean)) {
  let names = [];
  try {
    names = readdirSync(dir);
  } catch {
    continue;
  }
  for (const name of names) {
    if (linked.has(name)) continue;
    linked.add(name);
    symlinkSync(join(dir, name), join(machineBin, name));
  }
}
process.env.PATH = `${fakeBin}:${machineBin}`;
process.on('exit', () => rmSync(fakeBin, { recursive: true, force: true }));
const openedPaths = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

// The home must hold the fixture alone: the program keeps its own folders
// beside it (read by lib.mjs when it is loaded).
process.env.VONTREL_E2E_BARE_HOME = '1';
const {
  appBin, at, attrs, byText, bytes, check, chooseInDialog, en, equal, go, home, main, q, readSettings, row, running, screenshot,
  shellUp, start, tab, text, texts, typeInto, until, waitFor, writeSettings,
} = await import('./lib.mjs');

const MiB = 1048576;
const FLAT = 'flat cache';
const FLAT_FILES = 20000;
const cacheDir = join(home, '.cache');
const appCache = join(cacheDir, 'fixture-app');

// ---- The fixture ----

// Every folder and file made in the home, in creation order.
const made = [cacheDir];
const folder = (rel) => {
  mkdirSync(at(rel));
  made.push(at(rel));
};
// Real data, so that the allocated size follows the length.
const file = (rel, size, fill = 0x5a) => {
  writeFileSync(at(rel), Buffer.alloc(size, fill));
  made.push(at(rel));
};

function buildFixture() {
  folder('Documents');
  file('Documents/report.pdf', 300_000);
  file('Documents/notes.txt', 2_000);
  file('Documents/résumé d’été.odt', 7_000);
  folder('Documents/photos');
  file('Documents/photos/a.jpg', 200_000);
  file('Documents/photos/b.jpg', 150_000);
  file('Documents/photos/c.png', 50_000);
  folder('Downloads');
  file('Downloads/setup.iso', 12 * MiB);
  file('Downloads/backup.zip', 11.5 * MiB);
  file('Downloads/small.zip', 10_000);
  file('Downloads/clip.mkv', 10.5 * MiB);
  // A film marked as a program: the preview refuses to open it.
  chmodSync(at('Downloads/clip.mkv'), 0o755);
  folder('Videos');
  file('Videos/holiday.mp4', 14 * MiB);
  folder('old-stuff');
  file('old-stuff/dump.bin', 13 * MiB);
  file('old-stuff/readme.md', 500);
  // The large files, each modified in another year.
  for (const [rel, year] of [['old-stuff/dump.bin', 2019], ['Downloads/setup.iso', 2021], ['Downloads/backup.zip', 2023], ['Videos/holiday.mp4', 2024]])
    utimesSync(at(rel), new Date(`${year}-03-01T12:00:00Z`), new Date(`${year}-03-01T12:00:00Z`));
  // The application cache that the quick cleanup looks for.
  folder('.cache/fixture-app');
  file('.cache/fixture-app/cache.bin', 3 * MiB);
  file('.cache/fixture-app/index', 40_000);
  folder('.cache/fixture-app/tiles');
  file('.cache/fixture-app/tiles/t1.png', 100_000);
  file('.cache/fixture-app/tiles/t2.png', 100_000);
  // One flat folder of small files, like the shared corpus's: mostly under
  // 4 KiB, a few empty, a few extensions.
  folder(FLAT);
  const exts = ['txt', 'json', 'log', 'dat', 'md'];
  for (let i = 0; i < FLAT_FILES; i += 1) {
    const size = i % 31 === 0 ? 0 : 16 + ((i * 7919) % 4080);
    file(`${FLAT}/item-${String(i).padStart(5, '0')}.${exts[i % exts.length]}`, size, 0x61 + (i % 26));
  }
}

// Every path under `root`, itself included.
function walk(root) {
  const out = [root];
  for (const name of readdirSync(root)) {
    const p = join(root, name);
    if (lstatSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

// The scan's figures of a set of paths: allocated counts folders and files,
// logical only files, and the root folder is not one of the folders.
function figuresOf(paths, root) {
  const f = { allocated: lstatSync(root).blocks * 512, logical: 0, files: 0, dirs: 0 };
  for (const p of paths) {
    if (p === root) continue;
    const st = lstatSync(p);
    f.allocated += st.blocks * 512;
    if (st.isDirectory()) f.dirs += 1;
    else {
      f.files += 1;
      f.logical += st.size;
    }
  }
  return f;
}
const inside = (paths, root) => paths.filter((p) => p === root || p.startsWith(`${root}/`));
const allocatedOf = (paths, root) => inside(paths, root).reduce((s, p) => s + lstatSync(p).blocks * 512, 0);
// The fixture and what the desktop put in ~/.cache besides it (the web view
// keeps its cache there).
const allPaths = () => [
  ...made,
  ...readdirSync(cacheDir)
    .map((n) => join(cacheDir, n))
    .filter((p) => !made.includes(p))
    .flatMap(walk),
];

// The page's counts in English.
const count = (n) => en(n, 0);
// `equal` for long values: the value is shown cut short.
const same = (got, want, what) => {
  const ok = JSON.stringify(got) === JSON.stringify(want);
  const shown = JSON.stringify(got) ?? 'undefined';
  check(ok, `${what} (${shown.length > 160 ? `${shown.slice(0, 160)}…` : shown})`);
};
const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const base = (p) => p.slice(p.lastIndexOf('/') + 1);

// ---- Driving the page ----

let browser;
const rowSel = (path) => `.file-row[data-path=${q(path)}]`;
const rowPaths = () => attrs('.file-row[data-path]', 'data-path');
const metric = (id) => text(`[data-metric="${id}"] strong`);

async function menu(path, item) {
  await row(path).click({ button: 'right' });
  const entry = byText('button', item, '//*[@role="menu"]');
  await entry.waitForExist({ timeout: 5000 });
  await entry.click();
}
// The double click goes to the row once it is drawn, again while the list is
// drawn anew under it (after a change of the settings, say), until the
// folder opens.
async function openFolder(path) {
  const opened = async () => {
    const paths = await rowPaths();
    return paths.length > 0 && paths.every((p) => p.startsWith(`${path}/`));
  };
  const ok = await waitFor(`the explorer opens ${path.replace(home, '~')}`, async () => {
    if (await opened()) return true;
    if (await row(path).isExisting()) await row(path).doubleClick();
    return opened();
  });
  if (!ok) console.log(`     the list shows ${JSON.stringify(await rowPaths())} under "${await text('.crumbs')}"`);
}
async function up(path) {
  await browser.$('.crumbs .icon-btn').click();
  await waitFor('the parent folder is shown again', async () => (await rowPaths()).includes(path));
}
// Turns the mouse wheel over the page until `el` is in sight.
const wheelTo = (el, what) =>
  waitFor(
    what,
    async () => {
      if (await el.isDisplayed({ withinViewport: true })) return true;
      await browser.action('wheel').scroll({ x: 700, y: 450, deltaX: 0, deltaY: 1200, origin: 'viewport' }).perform();
      return el.isDisplayed({ withinViewport: true });
    },
    20000,
  );
async function setTheme(theme) {
  await browser.execute((t) => localStorage.setItem('vontrel-theme', t), theme);
  await browser.refresh();
  await shellUp(browser);
  equal(await browser.execute(() => document.documentElement.getAttribute('data-theme')), theme, `the ${theme} theme`);
}

// In the page: the share of the map's area each colour covers, and the share
// the legend gives each colour. A parent tile's colour shows where its shown
// children leave it.
function treemapShares() {
  const area = (e) => {
    const r = e?.getBoundingClientRect();
    return r ? r.width * r.height : 0;
  };
  const drawn = {};
  let whole = 0;
  const add = (colour, a) => {
    drawn[colour] = (drawn[colour] ?? 0) + a;
    whole += a;
  };
  // A parent's name band stands for no size: it is left out.
  for (const tile of document.querySelectorAll('.treemap > .tile')) {
    const kids = [...tile.querySelectorAll('.tile-inner')];
    add(getComputedStyle(tile).backgroundColor, area(tile) - area(tile.querySelector('.tile-band')) - kids.reduce((s, k) => s + area(k), 0));
    for (const kid of kids) add(getComputedStyle(kid).backgroundColor, area(kid));
  }
  for (const c of Object.keys(drawn)) drawn[c] /= whole;
  const units = { bytes: 1, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3, TiB: 1024 ** 4 };
  const entries = [...document.querySelectorAll('.treemap-legend > span')].map((s) => {
    const [n, unit] = s.querySelector('strong').textContent.split(' ');
    return { colour: getComputedStyle(s.querySelector('.swatch')).backgroundColor, bytes: Number(n.replace(/,/g, '')) * units[unit] };
  });
  const sum = entries.reduce((s, e) => s + e.bytes, 0);
  const round = (x) => Math.round(x * 1000) / 1000;
  return {
    legend: entries.map((e) => ({ colour: e.colour, share: round(e.bytes / sum) })),
    drawn: Object.fromEntries(Object.entries(drawn).map(([c, v]) => [c, round(v)])),
  };
}

// ---- The scenario ----

const expected = {};

async function scanChecks() {
  await go('analysis');
  const homeButton = browser.$(`.location[data-path=${q(home)}]`);
  await waitFor('the home folder is among the locations', async () => homeButton.isEnabled());
  // Every text of the progress bar that appears, as the page shows it.
  await browser.execute(() => {
    window.__progress = [];
    const seen = () => {
      const el = document.querySelector('.scan-screen .progress .progress-text');
      if (el && window.__progress.at(-1) !== el.textContent) window.__progress.push(el.textContent);
    };
    window.__progressWatch = new MutationObserver(seen);
    window.__progressWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  Object.assign(expected, figuresOf(allPaths(), home));
  await homeButton.click();
  await waitFor(
    'the scan ends with its result',
    async () => (await browser.$('[data-testid="scan-result"]').isExisting()) && !(await browser.$('.scan-screen .progress').isExisting()),
    30000,
  );
  const progress = await browser.execute(() => {
    window.__progressWatch.disconnect();
    return window.__progress;
  });
  check(
    progress.length > 0 && progress.every((t) => /^Scanning ~ · [\d,]+ files · [\d.]+ (bytes|KiB|MiB)/.test(t)),
    `the progress is shown while the home is scanned (${JSON.stringify(progress.slice(0, 3))}… ${progress.length} texts)`,
  );
  equal(await metric('allocated'), bytes(expected.allocated), 'space used is the fixture’s');
  equal(await metric('logical'), bytes(expected.logical), 'logical size is the fixture’s');
  equal(await metric('files'), count(expected.files), 'files are the fixture’s');
  equal(await metric('dirs'), count(expected.dirs), 'folders are the fixture’s');
  const line = await text('[data-testid="scan-result"] .panel-head .muted');
  check(
    new RegExp(`^Scanned on .+: ${count(expected.files + expected.dirs)} files and folders in [\\d.]+ s$`).test(line ?? ''),
    `the result line counts files and folders (${line})`,
  );
  // The heaviest folders of the first level, largest first.
  const top = readdirSync(home)
    .map((n) => at(n))
    .filter((p) => lstatSync(p).isDirectory())
    .map((p) => ({ p, a: allocatedOf(allPaths(), p) }))
    .sort((x, y) => y.a - x.a || byName(base(x.p), base(y.p)));
  expected.top = top;
  await waitFor('the heaviest folders are listed', async () => (await texts('.bar-row .bar-name')).length === top.length);
  equal(await texts('.bar-row .bar-name'), top.map((t) => base(t.p)), 'the heaviest folders, largest first');
  await screenshot(browser, `scan-${theme}.png`);
}

async function explorerChecks() {
  await byText('button', 'Explore', '//*[@data-testid="scan-result"]').click();
  const order = expected.top.map((t) => t.p);
  await waitFor('the explorer lists the home', async () => (await rowPaths()).length === order.length);
  same(await rowPaths(), order, 'the home’s folders are listed by size, largest first');
  equal(
    await texts('.file-row[data-path] .cell.size'),
    expected.top.map((t) => bytes(t.a)),
    'each folder shows its size from the scan',
  );
  equal(
    await text('[data-testid="row-count"]'),
    `${order.length} items · ${bytes(expected.top.reduce((s, t) => s + t.a, 0))}`,
    'the toolbar counts the rows and their size',
  );
  equal(
    [await text(`${rowSel(at('Videos'))} .cell.contents`), await text(`${rowSel(at(FLAT))} .cell.contents`)],
    ['1 file', `${count(FLAT_FILES)} files`],
    'a folder of one file counts "1 file", not "1 files"',
  );
  const dates = await texts('.file-row[data-path] .cell.date');
  check(dates.every((d) => /^\d\d\/\d\d\/\d{4}$/.test(d)), `the list writes its dates as MM/DD/YYYY (${dates[0]})`);
  await row(at('Videos')).click();
  await waitFor('the properties of Videos', async () => (await text('[data-testid="properties"] h2')) === 'Videos');
  const modified = await browser.execute(
    () => [...document.querySelectorAll('[data-testid="properties"] dl > div')].find((d) => d.querySelector('dt').textContent === 'Modified')?.querySelector('dd').textContent,
  );
  const listed = await text(`${rowSel(at('Videos'))} .cell.date`);
  check(
    modified?.startsWith(`${listed}, `) && /^\d\d\/\d\d\/\d{4}, \d{1,2}:\d\d\s?[AP]M$/.test(modified),
    `the properties write the same date, then the time (${modified} beside ${listed})`,
  );

  // The size map of the same rows.
  await byText('button', 'Size map').click();
  await waitFor('the size map is drawn', async () => (await browser.$$('.treemap > .tile').length) > 0);
  const tiles = await attrs('.treemap > .tile', 'title');
  equal(tiles, expected.top.map((t) => `${base(t.p)} — ${bytes(t.a)}`), 'the size map has one tile per folder, largest first');
  await waitFor('the size map nests the contents of the flat folder', async () =>
    browser.execute(
      (label) => [...document.querySelectorAll('.treemap > .tile.parent')].some((t) => t.title.startsWith(label) && t.querySelector('.tile-inner')),
      `${FLAT} — `,
    ),
  );
  check(
    await browser.execute(
      (label) => [...document.querySelectorAll('.treemap > .tile.parent')].some((t) => t.title.startsWith(label) && t.querySelectorAll('.tile-inner').length === 1),
      'Videos — ',
    ),
    'a folder of one file shows that file inside its tile',
  );
  const shares = await browser.execute(treemapShares);
  check(
    shares.legend.length > 0 &&
      shares.legend.every(({ colour, share }) => Math.abs((shares.drawn[colour] ?? 0) - share) < 0.03) &&
      Object.entries(shares.drawn).every(([colour, share]) => share < 0.02 || shares.legend.some((l) => l.colour === colour)),
    `each colour of the map covers the share its legend gives it (${JSON.stringify(shares)})`,
  );
  const fit = await browser.execute(() => {
    const card = document.querySelector('.explorer-main').getBoundingClientRect();
    const map = document.querySelector('.treemap').getBoundingClientRect();
    return { w: Math.round(map.width), h: Math.round(map.height), inside: map.left >= card.left && map.right <= card.right };
  });
  check(fit.w > 300 && Math.abs(fit.h - (fit.w * 420) / 1000) <= 1 && fit.inside, `the size map keeps its 1000 : 420 box in its card (${fit.w} × ${fit.h})`);
  await screenshot(browser, `explorer-treemap-${theme}.png`);
  await byText('button', 'List').click();
  await waitFor('back to the list', async () => (await rowPaths()).length === order.length);
  await screenshot(browser, `explorer-list-${theme}.png`);

  // An excluded folder comes back protected and cannot be selected.
  const old = at('old-stuff');
  const box = row(old).$('input[type="checkbox"]');
  check((await box.isEnabled()) && (await row(old).$('.risk-badge').getText()) === 'Caution', 'old-stuff is selectable first');
  await menu(old, 'Exclude from cleanups');
  await waitFor('the excluded folder comes back protected', async () =>
    !(await row(old).$('input[type="checkbox"]').isEnabled()) && (await row(old).$('.risk-badge').getText()) === 'Protected',
  );
  equal(readSettings().exclusions, [old], 'the exclusion is stored in the settings');
  await row(old).$('input[type="checkbox"]').click().catch(() => {});
  check(!(await row(old).$('input[type="checkbox"]').isSelected()), 'its check box stays unticked');
  equal(await text('[data-testid="selection-button"]'), 'Selection · 0', 'nothing entered the selection');
  await row(old).click();
  await waitFor('its properties say why', async () =>
    (await text('[data-testid="properties"] h2')) === 'old-stuff' &&
    (await browser.$('[data-testid="protected-note"]').isExisting()) &&
    (await browser.$('[data-testid="properties"]').getText()).includes('Excluded from cleanups by you'),
  );
  // The menu of the focused row, by its keys: the driver reports a right
  // button's release as the main one's, so a right click just after the
  // left click above would make a double click and open the folder.
  await browser.keys(['Shift', 'F10']);
  await browser.$('[role="menu"]').waitForExist({ timeout: 5000 });
  const menuItems = await texts('[role="menu"] [role="menuitem"] span');
  check(menuItems.includes('Stop excluding from cleanups'), 'the menu now offers to stop excluding it');
  check(menuItems.includes('Explain with Anthropic (Claude)…'), `the menu offers the AI explanation by the provider in use (${menuItems.join(', ')})`);
  const addItem = byText('button', 'Add to selection', '//*[@role="menu"]');
  check(!(await addItem.isEnabled()), 'the menu cannot add it to the selection');
  await browser.keys('Escape');

  // The extension filter.
  const downloads = at('Downloads');
  await openFolder(downloads);
  const filter = browser.$('.toolbar .search input');
  await typeInto(filter, '.ZIP');
  const zips = [at('Downloads/backup.zip'), at('Downloads/small.zip')];
  await waitFor('the filter keeps the .zip files', async () => JSON.stringify(await rowPaths()) === JSON.stringify(zips));
  equal(
    await text('[data-testid="row-count"]'),
    `2 items · ${bytes(zips.reduce((s, p) => s + lstatSync(p).blocks * 512, 0))}`,
    'the filtered rows are counted',
  );
  await typeInto(filter, '');
  await waitFor('the whole folder is back', async () => (await rowPaths()).length === 4);
  // Space previews the focused file; a file the program will not open says so.
  await row(at('Downloads/clip.mkv')).click();
  await browser.keys(' ');
  await waitFor('a refused preview says why', async () =>
    (await text('[data-testid="preview-notice"]')) === 'No preview for a program, script or shortcut: nothing was launched.',
  );
  check(!openedPaths().includes(at('Downloads/clip.mkv')), 'nothing opened the refused file');
  // Without the desktop's opener (and no file manager on the session bus),
  // showing an item in the file manager says so instead of doing nothing.
  rmSync(fakeOpener);
  await menu(at('Downloads/backup.zip'), 'Show in file manager');
  await waitFor('showing an item without the opener says why', async () =>
    (await text('[data-testid="desktop-notice"]')) === 'The file manager could not be opened: the xdg-open program was not found.',
  );
  writeOpener();
  await up(downloads);

  // A file changed after it was listed: the dry run refuses it, with the
  // native reason, and lets the unchanged one through.
  const documents = at('Documents');
  await openFolder(documents);
  const accented = at('Documents/résumé d’été.odt');
  equal(await text(`.file-row[data-path=${q(accented)}] .cell.name`), 'résumé d’été.odt', 'a name beyond ASCII comes through whole');
  const notes = at('Documents/notes.txt');
  const report = at('Documents/report.pdf');
  appendFileSync(notes, 'one more line\n');
  await row(notes).$('input[type="checkbox"]').click();
  await row(report).$('input[type="checkbox"]').click();
  await waitFor('two rows are checked here', async () => (await text('.action-bar span'))?.startsWith('2 selected here'));
  await byText('button', 'Move to the Trash', '//*[contains(@class,"action-bar")]').click();
  await waitFor('the dry run answers', async () => browser.$('[data-testid="dialog-allowed"]').isExisting());
  check(
    (await text('[data-testid="dialog-allowed"]'))?.startsWith('1 item allowed'),
    `only the unchanged file is allowed (${await text('[data-testid="dialog-allowed"]')})`,
  );
  equal(
    await text(`.dialog .result-row[data-path=${q(notes)}] .result-notes`),
    'Changed since the scan: refresh the list before deleting it.',
    'the changed file is refused with the native reason',
  );
  await byText('button', 'Cancel', '//*[contains(@class,"dialog-actions")]').click();
  await waitFor('the dialog closes', async () => !(await browser.$('.dialog').isExisting()));
  await byText('button', 'Deselect', '//*[contains(@class,"action-bar")]').click();
  await waitFor('the selection is empty again', async () => (await text('[data-testid="selection-button"]')) === 'Selection · 0');
  check(existsSync(notes) && existsSync(report), 'nothing was removed');
  await up(documents);

  // 20,000 files in one folder: the listing shows, and the rows further down
  // are reached. How soon it shows is measured by bench/explorer_open.sh.
  const flat = at(FLAT);
  await row(flat).doubleClick();
  await waitFor('the flat folder is listed', async () => (await rowPaths()).some((p) => p.startsWith(`${flat}/`)));
  const flatPaths = made.filter((p) => p.startsWith(`${flat}/`));
  const flatOrder = flatPaths
    .map((p) => ({ p, a: lstatSync(p).blocks * 512 }))
    .sort((x, y) => y.a - x.a || byName(base(x.p), base(y.p)));
  await waitFor('the rest of the flat folder follows its first rows', async () => (await text('[data-testid="row-count"]')) !== '…');
  equal(
    await text('[data-testid="row-count"]'),
    `${count(FLAT_FILES)} items · ${bytes(flatOrder.reduce((s, r) => s + r.a, 0))}`,
    'every file of the flat folder is counted',
  );
  // Only the rows in view are rendered: the largest, ties by name.
  const inView = await rowPaths();
  check(inView.length > 5 && inView.length < 100, `only the rows in view are rendered (${inView.length})`);
  same(inView, flatOrder.slice(0, inView.length).map((r) => r.p), 'they are the largest, ties by name');
  const far = flatOrder[299].p;
  await wheelTo(row(far), 'the mouse wheel over the list reaches the 300th row');
  const later = await rowPaths();
  check(later.includes(far) && later.length < 100 && !later.includes(flatOrder[0].p), `the rows around it are rendered instead (${later.length})`);
  await up(flat);
}

async function largeFilesChecks() {
  await tab('Large files');
  await waitFor('nothing is above 100 MiB', async () => (await text('.large-screen .empty')) === 'No files above this threshold.');
  check((await byText('button', '> 100 MiB').getAttribute('aria-pressed')) === 'true', 'the 100 MiB threshold is marked');
  await typeInto(browser.$('.large-screen input[placeholder="≥ 10"]'), '11');
  await browser.keys('Enter');
  const big = made
    .filter((p) => lstatSync(p).isFile() && lstatSync(p).blocks * 512 >= 11 * MiB)
    .map((p) => ({ p, a: lstatSync(p).blocks * 512 }))
    .sort((x, y) => y.a - x.a);
  const rows = () => attrs('.file-table tbody tr[data-path]', 'data-path');
  await waitFor('the files above 11 MiB are listed', async () => (await rows()).length === big.length);
  same(await rows(), big.map((b) => b.p), 'the files above the threshold, largest first (clip.mkv stays under)');
  check(
    !(await byText('button', '> 100 MiB').getAttribute('aria-pressed')).includes('true'),
    'no threshold button is marked for 11 MiB',
  );
  const total = big.reduce((s, b) => s + b.a, 0);
  equal(await text('.large-screen .heading p'), `In ~ · ${big.length} files, ${bytes(total)} in total.`, 'the subtitle counts them');
  // The preview is offered for a film and opens it, not for a disc image.
  const largeRow = (rel) => `.file-table tr[data-path=${q(at(rel))}]`;
  check(!(await browser.$(`${largeRow('Downloads/setup.iso')} [data-action="preview"]`).isExisting()), 'a disc image offers no preview');
  await browser.$(`${largeRow('Videos/holiday.mp4')} [data-action="preview"]`).click();
  await waitFor('the preview opens the film in its viewer', async () => openedPaths().includes(at('Videos/holiday.mp4')));
  // The column heads sort.
  const byHead = async (label, want, what) => {
    await byText('button', label, '//*[contains(@class,"file-table")]//th').click();
    await waitFor(what, async () => JSON.stringify(await rows()) === JSON.stringify(want.map(at)));
  };
  await byHead('Name', ['Downloads/backup.zip', 'old-stuff/dump.bin', 'Videos/holiday.mp4', 'Downloads/setup.iso'].filter((r) => big.some((b) => b.p === at(r))), 'Name sorts by name');
  await byHead('Name ↑', ['Downloads/setup.iso', 'Videos/holiday.mp4', 'old-stuff/dump.bin', 'Downloads/backup.zip'].filter((r) => big.some((b) => b.p === at(r))), 'Name again turns the order round');
  await byHead('Modified', ['Videos/holiday.mp4', 'Downloads/backup.zip', 'Downloads/setup.iso', 'old-stuff/dump.bin'], 'Modified sorts the newest first');
  await byHead('Size', big.map((b) => b.p.slice(home.length + 1)), 'Size sorts the largest first again');
  // Ticking a row brings the action bar without moving the list.
  const tops = () =>
    browser.execute(() => [...document.querySelectorAll('.large-screen .toolbar, .large-screen tr[data-path]')].map((e) => Math.round(e.getBoundingClientRect().top)));
  const beforeTick = await tops();
  await browser.$(`${largeRow('Videos/holiday.mp4')} input[type="checkbox"]`).click();
  await waitFor('the action bar appears', async () => browser.$('.large-screen .action-bar').isExisting());
  equal(await tops(), beforeTick, 'the action bar does not push the list down');
  await browser.$(`${largeRow('Videos/holiday.mp4')} input[type="checkbox"]`).click();
  await waitFor('and goes', async () => !(await browser.$('.large-screen .action-bar').isExisting()));
  const dump = browser.$(`.file-table tr[data-path=${q(at('old-stuff/dump.bin'))}] input[type="checkbox"]`);
  check(!(await dump.isEnabled()), 'the file in the excluded folder cannot be ticked');

  await browser.$('.large-screen select').selectByVisibleText('By category');
  const category = { mp4: 'Videos', iso: 'Installers', zip: 'Archives' };
  const groups = [];
  for (const b of big) {
    const key = category[b.p.slice(b.p.lastIndexOf('.') + 1)] ?? 'Other';
    const g = groups.find((x) => x.key === key) ?? groups[groups.push({ key, n: 0, total: 0, paths: [] }) - 1];
    g.n += 1;
    g.total += b.a;
    g.paths.push(b.p);
  }
  groups.sort((x, y) => y.total - x.total);
  await waitFor('the rows are grouped', async () => (await attrs('section[data-group]', 'data-group')).length === groups.length);
  equal(await attrs('section[data-group]', 'data-group'), groups.map((g) => g.key), 'the groups by category, heaviest first');
  equal(
    await texts('section[data-group] .panel-head .muted'),
    groups.map((g) => `${g.n} ${g.n === 1 ? 'file' : 'files'} · ${bytes(g.total)}`),
    'each group counts its files and size',
  );
  same(
    await browser.execute(() =>
      [...document.querySelectorAll('section[data-group]')].map((s) =>
        [...s.querySelectorAll('tr[data-path]')].map((r) => r.getAttribute('data-path')),
      ),
    ),
    groups.map((g) => g.paths),
    'each file is in its category',
  );
  const heads = await browser.execute(() =>
    [...document.querySelectorAll('section[data-group] thead')].map((h) =>
      [...h.querySelectorAll('th')].map((th) => Math.round(th.getBoundingClientRect().left)),
    ),
  );
  check(heads.length > 1 && heads.every((h) => JSON.stringify(h) === JSON.stringify(heads[0])), `every group puts its columns at the same places (${JSON.stringify(heads)})`);
  await screenshot(browser, `large-files-${theme}.png`);
}

// The quick search; answers the user_caches block once it is open.
async function quickSearch() {
  const quick = browser.$('[data-mode="quick"]');
  await quick.waitForExist({ timeout: 10000 });
  await quick.click();
  await byText('button', 'Find items to clean').click();
  const block = '[data-category="user_caches"]';
  await waitFor(
    'the quick search ends with the app caches',
    async () => (await browser.$(`${block} .category-stats`).isExisting()) && (await byText('button', 'Find items to clean').isExisting()),
    30000,
  );
  await browser.$(`${block} .category-title`).click();
  // Its rows, or its empty state once the first pass has cleaned the caches
  // (the program's own web-view cache is never a row).
  await waitFor(
    'the app caches show what they found',
    async () => (await browser.$(`${block} .candidates .file-row`).isExisting()) || (await browser.$(`${block} .empty`).isExisting()),
    5000,
  );
  return block;
}

async function globalChecks() {
  await go('global');
  const quick = browser.$('[data-mode="quick"]');
  await quick.waitForExist({ timeout: 10000 });
  check((await quick.getAttribute('aria-checked')) === 'true', 'the quick mode is chosen at the first visit');
  const block = await quickSearch();
  // The program's own web-view cache holds the page being shown: never offered.
  const webView = join(cacheDir, 'vontrel');
  const cached = readdirSync(cacheDir)
    .map((n) => join(cacheDir, n))
    .filter((p) => p !== webView)
    .sort(byName);
  same((await attrs(`${block} .candidates .file-row`, 'data-path')).sort(byName), cached, 'every folder of ~/.cache but the program’s own is proposed');
  check(existsSync(webView), 'the program keeps its web-view cache in ~/.cache');
  const box = (p) => browser.$(`${block} .candidates .file-row[data-path=${q(p)}] input[type="checkbox"]`);
  check(await box(appCache).isSelected(), 'the fixture’s cache is ticked');
  const paths = allPaths();
  const sizeOf = (p) => allocatedOf(paths, p);
  const found = cached.reduce((s, p) => s + sizeOf(p), 0);
  const mine = sizeOf(appCache);
  equal(await metric('found'), bytes(found), 'found is the size of ~/.cache’s folders');
  equal(await metric('items'), count(cached.length), 'one item per folder');
  // Only the fixture's cache goes: any other ticked one is unticked by hand.
  for (const p of cached) if (p !== appCache && (await box(p).isSelected())) await box(p).click();
  equal(await metric('ticked'), bytes(mine), 'the ticked size is the fixture’s cache');
  equal(await metric('ticked-items'), '1', 'one item is ticked');
  equal(
    [await text('[data-metric="ticked"] .metric-label'), await text('[data-metric="ticked-items"] .metric-label'), await text('[data-testid="ticked-summary"]')],
    ['SELECTED', 'SELECTED ITEMS', `1 selected item · ${bytes(mine)}`],
    'the figures and the cleanup line name the ticked candidates the selection',
  );
  await screenshot(browser, `global-cleanup-${theme}.png`);

  // Trash it through the dry run and the confirmation.
  await byText('button', 'Dry run the cleanup (1)').click();
  await waitFor('the dry run allows it', async () => (await text('[data-testid="dry-run"] .result-row .result-notes')) !== null);
  await byText('button', 'Move to the Trash', '//*[@data-testid="dry-run"]').click();
  await byText('button', 'Move 1 item to the Trash').click();
  await waitFor('the cleanup reports', async () => (await text('[data-testid="report-subtitle"]')) === '1 done, 0 skipped, 0 failed', 20000);
  check(!existsSync(appCache), 'the fixture’s cache left ~/.cache');
  await waitFor('the figures go down', async () => (await metric('found')) === bytes(found - mine));
  equal(await metric('items'), count(cached.length - 1), 'one item fewer');
  equal(await metric('ticked'), '0 bytes', 'nothing is ticked any more');

  // The scan's figures follow.
  const gone = inside(paths, appCache);
  const after = figuresOf(paths.filter((p) => !gone.includes(p)), home);
  expected.afterCleanup = after;
  await go('analysis');
  await tab('Measure');
  await waitFor('the scan figures go down by the cache', async () => (await metric('allocated')) === bytes(after.allocated));
  equal(await metric('files'), count(after.files), 'files go down by the cache’s');
  equal(await metric('dirs'), count(after.dirs), 'folders go down by the cache’s');
}

const rule = () => ({ folder: at('Downloads'), extensions: ['iso', 'zip'], minAgeDays: 0, minSizeMib: 0 });

async function customRuleChecks() {
  await go('global');
  await browser.$('[data-mode="custom"]').click();
  const editor = browser.$('[data-testid="rules-editor"]');
  await editor.waitForExist({ timeout: 10000 });
  await byText('button', 'Add a rule…').click();
  const first = '[data-rule="0"]';
  await chooseInDialog('Folder to search', at('Downloads'), () => browser.$(first).isExisting(), { name: 'the folder chooser' });
  equal(await text(`${first} .rule-folder`), '~/Downloads', 'the rule shows the chosen folder');
  await typeInto(browser.$(`${first} input[placeholder="all"]`), 'iso, zip');
  const [older] = await browser.$$(`${first} input[type="number"]`);
  await typeInto(older, '0');
  await byText('button', 'Save my preferences').click();
  await waitFor('the editor says it saved', async () => (await editor.getText()).includes('Preferences saved.'));
  equal(readSettings().globalCleanup?.customRules, [rule()], 'the rule is in settings.json');
  await screenshot(browser, `custom-rules-${theme}.png`);
}

async function afterRestartChecks() {
  equal(readSettings().globalCleanup?.customRules, [rule()], 'the rule is still in settings.json after the restart');
  await go('global');
  await browser.$('[data-mode="custom"]').click();
  const first = '[data-rule="0"]';
  await waitFor('the editor shows the saved rule again', async () => browser.$(first).isExisting());
  equal(await text(`${first} .rule-folder`), '~/Downloads', 'its folder');
  equal(await browser.$(`${first} input[placeholder="all"]`).getValue(), 'iso, zip', 'its extensions');
  equal(await browser.$$(`${first} input[type="number"]`).map((e) => e.getValue()), ['0', '0'], 'its age and size');
  equal(await attrs('.rule-row', 'data-rule'), ['0'], 'one rule');
}

let theme = 'light';

// The other theme: every screen again, from a reload.
async function darkShots() {
  theme = 'dark';
  await setTheme('dark');
  // The custom rules editor first: the global screen starts there.
  await go('global');
  await browser.$('[data-mode="custom"]').click();
  await browser.$('[data-rule="0"]').waitForExist({ timeout: 10000 });
  await screenshot(browser, `custom-rules-${theme}.png`);
  await quickSearch();
  await screenshot(browser, `global-cleanup-${theme}.png`);

  await go('analysis');
  await tab('Measure');
  await waitFor('the restored scan is shown', async () => (await metric('allocated')) === bytes(expected.afterCleanup.allocated));
  await screenshot(browser, `scan-${theme}.png`);
  await byText('button', 'Explore', '//*[@data-testid="scan-result"]').click();
  await waitFor('the explorer lists the home', async () => (await rowPaths()).length > 0);
  await screenshot(browser, `explorer-list-${theme}.png`);
  await byText('button', 'Size map').click();
  await waitFor('the size map is drawn with its second level', async () => (await browser.$$('.treemap > .tile.parent .tile-inner').length) > 0);
  await screenshot(browser, `explorer-treemap-${theme}.png`);
  await tab('Large files');
  await typeInto(browser.$('.large-screen input[placeholder="≥ 10"]'), '11');
  await browser.keys('Enter');
  await waitFor('the large files are listed', async () => (await browser.$$('.file-table tbody tr[data-path]').length) > 0);
  await browser.$('.large-screen select').selectByVisibleText('By category');
  await waitFor('and grouped', async () => (await browser.$$('section[data-group]').length) > 1);
  await screenshot(browser, `large-files-${theme}.png`);
}

await main('screens', async () => {
  if (!appBin) {
    check(false, 'this scenario needs the real program: set VONTREL_BIN');
    return;
  }
  buildFixture();
  writeSettings({ language: 'en' });
  browser = await start({ wait: 10000 });
  try {
    await setTheme('light');
    await scanChecks();
    await explorerChecks();
    await largeFilesChecks();
    await globalChecks();
    await customRuleChecks();
  } finally {
    await browser.deleteSession().catch(() => {});
  }

  // A restart: the program leaves, a new one reads the same data folder.
  check(await until(async () => !running(), 15000), 'the program has left');
  browser = await start({ wait: 10000 });
  try {
    await afterRestartChecks();
    await darkShots();
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});
