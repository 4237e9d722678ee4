// End-to-end road of the settings, journal and restore screens in the real
// program, over a home of a few files and a fixture journal:
//   the theme and the language change the page at once (a reload, which
//   comes back to the settings, the focus on the choice) and are still there
//   after a restart of the program; a folder added to the exclusions in the
//   settings comes back protected in the explorer; the journal lists the
//   fixture's records and the history exported as CSV reads back; the
//   restore screen puts a trashed file back where it was; the diagnostic
//   report is shown with the home masked; "Report a problem" puts it on the
//   clipboard and opens the contact form, as the sidebar's feedback link
//   does (the window's notice says why when no browser can be started); the
//   updates of a build without an update feed read as off. Screenshots of
//   the three screens in both themes go to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/settings.mjs OUT_DIR   (see lib.mjs)
//
// The folder chooser and the save dialog are the native GTK dialogs: xdotool
// types the path into them, as a person would.
process.env.VONTREL_E2E_BARE_HOME = '1';
const { execFileSync } = await import('node:child_process');
const { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } = await import('node:fs');
const { tmpdir } = await import('node:os');
const { join } = await import('node:path');
// The desktop's opener, first on the program's PATH (set before the driver
// starts it): it writes down the address it was asked to open.
const opener = mkdtempSync(join(tmpdir(), 'vontrel-e2e-opener-'));
const opened = join(opener, 'opened');
writeFileSync(join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(join(opener, 'xdg-open'), 0o755);
process.env.PATH = `${opener}:${process.env.PATH}`;
const {
  $, appBin, at, bothThemes, byText, check, chooseInDialog, dataDir, equal, exists, go, home, main, q, readSettings, running,
  shellUp, start, tabById, text, until, waitFor, writeSettings,
} = await import('./lib.mjs');

const WAIT = 15000;

// ---- Fixtures ----

const files = {
  [at('Work/keep/photo.jpg')]: 30000,
  [at('Work/old.log')]: 9000,
  [at('Documents/report.txt')]: 5000,
};
for (const [path, size] of Object.entries(files)) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, Buffer.alloc(size, 120));
}
// report.txt goes to the trash as one of our cleanups would put it there,
// and the journal says so.
const trashed = at('Documents/report.txt');
execFileSync('gio', ['trash', trashed]);
const stored = join(process.env.XDG_DATA_HOME, 'Trash', 'files', 'report.txt');
const now = Math.floor(Date.now() / 1000);
const journal = [
  { id: (now - 300) * 1000, dateUnix: now - 300, kind: 'scan', root: home, files: 3, dirs: 4, allocated: 65536, denied: 0, durationMs: 12 },
  {
    id: (now - 200) * 1000,
    dateUnix: now - 200,
    kind: 'trash',
    done: 1,
    skipped: 1,
    failed: 0,
    cancelled: false,
    estimatedBytes: 8192,
    freedBytes: 8192,
    items: [
      { path: trashed, outcome: 'done', message: null, allocated: 8192, trashedTo: stored },
      { path: at('Work/old.log'), outcome: 'skipped', message: 'Changed since it was listed.', allocated: 12288 },
    ],
  },
  { id: (now - 100) * 1000, dateUnix: now - 100, kind: 'emptyTrash', items: 12, freedBytes: 1048576 },
];
writeFileSync(join(dataDir, 'history.jsonl'), `${journal.map((r) => JSON.stringify(r)).join('\n')}\n`);
writeSettings({ language: 'en' });

// ---- Page helpers ----

let browser;
const radio = (group, label) => $(`[role="radiogroup"][aria-label=${q(group)}]`).$(`button=${label}`);
const pageTheme = () => browser.execute(() => document.documentElement.getAttribute('data-theme'));
// Whether the option `label` of the group `group` is chosen and has the focus.
const chosenHasFocus = (group, label) =>
  browser.execute(
    (g, l) => {
      const el = document.activeElement;
      return el?.getAttribute('aria-checked') === 'true' && el.textContent.trim() === l && el.closest('[role="radiogroup"]')?.getAttribute('aria-label') === g;
    },
    group,
    label,
  );
const pageLang = () => browser.execute(() => document.documentElement.getAttribute('lang'));

async function restart() {
  await browser.deleteSession().catch(() => {});
  check(await until(async () => !running(), 15000), 'the program has left');
  browser = await start({ wait: WAIT });
}
// A click that reloads the page: waits for the new page's shell.
async function reloading(click) {
  await browser.execute(() => {
    window.__before_reload = true;
  });
  await click();
  await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), WAIT);
  await shellUp(browser);
}

// The native dialog titled `title`: the path typed into its location field
// after `keys`.
const typeInDialog = (title, path, done, keys) =>
  chooseInDialog(title, path, done, { keys, name: 'the dialog', took: `the dialog "${title}" took ${path}` });

// ---- The scenario ----

async function themeAndLanguage() {
  await go('settings');
  await waitFor('the settings screen', async () => (await text('h1')) === 'Settings');
  // The AI section loads its own: the sections below it move once it is there.
  await waitFor('the AI section is shown', () => exists('#ai > *'));
  await radio('Theme', 'Dark').click();
  await waitFor('the dark theme applies at once', async () => (await pageTheme()) === 'dark', 3000);
  await restart();
  equal(await pageTheme(), 'dark', 'the dark theme survives a restart');
  await go('settings');
  await waitFor('the settings screen again', async () => (await text('h1')) === 'Settings');
  await waitFor('the AI section is shown again', () => exists('#ai > *'));
  await radio('Theme', 'Light').click();
  await waitFor('the light theme applies at once', async () => (await pageTheme()) === 'light', 3000);

  await reloading(() => radio('Language', 'Français').click());
  equal(await pageLang(), 'fr', 'the page is French at once');
  equal(await text('h1'), 'Paramètres', 'the reloaded page shows the settings');
  await waitFor('the focus is back on the choice that made the change', () => chosenHasFocus('Langue', 'Français'));
  // The sections above it load and push it down: the choice stays in view
  // with its whole row, its explanation with it, not at the window's edge.
  await waitFor('the AI section is shown after the reload', () => exists('#ai > *'));
  await waitFor('the language’s row, explanation and choice, is in view', () =>
    browser.execute(() => {
      const row = document.activeElement?.closest('.setting-row');
      const r = row?.getBoundingClientRect();
      return r !== undefined && r.top >= 0 && r.bottom <= window.innerHeight && row.textContent.includes('Vontrel se recharge');
    }),
  10000);
  equal(readSettings().language, 'fr', 'the choice is stored');
  await restart();
  equal(await pageLang(), 'fr', 'French survives a restart');
  await go('settings');
  await waitFor('the French settings screen', async () => (await text('h1')) === 'Paramètres');
  check(await radio('Langue', 'Français').getAttribute('aria-checked') === 'true', 'Français is the selected language');
  await reloading(() => radio('Langue', 'English').click());
  equal(await pageLang(), 'en', 'back to English');
}

async function exclusion() {
  const kept = at('Work/keep');
  await go('settings');
  await byText('button', 'Add a folder…').click();
  await typeInDialog('Folder to exclude from cleanups', kept, () => exists(`.folder-row[data-path=${q(kept)}]`), ['alt+Home', 'ctrl+l', 'ctrl+a']);
  equal(readSettings().exclusions, [kept], 'the exclusion is stored');

  await go('analysis');
  await tabById('scan');
  const homeButton = $(`.location[data-path=${q(home)}]`);
  await waitFor('the home is offered for a scan', () => homeButton.isEnabled());
  await homeButton.click();
  await waitFor('the home is scanned', () => exists('[data-testid="scan-result"]'), 30000);
  await tabById('explorer');
  const row = (p) => `.file-row[data-path=${q(p)}]`;
  await waitFor('the explorer lists the home', () => exists(row(at('Work'))));
  await $(row(at('Work'))).doubleClick();
  await waitFor('the explorer opens Work', () => exists(row(kept)));
  await waitFor(
    'the excluded folder is protected and cannot be ticked',
    async () => (await $(`${row(kept)} .risk-badge`).getText()) === 'Protected' && !(await $(`${row(kept)} input[type="checkbox"]`).isEnabled()),
  );
  check(await $(`${row(at('Work/old.log'))} input[type="checkbox"]`).isEnabled(), 'its sibling can still be ticked');

  // "Select all" beside the protected folder: it ticks the file, shows
  // itself ticked, and a second click unticks what it ticked.
  const button = '[data-testid="selection-button"]';
  const all = $('input[type="checkbox"][aria-label="Select all"]');
  await all.click();
  await waitFor('Select all ticks the file alone', async () => ((await text(button)) ?? '').startsWith('Selection · 1 · '));
  check(await all.isSelected(), 'Select all shows itself ticked');
  await all.click();
  await waitFor('a second click of Select all unticks the file', async () => (await text(button)) === 'Selection · 0');
  check(!(await all.isSelected()), 'Select all shows itself unticked');

  // The ticks survive a change of language, as the screen does.
  await $(`${row(at('Work/old.log'))} input[type="checkbox"]`).click();
  await waitFor('the ticked file is in the selection', async () => ((await text(button)) ?? '').startsWith('Selection · 1 · '));
  const ticked = await text(button);
  await go('settings');
  await reloading(() => radio('Language', 'Français').click());
  await waitFor('the selection is kept in French', async () => ((await text(button)) ?? '').startsWith('Sélection · 1 · '));
  await reloading(() => radio('Langue', 'English').click());
  await waitFor('and back in English', async () => (await text(button)) === ticked);
}

async function journalAndExport() {
  await go('history');
  await tabById('journal');
  await waitFor('the journal lists the fixture', async () => (await browser.$$('.history-row')).length === 4);
  const kinds = await browser.execute(() => [...document.querySelectorAll('.journal-entry')].map((e) => e.dataset.kind));
  // The scan of this scenario comes first, newest first.
  equal(kinds, ['scan', 'emptyTrash', 'trash', 'scan'], 'newest first, the scan of this run on top');
  const trashRow = $('.journal-entry[data-kind="trash"] .history-row');
  equal(await trashRow.$('.journal-summary').getText(), '1 done · 1 skipped · 0 failed', 'the cleanup’s counts');
  equal(await $('.journal-entry[data-kind="emptyTrash"] .journal-summary').getText(), '12 items', 'the emptied trash’s count');
  await trashRow.click();
  await waitFor('the cleanup expands into its items', async () => (await browser.$$('.journal-items li')).length === 2);
  await bothThemes('journal', { layout: true });

  await go('settings');
  const csv = at('history-export.csv');
  await byText('button', 'Export as CSV…').click();
  await typeInDialog('Export the history', csv, async () => existsSync(csv), ['ctrl+a']);
  await waitFor('the export says what it wrote', async () => (await text('[data-testid="export-line"]')) === '4 operations exported to ~/history-export.csv.');
  const lines = existsSync(csv) ? readFileSync(csv, 'utf8').trim().split('\n') : [];
  equal(lines[0], 'date,type,location,files,done,skipped,failed,space_scanned,space_processed,space_freed', 'the CSV header');
  equal(lines.length, 5, 'one CSV row per journal record');
  equal(
    lines.slice(1).map((l) => l.split(',')[1]),
    ['scan', 'trash', 'emptyTrash', 'scan'],
    'the CSV rows run oldest first',
  );
  check(lines[2]?.endsWith(',1,1,0,,8192,8192'), `the cleanup's row holds its counts and sizes (${lines[2]})`);
}

async function restore() {
  await go('history');
  await tabById('restore');
  const row = `.restore-list tr[data-path=${q(trashed)}]`;
  await waitFor('the trashed file is listed in the trash', async () => (await $(`${row} .risk-badge`).getText()) === 'In the Trash');
  await bothThemes('restore', { layout: true });
  await $(row).$('button=Restore').click();
  await waitFor('the restore reports where the file is', async () => (await text('.success-line')) === 'report.txt is back in ~/Documents/.');
  check(existsSync(trashed) && readFileSync(trashed).length === 5000, 'the file is back with its content');
  check(!existsSync(stored), 'the trash no longer holds it');
  await waitFor('nothing is left to restore', () => exists('.content .empty'));
}

async function report() {
  await go('settings');
  await byText('button', 'Show the report').click();
  await waitFor('the report is shown', async () => (await text('[data-testid="support-report"]')).startsWith('# Vontrel diagnostic report'));
  const shown = await text('[data-testid="support-report"]');
  for (const heading of ['## System', '## Permissions', '## Settings', '## Last scan', '## Recent history'])
    check(shown.includes(heading), `the report has "${heading}"`);
  check(!shown.includes(home), 'the home folder is masked');
  check(shown.includes('~'), 'the home is written ~');
  await $('[data-testid="support-report"]').scrollIntoView();
  await bothThemes('settings-report', { layout: true });
  await $('.settings-nav').$('button=Updates').click();
  await bothThemes('settings', { layout: true });
}

// "Report a problem" copies the report within the click, then opens the
// contact form; the updates of this build, which has no update feed, are
// shown as off.
async function problem() {
  await go('settings');
  await byText('button', 'Report a problem').click();
  await waitFor('the form is opened with the report to paste', async () =>
    /^Form opened in your browser: paste the report/.test(await text('[data-testid="support-info"]') ?? ''),
  );
  const sent = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
  check(/contact\.html\?version=0\.9\.0&systeme=linux&sujet=probleme\n$/.test(sent), `the contact form is opened (${sent.trim()})`);
  const board = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10000 });
  check(board.startsWith('# Vontrel diagnostic report'), 'the report is on the clipboard');
  check(!(await exists('#support .alert')), 'no error is shown');

  // The sidebar's feedback link opens the contact page about the beta; with
  // no opener to start, the window's notice says why, as open_site words it,
  // in view in the smallest window, and goes as the other notices go.
  await byText('button', 'Give feedback on the beta').click();
  await waitFor('the contact page about the beta is opened', async () =>
    (existsSync(opened) ? readFileSync(opened, 'utf8') : '').endsWith('contact.html?version=0.9.0&systeme=linux&sujet=beta\n'),
  );
  check(!(await exists('[data-testid="desktop-notice"]')), 'the link shows no notice when it opens');
  const size = await browser.getWindowSize();
  await browser.setWindowSize(980, 650);
  await waitFor('the window is 980 × 650', () => browser.execute(() => window.innerWidth === 980 && window.innerHeight === 650));
  renameSync(join(opener, 'xdg-open'), join(opener, 'xdg-open.away'));
  try {
    await byText('button', 'Give feedback on the beta').click();
    await waitFor('the notice says why the page cannot be opened', async () =>
      /^No web browser could be opened: the xdg-open program was not found\. Open this address yourself: .*contact\.html\?version=0\.9\.0&systeme=linux&sujet=beta$/.test(
        (await text('[data-testid="desktop-notice"]')) ?? '',
      ),
    );
    const seen = await browser.execute(() => {
      const r = document.querySelector('[data-testid="desktop-notice"]').getBoundingClientRect();
      return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
    });
    check(seen, 'the notice lies inside the window');
    check(!(await browser.execute(() => document.querySelector('.sidebar').textContent.includes('xdg-open'))), 'the sidebar holds no error');
    await go('overview');
    await waitFor('the notice goes on its own, on any screen', async () => !(await exists('[data-testid="desktop-notice"]')), 20000);
  } finally {
    renameSync(join(opener, 'xdg-open.away'), join(opener, 'xdg-open'));
    await browser.setWindowSize(size.width, size.height);
  }
  await go('settings');
  check(!(await exists('.update-button.err')), 'the version box is not amber');
  check(!(await exists('#updates [role="switch"]')), 'no automatic check is offered');
  await $('.settings-nav').$('button=Updates').click();
  await bothThemes('settings-updates-off', { layout: true });
}

await main('settings', async () => {
  if (!appBin) {
    check(false, 'this scenario needs the real program: set VONTREL_BIN');
    return;
  }
  browser = await start({ wait: WAIT });
  try {
    await themeAndLanguage();
    await exclusion();
    await journalAndExport();
    await restore();
    await report();
    await problem();
  } finally {
    await browser.deleteSession().catch(() => {});
    rmSync(opener, { recursive: true, force: true });
  }
});
