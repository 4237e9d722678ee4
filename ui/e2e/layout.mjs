// End-to-end layout check of every built screen in the real program: the
// dashboard's trash panel, the scan result, the explorer (a folder with its
// properties, a folder of files with ticked rows, the context menu, the
// cleanup dialog, the size map), the large files grouped, the selection
// drawer with its dry run, the global cleanup's results, their dry run and
// its custom mode, the startup programs and the applications.
// Each is looked at in French and English, in the light and the dark theme,
// in a window of 1320 × 850 (the default) and of 980 × 650 (the smallest),
// and fails on a text that is cut or spills out of its box, two controls that
// cross, a label that touches its control (see pageLayoutFaults in lib.mjs).
// One screenshot of each goes to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/layout.mjs OUT_DIR   (see lib.mjs)
import { mkdirSync, writeFileSync } from 'node:fs';

process.env.VONTREL_E2E_BARE_HOME = '1';
const {
  $, appBin, at, automationSwitch, check, checkLayout, exists, go, home, main, q, screenshot, session, setTheme, shellUp, START,
  tabById, until, use, waitFor, writeSettings,
} = await import('./lib.mjs');

const MiB = 1048576;
const LONG = 'Compte rendu de l’assemblée générale annuelle de l’association des riverains — version définitive.pdf';
const MANY = 1500;

function buildFixture() {
  const folder = (rel) => mkdirSync(at(rel), { recursive: true });
  const file = (rel, size) => writeFileSync(at(rel), Buffer.alloc(size, 0x5a));
  folder('Documents/photos');
  file(`Documents/${LONG}`, 300_000);
  file('Documents/notes.txt', 2_000);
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
  }
  await setTheme('light');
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
  await $(row(at(`Documents/${LONG}`))).click();
  await waitFor('the properties of a file', async () => (await $('[data-testid="properties"] h2').getText()) === LONG);
  await waitFor('the action bar', async () => exists('.action-bar'));
  await look('explorer-files');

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
  if (!(await exists(`${block} .category-figures`))) {
    await $('[data-mode="quick"]').click();
    await $('.global-screen .button-row button.primary').click();
    await waitFor('the quick search ends', async () => exists(`${block} .category-figures`), 30000);
  }
  await $(`${block} .category-title`).click();
  await waitFor('the category shows its candidates', async () => exists(`${block} .candidate`));
  await look('global-cleanup');
  await $('.ticked-cleanup [data-testid="cleanup-panel"] > .button-row button.primary').click();
  await waitFor('the dry run of the ticked items', async () => exists('.global-screen [data-testid="dry-run"]'), 30000);
  await $('.global-screen [data-testid="dry-run"]').scrollIntoView();
  await look('global-dry-run');
  await $('[data-mode="custom"]').click();
  await waitFor('the custom mode shows the saved rule', async () => exists('[data-rule="0"]'));
  await look('custom-rules');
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
  await waitFor('the journal lists the scan', async () => (await browser.$$('.journal-row').length) > 0);
  await look('journal');
  await tabById('restore');
  await waitFor('the restore screen has its figures', async () => exists('.restore-figures'));
  await look('restore');
}

async function settings() {
  await go('settings');
  await waitFor('the settings sections', async () => exists('#support'));
  await look('settings');
}

async function every() {
  await dashboard();
  await scan();
  await explorer();
  await largeFiles();
  await drawer();
  await global();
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
        await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), 10000);
        await shellUp(browser);
      }
      for (const [w, h] of [
        [1320, 850],
        [980, 650],
      ]) {
        combo = `${w}x${h}-${language}`;
        await sized(w, h);
        await every();
      }
    }
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});
