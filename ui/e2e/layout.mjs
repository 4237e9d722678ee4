// End-to-end layout check of every built screen in the real program: the
// dashboard's trash panel and disk trend, the scan result, the explorer (a folder with its
// properties, a folder of files with ticked rows, the context menu, the
// cleanup dialog, the size map), the large files grouped, the selection
// drawer with its dry run, the global cleanup's results, their dry run and
// its custom mode, the duplicates found, a search with a ticked hit, the
// archive of the selection (ready, then its verified copy), the cloud tab,
// the disks and what the system takes up, the developer tools (git projects
// with a ticked one, its details and its dry run, the known folders, the
// rebuildable folders, the package caches, the container images, Cursor's
// databases, the data of each editor), the startup programs and the applications.
// Each is looked at in French and English, in the light and the dark theme,
// in a window of 1280 × 800 and of 980 × 650 (the smallest; the settings
// also at 1400 × 900), and fails on a text that is cut or spills out of its
// box, two controls that cross, a label that touches its control, an icon
// squashed out of its proportion (see pageLayoutFaults in lib.mjs). Each
// view also passes the accessibility rules of axe-core (see axeTags in
// lib.mjs) in every size, language and theme; the size maps keep their
// shape. In the first size and language the keys are tried: the focus ring,
// the tabs and the mode cards by arrow keys.
// One screenshot of each goes to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/layout.mjs OUT_DIR   (see lib.mjs)
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

process.env.VONTREL_E2E_BARE_HOME = '1';
const {
  $, appBin, at, automationSwitch, axeTime, check, checkAxe, checkLayout, chooseInDialog, dataDir, equal, exists, gitEnv, go, home, intoView, main, q,
  screenshot, session, setTheme, shellUp, START, tabById, typeInto, until, use, waitFor, writeSettings,
} = await import('./lib.mjs');

const MiB = 1048576;
const LONG = 'Compte rendu de l’assemblée générale annuelle de l’association des riverains — version définitive.pdf';
// A name of everyday length, read whole in the explorer beside its properties.
const MID = 'Relevé de compte 2024.pdf';
// A name of hyphens, no space: the selection and its dry run break its path
// between names, never at one of its hyphens while it fits on a line. (Of
// the size of notes.txt, it comes after it by name.)
const HYPHENS = 'sauvegarde-des-contacts-du-carnet-d-adresses-partage-2024.csv';
const MANY = 1500;
const COPY = 'concert à l’Olympia, enregistrement intégral du second passage.flac';
const PROJECTS = ['site-vitrine', 'outil-de-migration-des-donnees-clients-historique'];

function buildFixture() {
  const folder = (rel) => mkdirSync(at(rel), { recursive: true });
  const file = (rel, size) => writeFileSync(at(rel), Buffer.alloc(size, 0x5a));
  folder('Documents/photos');
  file(`Documents/${LONG}`, 300_000);
  file('Documents/notes.txt', 2_000);
  file(`Documents/${MID}`, 80_000);
  file(`Documents/${HYPHENS}`, 1_000);
  file('Documents/photos/a.jpg', 200_000);
  file('Documents/photos/b.png', 50_000);
  folder('Videos');
  file('Videos/holiday.mp4', 12 * MiB);
  folder('Downloads');
  file('Downloads/setup.iso', 11 * MiB);
  file('Downloads/backup.zip', 10.5 * MiB);
  file('Downloads/small.zip', 10_000);
  folder('Projets/un dossier au nom assez long pour le fil d’Ariane');
  file('Projets/un dossier au nom assez long pour le fil d’Ariane/build.log', 30_000);
  folder('many');
  for (let i = 0; i < MANY; i += 1) file(`many/f-${String(i).padStart(4, '0')}.txt`, 100 + i);
  folder('.cache/fixture-app');
  file('.cache/fixture-app/cache.bin', 2 * MiB);
  file('.cache/fixture-app/index', 40_000);
  // A pair of copies for the duplicates, unlike every other file.
  folder('Music');
  writeFileSync(at(`Music/${COPY}`), Buffer.alloc(1.5 * MiB, 0x41));
  writeFileSync(at(`Downloads/${COPY}`), Buffer.alloc(1.5 * MiB, 0x41));
  folder('Backups');
  gitProjects();
  editorData();
  packageTool();
  overviewFixture();
}

// Git projects under ~/Projects, each pushed to its own bare remote; the
// second one also holds a commit on no remote.
function gitProjects() {
  const env = gitEnv();
  const git = (dir, ...args) =>
    execFileSync('git', ['-C', dir, '-c', 'user.name=Fixture', '-c', 'user.email=fixture@example.invalid', '-c', 'init.defaultBranch=main', ...args], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
  PROJECTS.forEach((name, i) => {
    const dir = at(`Projects/${name}`);
    const bare = at(`remotes/${name}.git`);
    mkdirSync(bare, { recursive: true });
    git(bare, 'init', '-q', '--bare');
    mkdirSync(join(dir, 'node_modules/left-pad'), { recursive: true });
    writeFileSync(join(dir, '.gitignore'), 'node_modules/\n');
    writeFileSync(join(dir, 'README.md'), `# ${name}\n`);
    writeFileSync(join(dir, 'node_modules/left-pad/index.js'), 'x'.repeat(40_000));
    git(dir, 'init', '-q');
    git(dir, 'add', '-A');
    git(dir, 'commit', '-q', '-m', 'first');
    git(dir, 'remote', 'add', 'origin', bare);
    git(dir, 'push', '-q', 'origin', 'main');
    if (i === 1) {
      writeFileSync(join(dir, 'migrate.sql'), 'select 1;\n');
      git(dir, 'add', '-A');
      git(dir, 'commit', '-q', '-m', 'not pushed');
    }
  });
}

// Editor data: an old JetBrains product beside its newer one, VS Code's
// downloaded packages and cached builds.
function editorData() {
  const put = (path, size) => {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, Buffer.alloc(size, 0x62));
  };
  const config = process.env.XDG_CONFIG_HOME;
  put(join(config, 'JetBrains', 'IntelliJIdea2022.3', 'options', 'a.xml'), 9000);
  put(join(config, 'JetBrains', 'IntelliJIdea2023.2', 'options', 'b.xml'), 9000);
  put(at('.cache/JetBrains/IntelliJIdea2023.2/caches/c.bin'), 60_000);
  put(join(config, 'Code', 'CachedExtensionVSIXs', 'publisher.extension-with-a-long-name-1.0.0'), 20_000);
  put(join(config, 'Code', 'CachedData', '0123456789abcdef0123456789abcdef', 'x.bin'), 7000);
}

// A fake npm first on the login shell's PATH, with its cache in the home.
function packageTool() {
  const bin = at('.fake-bin');
  mkdirSync(bin, { recursive: true });
  mkdirSync(at('.npm/_cacache'), { recursive: true });
  writeFileSync(at('.npm/_cacache/index'), 'y'.repeat(30_000));
  writeFileSync(join(bin, 'npm'), `#!/bin/sh\ncase "$1" in\n config) echo '${at('.npm')}' ;;\nesac\n`);
  chmodSync(join(bin, 'npm'), 0o755);
  writeFileSync(at('.login-shell'), `#!/bin/sh\nPATH='${bin}':"$PATH"\nexport PATH\nshift\nexec /bin/sh -c "$1"\n`);
  chmodSync(at('.login-shell'), 0o755);
  process.env.SHELL = at('.login-shell');
}

// What the overview shows on the developer tools: a Cargo project's build
// folder, the images of a fake container engine (one of them used by a
// container), a database Cursor set aside; and readings of the disk for
// the dashboard's trend (the newest half an hour old, so that the program adds
// none of its own).
function overviewFixture() {
  const put = (path, size) => {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, Buffer.alloc(size, 0x63));
  };
  put(at('Projects/moteur-de-rendu-vectoriel/Cargo.toml'), 60);
  put(at('Projects/moteur-de-rendu-vectoriel/target/debug/moteur'), 300_000);
  put(join(process.env.XDG_CONFIG_HOME, 'Cursor', 'User', 'globalStorage', 'state.vscdb.corrupted.1712'), 50_000);
  const bin = at('.fake-bin');
  const image = (c, name) => `sha256:${c.repeat(64)}|${name}|12.3MB`;
  writeFileSync(
    join(bin, 'docker'),
    `#!/bin/sh\ncase "$1" in\n ps) echo c0ffee ;;\n inspect) echo sha256:${'b'.repeat(64)} ;;\n image) printf '%s\\n' '${image('a', 'registry.example.com/equipe/application-web|2024.06.1')}' '${image('b', 'postgres|16')}' ;;\n *) exit 1 ;;\nesac\n`,
  );
  chmodSync(join(bin, 'docker'), 0o755);
  process.env.VONTREL_DOCKER = join(bin, 'docker');
  const now = Math.floor(Date.now() / 1000);
  const GiB = 1024 ** 3;
  const samples = [[30, 120], [20, 131], [9, 128], [3, 140], [1 / 48, 136]].map(([days, used]) => ({
    dateUnix: Math.round(now - days * 86400),
    used: used * GiB,
    total: 476 * GiB,
  }));
  writeFileSync(join(dataDir, 'disk-history.jsonl'), samples.map((s) => JSON.stringify(s)).join('\n') + '\n');
}

let browser;
const row = (path) => `.file-row[data-path=${q(path)}]`;

let combo = '';

// The layout of what is shown, in both themes, with a screenshot of each.
async function look(view) {
  for (const t of ['light', 'dark']) {
    await setTheme(t);
    await screenshot(browser, `${combo}-${t}-${view}.png`);
    await checkLayout(browser, `${view} (${combo}, ${t})`);
    await checkAxe(browser, `${view} (${combo}, ${t})`);
  }
  await setTheme('light');
}

// The size map's box keeps the proportion 1000 : 420 whatever the window,
// and its tiles lie inside it.
async function mapKeepsItsShape(where) {
  const box = await browser.execute(() => {
    const map = document.querySelector('.treemap');
    const r = map.getBoundingClientRect();
    const out = [...map.querySelectorAll('.tile')].filter((t) => {
      const b = t.getBoundingClientRect();
      return b.left < r.left - 1 || b.top < r.top - 1 || b.right > r.right + 1 || b.bottom > r.bottom + 1;
    }).length;
    return { w: r.width, h: r.height, out };
  });
  check(box.w > 300 && Math.abs(box.h - (box.w * 420) / 1000) <= 1 && box.out === 0,
    `${where}'s map is a 1000 : 420 box with its tiles inside (${combo}: ${Math.round(box.w)} × ${Math.round(box.h)}, ${box.out} out)`);
}

async function ensureTicked(path) {
  const box = $(`${row(path)} input[type="checkbox"]`);
  if (!(await box.isSelected())) await box.click();
}

// ---- The views ----

async function dashboard() {
  await go('overview');
  await waitFor('the trash panel reads the trash', async () => (await $('#trash [data-testid="trash-summary"]').getText()) !== '');
  await look('dashboard');
  if (await exists('.treemap')) await mapKeepsItsShape('the dashboard');
  await waitFor('the trend of the disk is drawn', async () => exists('[data-testid="disk-history"] .trend-plot svg'));
  await intoView('[data-testid="disk-history"]');
  await look('trend');
}

async function scan() {
  await go('analysis');
  await tabById('scan');
  await waitFor('the scan result and its heaviest folders', async () => (await browser.$$('.bar-row').length) > 0);
  await look('scan');
}

async function explorer() {
  await tabById('explorer');
  await waitFor('the explorer lists the home', async () => exists(row(at('Documents'))));
  await $(row(at('Documents'))).click();
  await waitFor('the properties of a folder', async () => (await $('[data-testid="properties"] h2').getText()) === 'Documents');
  await look('explorer');

  await $(row(at('Documents'))).doubleClick();
  await waitFor('the explorer opens Documents', async () => exists(row(at(`Documents/${LONG}`))));
  await ensureTicked(at(`Documents/${LONG}`));
  await ensureTicked(at('Documents/notes.txt'));
  await ensureTicked(at(`Documents/${HYPHENS}`));
  await $(row(at(`Documents/${LONG}`))).click();
  await waitFor('the properties of a file', async () => (await $('[data-testid="properties"] h2').getText()) === LONG);
  await waitFor('the action bar', async () => exists('.action-bar'));
  await look('explorer-files');
  const whole = await browser.execute((sel) => {
    const name = document.querySelector(sel);
    return name ? name.scrollWidth <= name.clientWidth : null;
  }, `${row(at(`Documents/${MID}`))} .name .ellipsis`);
  check(whole === true, `"${MID}" is read whole beside the properties (${combo})`);
  // A narrow window leaves out the contents and the date.
  const shown = await browser.execute((sel) => {
    const cells = [...document.querySelector(sel).children].filter((c) => getComputedStyle(c).display !== 'none');
    return { narrow: window.innerWidth <= 1100, cells: cells.map((c) => c.className.replace('cell ', '')) };
  }, row(at(`Documents/${MID}`)));
  const want = shown.narrow ? ['tick', 'name file-name', 'size', 'risk'] : ['tick', 'name file-name', 'size', 'contents', 'date', 'risk'];
  check(JSON.stringify(shown.cells) === JSON.stringify(want), `the rows show ${want.length} cells (${combo}: ${shown.cells.join(', ')})`);

  await $(row(at('Documents/notes.txt'))).click({ button: 'right' });
  await waitFor('the context menu', async () => exists('.context-menu'));
  await look('context-menu');
  await browser.keys('Escape');
  await waitFor('the menu closes', async () => !(await exists('.context-menu')));

  await $('.action-bar button.secondary').click();
  await waitFor('the cleanup dialog has its dry run', async () => exists('[data-testid="dialog-allowed"]'));
  await look('cleanup-dialog');
  await $('.dialog-actions button.secondary').click();
  await waitFor('the dialog closes', async () => !(await exists('.dialog')));

  await $('.crumbs .icon-btn').click();
  await waitFor('back at the home', async () => exists(row(at('Documents'))));
  await $('.heading-actions .segmented button:last-child').click();
  await waitFor('the size map', async () => (await browser.$$('.treemap .tile').length) > 0);
  await mapKeepsItsShape('the explorer');
  await look('size-map');
  await $('.heading-actions .segmented button:first-child').click();
}

async function largeFiles() {
  await tabById('large');
  const custom = $('.large-screen input[placeholder="≥ 10"]');
  await custom.waitForExist({ timeout: 10000 });
  if ((await custom.getValue()) !== '10') {
    await custom.click();
    await custom.setValue('10');
    await browser.keys('Enter');
  }
  await waitFor('the large files are listed', async () => (await browser.$$('.large-screen [data-path]').length) >= 3);
  await $('.large-screen select').selectByAttribute('value', 'category');
  await waitFor('and grouped', async () => (await browser.$$('section[data-group]').length) > 1);
  await look('large-files');
}

async function drawer() {
  await $('[data-testid="selection-button"]').click();
  await waitFor('the drawer lists the selection', async () => exists('[data-testid="selection-panel"]'));
  await $('[data-testid="cleanup-panel"] > .button-row button.primary').click();
  await waitFor('the dry run answers', async () => exists('[data-testid="dry-run"]'), 30000);
  await look('drawer');
  await $('.drawer-close').click();
  await waitFor('the drawer closes', async () => !(await exists('.drawer')));
}

async function global() {
  await go('global');
  const block = '[data-category="user_caches"]';
  await $('[data-mode="quick"]').waitForExist({ timeout: 10000 });
  // The mode chosen last stays with the results: the views start from quick.
  await $('[data-mode="quick"]').click();
  if (!(await exists(`${block} .category-stats`))) {
    await $('[data-mode="quick"]').click();
    await $('.global-screen .button-row button.primary').click();
    await waitFor('the quick search ends', async () => exists(`${block} .category-stats`), 30000);
  }
  await $(`${block} .category-title`).click();
  await waitFor('the category shows its candidates', async () => exists(`${block} .candidates .file-row`));
  await look('global-cleanup');
  await $('.ticked-cleanup [data-testid="cleanup-panel"] > .button-row button.primary').click();
  await waitFor('the dry run of the ticked items', async () => exists('.global-screen [data-testid="dry-run"]'), 30000);
  await $('.global-screen [data-testid="dry-run"]').scrollIntoView();
  await look('global-dry-run');
  await $('.global-screen [data-testid="dry-run"] .button-row button.primary').click();
  await waitFor('the confirmation of the dry run', async () => exists('.dialog'));
  await look('cleanup-confirm');
  await $('.dialog-actions button.secondary').click();
  await waitFor('the confirmation closes', async () => !(await exists('.dialog')));
  await $('[data-mode="custom"]').click();
  await waitFor('the custom mode shows the saved rule', async () => exists('[data-rule="0"]'));
  await look('custom-rules');
}

async function duplicates() {
  await go('duplicates');
  await $('.duplicates-screen .toolbar').waitForExist({ timeout: 10000 });
  if (!(await exists('[data-testid="duplicate-figures"]'))) {
    await $('.duplicates-screen .toolbar button.primary').click();
    await waitFor('the duplicates are found', async () => exists('[data-testid="duplicate-figures"]'), 60000);
  }
  await waitFor('the pair of copies', async () => (await browser.$$('.dup-files .file-row').length) === 2);
  await look('duplicates');
  await $('.duplicates-screen button.danger-btn').click();
  await waitFor('the dialog names the copy and the one that stays', async () => exists('[data-testid="dialog-items"] .result-notes'));
  await look('duplicate-dialog');
  await $('.dialog-actions button.secondary').click();
  await waitFor('the dialog closes', async () => !(await exists('.dialog')));
}

async function search() {
  await go('search');
  await $('[data-testid="search-filters"]').waitForExist({ timeout: 10000 });
  await $('select[data-field="location"]').selectByAttribute('value', 'home');
  await typeInto('[data-field="nameContains"]', 'o');
  await $('[data-testid="search-filters"] .button-row button.primary').click();
  const hit = `.search-hits .file-row[data-path=${q(at(`Documents/${LONG}`))}]`;
  await waitFor('the search finds the long name among others', async () => (await browser.$$('.search-hits .file-row').length) > 3 && exists(hit));
  await $(`${hit} input[type="checkbox"]`).click();
  await waitFor('the ticked hit has its bar', async () => exists('[data-testid="search-ticked"]'));
  // Hits in size order keep their size, a narrow window leaving out the date.
  const cells = await browser.execute(
    (sel) => ({
      narrow: window.innerWidth <= 1100,
      size: getComputedStyle(document.querySelector(`${sel} .search-size`)).display !== 'none',
      date: getComputedStyle(document.querySelector(sel).children[2]).display !== 'none',
    }),
    hit,
  );
  equal([cells.size, cells.date], [true, !cells.narrow], `the hits sorted by size show their size, and their date unless the window is narrow (${combo})`);
  await look('search');
}

// The selection of the explorer copied with verification to ~/Backups.
async function archive(language) {
  await go('free');
  await tabById('archive');
  await $('.archive-screen').waitForExist({ timeout: 10000 });
  if (!(await exists('.archive-item'))) {
    const buttons = '[data-panel="items"] .panel-head button';
    await waitFor('the selection can be taken', async () => (await browser.$$(buttons).length) === 3);
    await $(buttons).click();
    await waitFor('the selection is to be archived', async () => (await browser.$$('.archive-item').length) === 3);
  }
  const backups = `.dest-card[data-destination=${q(at('Backups'))}]`;
  if (!(await exists(backups))) {
    await $('[data-panel="destination"] .panel-head button.secondary').click();
    await chooseInDialog(language === 'fr' ? 'Dossier de destination' : 'Destination folder', at('Backups'), () => exists(backups), {
      name: 'the destination chooser',
    });
  }
  if ((await $(backups).getAttribute('aria-pressed')) !== 'true') await $(backups).click();
  await look('archive');
  if (!(await exists('[data-report="copy"]'))) {
    await $('[data-action="archive"]').click();
    await waitFor('the copy is made and verified', async () => exists('[data-report="copy"]'), 60000);
  }
  await waitFor('its originals can be freed', async () => exists('[data-panel="free"]'));
  await intoView('[data-report="copy"]');
  await look('archive-report');
}

async function cloud() {
  await go('free');
  await tabById('cloud');
  await waitFor('the cloud tab says what it can do here', async () => exists('.cloud-screen .warning'));
  await look('cloud');
}

async function disks() {
  await go('disks');
  await waitFor('the volumes are listed', async () => exists('.volume-row[data-volume="/"]'));
  await waitFor(
    'what the system takes up is measured',
    async () => (await browser.$$('[data-testid="system-space"] .system-row').length) > 0 && !(await exists('[data-testid="system-space"] .progress')),
    60000,
  );
  await look('disks');
}

// The developer tools' tabs keep one row and scroll sideways when the window
// is narrow: a tab is brought into view before it is clicked, and the row
// never takes a second line.
async function tabInView(id) {
  const rows = await browser.execute((tab) => {
    const el = document.querySelector(`.devtools-screen .tabs button[data-tab="${tab}"]`);
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    return new Set([...el.parentElement.children].map((b) => Math.round(b.getBoundingClientRect().top))).size;
  }, id);
  check(rows === 1, `the developer tools' tabs are on one row (${combo}: ${rows})`);
}

async function devtools() {
  const shown = await exists('.nav-button[data-screen="devtools"]');
  check(shown, 'the developer tools are offered');
  if (!shown) return;
  await go('devtools');
  await waitFor('the git projects are listed', async () => exists('[data-testid="git-list"]'), 60000);
  await $('[data-testid="git-list"] .segmented button:first-child').click();
  const [synced, local] = PROJECTS.map((p) => `.git-list tr[data-project=${q(p)}]`);
  await waitFor('every project is inspected', async () => (await browser.$$('.git-list tr[data-project]').length) === PROJECTS.length);
  await waitFor('the scan of the projects ends', async () => !(await exists('.git-tab .progress')));
  const tick = $(`${synced} td.tick input`);
  if (!(await tick.isSelected())) await tick.click();
  if (!(await exists('.git-list .details-row'))) await $(`${local} .row-actions button`).click();
  await waitFor('the details and the cleanup of the ticked project', async () =>
    (await exists('.git-list .details-row')) && exists('[data-testid="git-cleanup"]'),
  );
  await look('git-projects');
  await $('[data-testid="git-cleanup"] [data-testid="cleanup-panel"] > .button-row button.primary').click();
  await waitFor('the dry run of the ticked project', async () => exists('[data-testid="git-cleanup"] [data-testid="dry-run"]'), 30000);
  await intoView('[data-testid="git-cleanup"]');
  await look('git-dry-run');

  await tabInView('packages');
  await $('.devtools-screen .tabs button[data-tab="packages"]').click();
  await waitFor('the package caches are read', async () => exists('[data-testid="package-caches"] .folder-row[data-tool="npm"]'), 30000);
  await look('package-caches');

  // The overview's tabs, once its measure is over.
  await waitFor('the overview measure ends', async () => (await $('.heading-actions button').getText()) === (combo.endsWith('fr') ? 'Actualiser' : 'Refresh'), 60000);
  for (const [tabId, what] of [
    ['folders', '[data-testid="known-folders"] .folder-row'],
    ['cargo', '[data-testid="rebuildable-folders"] .folder-row'],
    ['docker', '[data-testid="docker-images"] .table-row'],
    ['cursor', '[data-testid="cursor-databases"] .folder-row'],
  ]) {
    await tabInView(tabId);
    await $(`.devtools-screen .tabs button[data-tab="${tabId}"]`).click();
    await waitFor(`the ${tabId} tab shows its rows`, async () => exists(what), 30000);
    if (tabId === 'docker') await $('[data-testid="docker-images"] .panel-head input[type="checkbox"]').click();
    await look(`devtools-${tabId}`);
  }

  await tabInView('ide');
  await $('.devtools-screen .tabs button[data-tab="ide"]').click();
  await waitFor('the editor data is listed', async () => (await browser.$$('.ide-product').length) === 2, 30000);
  // Each product unfolded in turn: one is open at a time.
  for (const product of ['IntelliJIdea', 'VS Code']) {
    const one = `.ide-product[data-product=${q(product)}]`;
    if ((await $(`${one} .ide-toggle`).getAttribute('aria-expanded')) !== 'true') await $(`${one} .ide-toggle`).click();
    await waitFor(`the data of ${product}`, async () => exists(`${one} .ide-item`));
    await look(`editor-data-${product.replace(' ', '-').toLowerCase()}`);
  }
}

async function startupPrograms() {
  await go('startup');
  await waitFor('the startup programs are read', async () => /\d/.test(await $('[data-testid="startup-heading"]').getText()));
  await look('startup');
}

async function applications() {
  if (!(await exists('.nav-button[data-screen="apps"]'))) return;
  await go('apps');
  await waitFor('the applications are listed', async () => !(await exists('[data-testid="apps-list"] > .empty:not(.column)')), 60000);
  if (await exists('.app-row')) {
    await $('.app-row').click();
    await waitFor('its data is looked for', async () => exists('[data-testid="leftovers"][data-loading="false"]'));
  }
  await look('applications');
}

async function history() {
  await go('history');
  await tabById('journal');
  await waitFor('the journal lists the scan', async () => (await browser.$$('.history-row').length) > 0);
  await look('journal');
  await tabById('restore');
  await waitFor('the restore screen has its figures', async () => exists('.restore-figures'));
  await look('restore');
}

// The settings, with the rows of the display section as the catalogue draws
// them: a divider between two rows and none above the first, 16 px above
// and below each, the explanation at most 46 em wide, the label's icon in
// the accent colour; the section list's entries keep their 16 px icons.
async function settings() {
  await go('settings');
  await waitFor('the settings sections', async () => exists('#support'));
  const title = combo.endsWith('fr') ? 'Affichage et langue' : 'Display and language';
  const drawn = await browser.execute((t) => {
    const section = [...document.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent.trim() === t);
    const entry = [...document.querySelectorAll('.settings-nav button')].find((b) => b.textContent.trim() === t);
    const icon = entry?.querySelector('svg')?.getBoundingClientRect();
    return {
      entry: icon ? [Math.round(icon.width), Math.round(icon.height)] : null,
      rows: [...(section?.querySelectorAll('.setting-row') ?? [])].map((r) => {
        const s = getComputedStyle(r);
        const p = getComputedStyle(r.querySelector('p'));
        return [
          s.borderTopWidth,
          s.paddingTop,
          s.paddingBottom,
          getComputedStyle(r.querySelector('strong svg')).color,
          Number.parseFloat(p.maxWidth) / Number.parseFloat(p.fontSize),
        ];
      }),
    };
  }, title);
  equal(drawn.entry, [16, 16], `the “${title}” entry keeps its 16 px icon (${combo})`);
  equal(
    drawn.rows,
    ['0px', '1px', '1px'].map((line) => [line, '16px', '16px', 'rgb(34, 176, 142)', 46]),
    `the rows of “${title}”: a divider between two, 16 px above and below, the accent icon, the explanation at most 46 em (${combo})`,
  );
  await look('settings');
}

// By keyboard: a control reached by Tab and a focused field show the accent
// ring; the section tabs and the mode cards are each one Tab stop whose arrows
// move the focus and the choice.
async function keyboard() {
  const ring = () =>
    browser.execute(() => {
      const s = getComputedStyle(document.activeElement);
      return `${document.activeElement.tagName.toLowerCase()} ${s.outlineStyle} ${s.outlineColor}`;
    });
  const focused = (sel) => browser.execute((s) => document.activeElement?.matches(s) ?? false, sel);
  const stops = (sel) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.tabIndex), sel);
  await go('overview');
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys('Tab');
  check(/^a solid rgb\(31, 157, 132\)$/.test(await ring()), `the skip link, the first stop, has the accent ring (${await ring()})`);
  await browser.keys('Tab');
  check(/^button solid rgb\(31, 157, 132\)$/.test(await ring()), `a button reached by Tab has the accent ring (${await ring()})`);

  await go('analysis');
  await tabById('scan');
  check(JSON.stringify(await stops('.section-tabs [role=tab]')) === '[0,-1,-1]', 'the section tabs are one Tab stop');
  await browser.execute(() => document.querySelector('.section-tabs [aria-selected="true"]').focus());
  await browser.keys('ArrowRight');
  await waitFor('ArrowRight shows the explorer, the focus on its tab', () => focused('.section-tabs [data-tab="explorer"][aria-selected="true"]'));
  await browser.keys('End');
  await waitFor('End shows the large files, the focus on its tab', () => focused('.section-tabs [data-tab="large"][aria-selected="true"]'));
  await browser.keys('Home');
  await waitFor('Home comes back to the scan', () => focused('.section-tabs [data-tab="scan"][aria-selected="true"]'));

  await go('global');
  await $('[data-mode="quick"]').click();
  check(JSON.stringify(await stops('.mode-grid [role=radio]')) === '[0,-1,-1]', 'the mode cards are one Tab stop');
  await browser.keys('ArrowRight');
  await waitFor('ArrowRight chooses the deep mode and moves the focus to it', () => focused('[data-mode="deep"][aria-checked="true"]'));
  await browser.keys('ArrowLeft');
  await waitFor('ArrowLeft comes back to the quick mode', () => focused('[data-mode="quick"][aria-checked="true"]'));

  // The page orders names in ASCII by its own table of the collator's order:
  // the engine's collator agrees (symbols, then numbers, then letters).
  const symbols = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$';
  const order = await browser.execute((list) => {
    const c = new Intl.Collator('fr-FR', { numeric: true, sensitivity: 'base' });
    return [...list].sort(c.compare);
  }, ['B', '10', ...symbols].reverse().concat(['a', '9']));
  check(JSON.stringify(order) === JSON.stringify([...symbols, '9', '10', 'a', 'B']),
    `the engine's collator orders symbols, numbers and letters as the page does (${order.join('')})`);

  await go('search');
  await $('[data-field="nameContains"]').click();
  check(/^input solid rgb\(31, 157, 132\)$/.test(await ring()), `a focused field has the accent ring (${await ring()})`);
}

async function every(language) {
  await dashboard();
  await scan();
  await explorer();
  await largeFiles();
  await drawer();
  await global();
  await duplicates();
  await search();
  await archive(language);
  await cloud();
  await disks();
  await devtools();
  await startupPrograms();
  await applications();
  await history();
  await settings();
}

async function sized(width, height) {
  await browser.setWindowSize(width, height);
  await waitFor(`the window is ${width} × ${height}`, async () =>
    browser.execute((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
  );
}

await main('layout', async () => {
  if (!appBin) {
    check(false, 'this scenario needs the real program: set VONTREL_BIN');
    return;
  }
  buildFixture();
  writeSettings({
    language: 'fr',
    profile: 'dev',
    globalCleanup: {
      categories: ['user_caches'],
      logAgeDays: 30,
      downloadAgeDays: 90,
      archiveMinMib: 100,
      nodeModulesAgeDays: 180,
      customRules: [{ folder: at('Downloads'), extensions: ['iso', 'zip'], minAgeDays: 0, minSizeMib: 0 }],
    },
  });
  browser = use(await session([automationSwitch]), { wait: 15000 });
  try {
    await browser.url(START);
    await shellUp(browser);
    await go('analysis');
    await $(`.location[data-path=${q(home)}]`).waitForEnabled({ timeout: 10000 });
    await $(`.location[data-path=${q(home)}]`).click();
    await waitFor('the home is scanned', async () => exists('[data-testid="scan-result"]'), 30000);
    for (const language of ['fr', 'en']) {
      if (language === 'en') {
        await browser.execute(() => {
          window.__VONTREL_IPC__.invoke('set_language', { choice: 'en' }).then(() => location.reload());
          window.__before_reload = true;
        });
        await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), 30000);
        await shellUp(browser);
      }
      for (const [w, h] of [
        [1280, 800],
        [980, 650],
      ]) {
        combo = `${w}x${h}-${language}`;
        await sized(w, h);
        if (language === 'fr' && w === 1280) await keyboard();
        await every(language);
      }
      // A wide window: the section list's entries take the label's length.
      combo = `1400x900-${language}`;
      await sized(1400, 900);
      await settings();
    }
  } finally {
    console.log(`accessibility: ${axeTime.runs} passes in ${(axeTime.ms / 1000).toFixed(1)} s`);
    await browser.deleteSession().catch(() => {});
  }
});
