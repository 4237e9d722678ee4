// End-to-end check of the duplicates and search screens in the real program,
// over a home that holds only a fixture of known copies:
//   the duplicates screen finds the fixture's groups (not its decoy, its hard
//   link or its copies under node_modules) with their sizes and the copy each
//   one keeps; moving the extra copies to the trash through the dry run and
//   the confirmation leaves one copy of each group, the kept one, unchanged;
//   the search screen finds a fixture file by its name and by its size, opens
//   it in the explorer, and a hit cleaned from it leaves the list.
// Screenshots of both screens in both themes go to OUT_DIR, each view passing
// the layout check of lib.mjs (also in a window of 980 × 650).
//
//   VONTREL_BIN=path/to/vontrel node e2e/finder.mjs OUT_DIR   (see lib.mjs)
import { createHash } from 'node:crypto';
import { existsSync, linkSync, lstatSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

// The home holds the fixture alone (lib.mjs reads this when it is loaded).
process.env.VONTREL_E2E_BARE_HOME = '1';
const {
  appBin, at, attrs, automationSwitch, bothThemes, byText, bytes, check, equal, main, q, session, setTheme, shellUp, START,
  texts, typeInto, until, use, waitFor, writeSettings,
} = await import('./lib.mjs');

const MiB = 1048576;

// ---- The fixture ----

// Content that no other file of the fixture has, unless the seed is the same.
function content(size, seed) {
  const out = Buffer.alloc(size);
  let block = Buffer.alloc(0);
  for (let i = 0, n = 0; i < size; i += block.length, n += 1) {
    block = createHash('sha256').update(`${seed}:${n}`).digest();
    block.copy(out, i, 0, Math.min(block.length, size - i));
  }
  return out;
}
const put = (rel, data, mtime) => {
  mkdirSync(dirname(at(rel)), { recursive: true });
  writeFileSync(at(rel), data);
  if (mtime) utimesSync(at(rel), mtime, mtime);
};

// Group "trip": three copies of 2 MiB; the one in Documents is kept (a copy
// in Downloads or with a copy marker on the Desktop costs more).
const trip = content(2 * MiB, 'trip');
const tripCopies = ['Documents/trip.jpg', 'Downloads/trip.jpg', 'Desktop/trip (1).jpg'];
// Group "song": two copies of 1.5 MiB; the older one is kept.
const song = content(1.5 * MiB, 'song');
const songCopies = ['Music/song.mp3', 'Music/old/song copy.mp3'];
function buildFixture() {
  for (const rel of tripCopies) put(rel, trip);
  put(songCopies[0], song, 1_600_000_000);
  put(songCopies[1], song, 1_700_000_000);
  // A decoy of the same size that differs in one byte, a hard link to a kept
  // copy, and copies where the finder never looks.
  const decoy = Buffer.from(song);
  decoy[decoy.length >> 1] ^= 0x5a;
  put('Music/other.mp3', decoy);
  linkSync(at(tripCopies[0]), at('Documents/trip-link.jpg'));
  put('project/node_modules/pkg/song.mp3', song);
  put('project/build/trip.jpg', trip);
  // What the search looks for.
  put('Documents/report-2024.pdf', content(40_000, 'report'));
  put('Documents/old-report.txt', content(3_000, 'old'));
  put('Videos/holiday.mp4', content(6 * MiB, 'holiday'));
  put('Videos/clip.mp4', content(3 * MiB, 'clip'));
}

const allocated = (rel) => lstatSync(at(rel)).blocks * 512;

// ---- Driving the page ----

let browser;
const press = async (tag, label, scope = '') => {
  const el = byText(tag, label, scope);
  await el.waitForExist({ timeout: 10000 });
  await el.click();
};
// The same view in the smallest window the program allows, both themes.
const small = async (name) => {
  const before = await browser.getWindowSize();
  await browser.setWindowSize(980, 650);
  check(await until(() => browser.execute(() => window.innerWidth === 980 && window.innerHeight === 650), 30000), 'the window is 980 × 650');
  await bothThemes(`${name}-980x650`, { layout: true });
  await browser.setWindowSize(before.width, before.height);
  await until(() => browser.execute(() => window.innerWidth > 980), 5000);
};
// The cleanup dialog: its dry run, the move to the trash, the report.
async function trashThroughDialog(count) {
  await waitFor(`the dry run allows ${count} item(s)`, async () =>
    ((await texts('[data-testid=dialog-allowed]'))[0] ?? '').startsWith(`${count} item`),
  );
  await press('button', 'Move to the Trash', '//*[contains(@class,"dialog")]');
  await waitFor('the cleanup ends with its report', async () =>
    ((await texts('[data-testid=dialog-summary]'))[0] ?? '').startsWith(`${count} done`),
  30000);
  await press('button', 'Close', '//*[contains(@class,"dialog")]');
}

async function duplicatesChecks() {
  await browser.$('.nav-button[data-screen="duplicates"]').click();
  await waitFor('the folder to search is the home', async () => (await texts('.folder-btn'))[0]?.trim() === '~');
  await press('button', 'Find duplicates');
  await waitFor('the search ends with its figures', async () => browser.$('[data-testid=duplicate-figures]').isExisting(), 60000);

  const groups = await attrs('.dup-group', 'data-hash');
  equal(groups.length, 2, 'the two groups of the fixture, no decoy, link or skipped folder');
  const lines = await texts('.dup-group .group-line');
  const tripWaste = allocated(tripCopies[1]) + allocated(tripCopies[2]);
  const songWaste = allocated(songCopies[1]);
  equal(
    lines,
    [`3 copies · 2 MiB each · ${bytes(tripWaste)} recoverable`, `2 copies · 1.5 MiB each · ${bytes(songWaste)} recoverable`],
    'each group with its size and its waste, the largest waste first',
  );
  // One of the two names of the kept file stands for it.
  const kept = await attrs('.dup-files .file-row.kept', 'data-path');
  check(
    [at(tripCopies[0]), at('Documents/trip-link.jpg')].includes(kept[0]) && kept[1] === at(songCopies[0]),
    `the copy kept in each group: the one in Documents, the older song (${JSON.stringify(kept)})`,
  );
  equal(
    await texts('.dup-files .file-row.kept .duplicate-status'),
    ['Kept (recommended)', 'Kept (recommended)'],
    'the kept copies are the recommended ones',
  );
  const rows = await attrs('.dup-files .file-row', 'data-path');
  equal(
    [...rows].sort(),
    [kept[0], ...tripCopies.slice(1).map(at), ...songCopies.map(at)].sort(),
    'every copy once and nothing else',
  );
  equal(
    (await texts('[data-metric="compared"] strong'))[0],
    '8',
    'files compared: the eight files of 1 MiB or more outside the skipped folders, each inode once',
  );
  await bothThemes('duplicates', { layout: true });
  await small('duplicates');

  // Every extra copy to the trash, through the dry run and the confirmation.
  const bar = (await texts('[data-testid=bulk-bar]'))[0] ?? '';
  check(bar.startsWith('3 extra copies'), `the bulk bar offers the three extra copies (${bar})`);
  await browser.$('[data-testid=bulk-bar] button.primary').click();
  await trashThroughDialog(3);
  for (const rel of [tripCopies[1], tripCopies[2], songCopies[1]]) check(!existsSync(at(rel)), `${rel} went to the trash`);
  check(readFileSync(kept[0]).equals(trip), 'the kept copy of the first group stays, unchanged');
  check(readFileSync(at(songCopies[0])).equals(song), 'the kept copy of the second group stays, unchanged');
  check(existsSync(at('Documents/trip-link.jpg')) && existsSync(at('Music/other.mp3')), 'the link and the decoy stay');
  await waitFor('the cleaned groups leave the screen', async () => (await attrs('.dup-group', 'data-hash')).length === 0);
  await bothThemes('duplicates-after', { layout: true });
}

async function searchChecks() {
  await browser.$('.nav-button[data-screen="search"]').click();
  await browser.$('[data-testid=search-filters]').waitForExist({ timeout: 10000 });
  await browser.$('select[data-field="location"]').selectByAttribute('value', 'home');

  // By name.
  await typeInto('[data-field="nameContains"]', 'REPORT');
  await press('button', 'Search', '//*[@data-testid="search-filters"]');
  await waitFor('the search by name answers', async () => browser.$('[data-testid=search-results]').isExisting());
  equal(
    [...(await attrs('.search-hits .file-row', 'data-path'))].sort(),
    [at('Documents/old-report.txt'), at('Documents/report-2024.pdf')],
    'the files whose name holds "report"',
  );
  await bothThemes('search-by-name', { layout: true });

  // A hit cleaned from the list leaves it.
  await browser.$(`.search-hits .file-row[data-path=${q(at('Documents/old-report.txt'))}] input[type=checkbox]`).click();
  await press('button', 'Delete…');
  await trashThroughDialog(1);
  await waitFor('the cleaned hit leaves the list', async () =>
    JSON.stringify(await attrs('.search-hits .file-row', 'data-path')) === JSON.stringify([at('Documents/report-2024.pdf')]),
  );

  // By size: files of 5 MiB and more.
  await typeInto('[data-field="nameContains"]', '');
  await browser.$('select[data-field="kind"]').selectByAttribute('value', 'file');
  await typeInto('[data-field="minSizeMib"]', '5');
  await press('button', 'Search', '//*[@data-testid="search-filters"]');
  await waitFor('the search by size answers', async () =>
    JSON.stringify(await attrs('.search-hits .file-row', 'data-path')) === JSON.stringify([at('Videos/holiday.mp4')]),
  );
  equal((await texts('.search-results h2'))[0], '1 result', 'one file of 5 MiB or more');
  await bothThemes('search-by-size', { layout: true });
  await small('search-by-size');

  // Shown in the explorer, in its folder.
  await browser.$(`.search-hits .file-row[data-path=${q(at('Videos/holiday.mp4'))}] button[title="Show in Explorer"]`).click();
  await waitFor('the explorer opens the file’s folder', async () =>
    (await attrs('.file-row[data-path]', 'data-path')).includes(at('Videos/holiday.mp4')),
  );
  check(
    await browser.$(`.file-row.focused[data-path=${q(at('Videos/holiday.mp4'))}]`).isExisting(),
    'the file is the focused row',
  );
}

await main('finder', async () => {
  if (!appBin) {
    console.log('skip: the finder scenario needs the program (VONTREL_BIN)');
    return;
  }
  buildFixture();
  writeSettings({ language: 'en' });
  browser = use(await session([automationSwitch]), { wait: 15000 });
  try {
    await browser.url(START);
    await shellUp(browser);
    await browser.setWindowSize(1440, 900).catch(() => {});
    await setTheme('light');
    await duplicatesChecks();
    await searchChecks();
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});
