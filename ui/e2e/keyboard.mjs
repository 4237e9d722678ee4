// The roads of the page by keyboard alone, in the real program, with where
// the focus is checked after each step; it never lies on the page's body.
// The skip link leads past the sidebar to the dashboard's heading, and Enter
// on a sidebar entry to its screen's heading. Tab and Enter reach the
// analysis screen and scan the home: the focus follows the scan's progress,
// then its result; the result's Explore button leads to the explorer's
// heading. The explorer's list takes the focus and its arrows, Home and End,
// X ticks two rows, Delete opens the cleanup dialog, which holds the
// keyboard (Tab stays inside, its list of items is a stop, the page behind
// it takes neither the focus nor Enter, the arrows move along the choice of
// action and back), Enter confirms and closes, and the focus comes back to
// the list. Escape closes the selection drawer. The dashboard's disk map is
// one Tab stop whose arrows move among its tiles, and Enter on a tile opens
// the explorer. The restore screen puts both rows back, the focus on the list
// between the two (a second Enter restores nothing), then on what it
// reports. The duplicates found are cleaned group by group, the focus on the
// next group once the dialog closes. The AI settings' test and save keep the
// focus on their buttons; a container image deleted gives it to what the
// action shows; an archive started gives it to its progress and its report.
// Enter in a field of the search's filters runs the search. A change of
// language reloads the page on the settings, the focus on the choice that
// made it.
//
//   VONTREL_BIN=path/to/vontrel node e2e/keyboard.mjs OUT_DIR
//
// (see lib.mjs for the virtual screen and session bus it runs under).
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bothThemes, check, equal, home, main, shellUp, start, until, waitFor, writeSettings } from './lib.mjs';

const MiB = 1048576;
const work = join(home, 'Work');
const files = { 'report.pdf': 30000, 'draft.txt': 20000, 'notes.md': 9000 };
mkdirSync(join(work, 'old'), { recursive: true });
writeFileSync(join(work, 'old', 'kept.txt'), 'k');
for (const [name, size] of Object.entries(files)) writeFileSync(join(work, name), Buffer.alloc(size, 97));
// Two groups of copies, each of two files.
const dups = join(home, 'Dups');
mkdirSync(join(dups, 'sub'), { recursive: true });
for (const [name, size, byte] of [['a.bin', 1.5 * MiB, 0x41], ['b.bin', 1.2 * MiB, 0x42]]) {
  writeFileSync(join(dups, name), Buffer.alloc(size, byte));
  writeFileSync(join(dups, 'sub', name), Buffer.alloc(size, byte));
}
// A cloud folder the archive offers as its destination.
const cloud = join(home, 'pCloudDrive');
mkdirSync(cloud);
// A fake container engine: the image "db" is used by a container, "web"
// and "cache" are not; a removed image leaves the listing.
const bin = join(home, 'fake-bin');
mkdirSync(bin);
const sha = (c) => `sha256:${c.repeat(64)}`;
const images = { web: sha('a'), cache: sha('c'), db: sha('b') };
const removed = join(home, 'docker-removed');
writeFileSync(
  join(bin, 'docker'),
  `#!/bin/sh
case "$1" in
 ps) echo c0ffee ;;
 inspect) echo '${images.db}' ;;
 image) for l in '${images.web}|web|1|12.3MB' '${images.cache}|cache|3|40MB' '${images.db}|db|2|210MB'; do grep -qx "\${l%%|*}" '${removed}' 2>/dev/null || echo "$l"; done ;;
 rmi) echo "$2" >> '${removed}'; echo "Deleted: $2" ;;
 *) exit 1 ;;
esac
`,
);
chmodSync(join(bin, 'docker'), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;
process.env.VONTREL_DOCKER = join(bin, 'docker');

let browser;
// Where the keyboard focus is, as the checks name it.
const focus = () =>
  browser.execute(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { where: 'body' };
    const where = el.closest('.drawer')
      ? 'drawer'
      : el.closest('[role="dialog"]')
        ? 'dialog'
        : el.closest('[role="grid"]')
          ? 'list'
          : el.closest('.treemap')
            ? 'map'
            : el.closest('.sidebar')
              ? 'sidebar'
              : el.closest('.topbar')
                ? 'top'
                : 'page';
    return {
      where,
      text: (el.getAttribute('aria-label') ?? el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 60),
      role: el.getAttribute('role') ?? el.tagName.toLowerCase(),
      tag: el.tagName.toLowerCase(),
      type: el.getAttribute('type'),
      path: el.getAttribute('data-path') ?? el.closest('[data-path]')?.getAttribute('data-path') ?? null,
      checked: el instanceof HTMLInputElement ? el.checked : null,
      label: (el.closest('label')?.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 60),
      landing: el.hasAttribute('data-landing'),
      image: el.closest('[data-image]')?.getAttribute('data-image') ?? null,
      group: el.closest('[data-hash]')?.getAttribute('data-hash') ?? null,
      testid: el.closest('[data-testid]')?.getAttribute('data-testid') ?? null,
      className: typeof el.className === 'string' ? el.className : '',
      title: el.getAttribute('title'),
      radios: el.closest('[role="radiogroup"]')?.getAttribute('aria-label') ?? null,
    };
  });
const keys = (k) => browser.keys(k);
// The focused control lies wholly inside the window's view, and inside the
// view of every folder of the page that scrolls around it; so does the part
// around it that a reload shows with it (its label and explanation).
const focusInView = () =>
  browser.execute(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return false;
    const el = focused.closest('[data-return-view]') ?? focused;
    const r = el.getBoundingClientRect();
    const inside = (box) => r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
    if (!inside({ top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth })) return false;
    for (let at = el.parentElement; at; at = at.parentElement)
      if (at.scrollHeight > at.clientHeight && /(auto|scroll)/.test(getComputedStyle(at).overflowY) && !inside(at.getBoundingClientRect())) return false;
    return true;
  });
// Once the page has drawn what it loads (no change for half a second, ten
// seconds at most), the focused control is in view.
const inViewAfterReload = async (what) => {
  await browser.executeAsync((done) => {
    let quiet;
    const end = () => {
      changes.disconnect();
      clearTimeout(quiet);
      clearTimeout(cap);
      done();
    };
    const changes = new MutationObserver(() => {
      clearTimeout(quiet);
      quiet = setTimeout(end, 500);
    });
    changes.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    quiet = setTimeout(end, 500);
    const cap = setTimeout(end, 10000);
  });
  check(await focusInView(), `${what}: the focused control is inside the window's view`);
};
// The focus is somewhere, not on the body, after `what`.
const notOnBody = async (what) => {
  const f = await focus();
  check(f.where !== 'body', `after ${what}, the focus is not on the page's body (${JSON.stringify(f)})`);
  return f;
};
// Waits until the focus answers `probe`; the check names what it shows.
const focusIs = async (what, probe, ms = 20000) => {
  const ok = await until(async () => probe(await focus()), ms);
  const f = await focus();
  check(ok, `${what} (${JSON.stringify(f)})`);
  return f;
};
// Presses Tab (Shift+Tab with `back`) until the focus answers `probe`, at
// most `max` times; answers how many presses it took (0 when it never did).
async function tabTo(what, probe, max = 80, back = false) {
  for (let i = 0; i < max; i += 1) {
    await keys(back ? ['Shift', 'Tab'] : 'Tab');
    const f = await focus();
    if (f.where === 'body') {
      check(false, `on the way to ${what}, Tab lands on the body after ${i + 1} presses`);
      return 0;
    }
    if (probe(f)) {
      check(true, `Tab reaches ${what} (${i + 1} presses, never on the body)`);
      return i + 1;
    }
  }
  check(false, `Tab reaches ${what}`);
  return 0;
}
const screenShown = () => browser.execute(() => document.querySelector('.nav-button[aria-current="page"]')?.getAttribute('data-screen'));
const rowsOf = (folder) =>
  browser.execute(
    (p) => [...document.querySelectorAll('.file-row[data-path]')].map((r) => r.getAttribute('data-path')).filter((x) => x.startsWith(p)),
    `${folder}/`,
  );
const dialogOpen = () => browser.execute(() => document.querySelector('.dialog[role="dialog"]') !== null);
const dialogName = () => browser.execute(() => document.querySelector('.dialog[role="dialog"]')?.getAttribute('aria-label') ?? null);
const heading = (f) => f.where === 'page' && f.tag === 'h1';
// A screen chosen from the sidebar by keys, going back when the entry lies
// before the focus: the focus goes to the screen's heading.
async function openScreen(label, id) {
  const back = await browser.execute((l) => {
    const entry = [...document.querySelectorAll('.nav-button')].find((b) => b.textContent.trim() === l);
    const at = document.activeElement;
    return Boolean(entry && at && at !== document.body && at.compareDocumentPosition(entry) & Node.DOCUMENT_POSITION_PRECEDING);
  }, label);
  await tabTo(`the ${label} entry`, (f) => f.where === 'sidebar' && f.text === label, 120, back);
  await keys('Enter');
  await waitFor(`Enter on the entry shows the ${label} screen`, async () => (await screenShown()) === id);
  await focusIs(`the focus is on the ${label} screen’s heading`, heading);
}
// A key that reloads the page (a change of language): once the new page's
// shell is up.
async function reloadingKey(key) {
  await browser.execute(() => {
    window.__before_reload = true;
  });
  await keys(key);
  await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), 30000);
  await shellUp(browser);
}

await main('keyboard', async () => {
  writeSettings({ language: 'en', profile: 'dev' });
  browser = await start();

  // 0. The skip link is the first stop and leads to the screen's heading.
  await keys('Tab');
  equal(await focus().then((f) => [f.tag, f.text]), ['a', 'Skip to content'], 'the first Tab stop is the skip link');
  await keys('Enter');
  await focusIs('the skip link leads to the dashboard’s heading', heading);

  // 1. The analysis screen, from the sidebar: the focus on its heading, a
  // few stops before its first location.
  await openScreen('Analysis', 'analysis');

  // 2. The home is scanned from its location button: the focus follows the
  // scan's progress, then its result.
  const toHome = await tabTo('the home location', (f) => f.role === 'button' && f.path === home);
  check(toHome > 0 && toHome <= 4, `the home location is ${toHome} stops after the heading`);
  await keys('Enter');
  await notOnBody('a scan started from a location');
  await waitFor('the scan of the home ends with its result', async () => browser.$('[data-testid=scan-result]').isExisting(), 60000);
  await focusIs('the focus is on the scan’s result', (f) => f.landing && f.testid === 'scan-result');

  // 3. Its result opens in the explorer, on the explorer's heading.
  await tabTo('the result’s Explore button', (f) => f.role === 'button' && /Explore/.test(f.text));
  await keys('Enter');
  await waitFor('the explorer lists the home', async () => (await rowsOf(home)).includes(work));
  await focusIs('the focus is on the explorer’s heading', (f) => heading(f) && f.text === 'Explorer');

  // 4. The list takes the focus on one row; the arrows move it.
  await tabTo('a row of the list', (f) => f.where === 'list' && f.role === 'row');
  const stops = await browser.execute(() => [...document.querySelectorAll('.file-row[tabindex="0"]')].length);
  equal(stops, 1, 'one row of the list is in the Tab order');
  // End and Home: the last row and the first.
  const ends = await browser.execute(() => {
    const paths = [...document.querySelectorAll('.file-table .file-row[data-path]')].map((r) => r.getAttribute('data-path'));
    return [paths[0], paths.at(-1), paths.length];
  });
  check(ends[2] > 2, `the home lists more than two rows (${ends[2]})`);
  await keys('End');
  await focusIs('End moves the focus to the last row', (f) => f.where === 'list' && f.role === 'row' && f.path === ends[1]);
  await keys('Home');
  await focusIs('Home moves it back to the first row', (f) => f.where === 'list' && f.role === 'row' && f.path === ends[0]);
  for (let i = 0; i < 20 && (await focus()).path !== work; i += 1) await keys('ArrowDown');
  equal((await focus()).path, work, 'the arrows bring the focus to ~/Work');
  await keys('Enter');
  await waitFor('Enter opens ~/Work', async () => (await rowsOf(work)).length === 4);
  const first = await focus();
  check(first.where === 'list' && first.role === 'row' && first.path?.startsWith(`${work}/`), `the focus is on the first row of ~/Work (${JSON.stringify(first)})`);

  // 5. Two files ticked with X.
  for (let i = 0; i < 4 && !/\.(pdf|txt|md)$/.test((await focus()).path ?? ''); i += 1) await keys('ArrowDown');
  const ticked = [(await focus()).path];
  await keys('x');
  await keys('ArrowDown');
  ticked.push((await focus()).path);
  await keys('x');
  const selected = await browser.execute(
    () => [...document.querySelectorAll('.file-row[aria-selected="true"]')].map((r) => r.getAttribute('data-path')),
  );
  equal([...selected].sort(), [...ticked].sort(), 'the two ticked rows are selected');
  equal((await focus()).path, ticked[1], 'the focus stays on the second ticked row');
  await bothThemes('01-list-two-ticked', { layout: true });

  // 6. Delete asks for their cleanup: the dialog takes the focus.
  await keys('Delete');
  await waitFor('the cleanup dialog opens for the two rows', async () => (await dialogName()) === 'Delete 2 items?');
  const opened = await focus();
  equal([opened.where, opened.text], ['dialog', 'Cancel'], 'the dialog’s first control has the focus');
  await waitFor('the dry run allows both', async () => browser.execute(() => document.querySelector('[role="radiogroup"]') !== null));

  // 7. Tab stays inside the dialog, and its list of items is a stop.
  let outside = 0;
  let list = 0;
  for (let i = 0; i < 24; i += 1) {
    await keys(i % 3 === 2 ? ['Shift', 'Tab'] : 'Tab');
    const f = await focus();
    if (f.where !== 'dialog') outside += 1;
    if (f.role === 'group' && f.text === 'Allowed items') list += 1;
  }
  equal(outside, 0, 'Tab and Shift+Tab never leave the dialog');
  check(list > 0, 'the dialog’s list of items is a Tab stop, which the keys scroll');

  // 8. The sidebar behind it takes neither the focus nor Enter; the arrows
  // move along the choice of action and come back.
  await tabTo('the choice of the trash', (f) => f.where === 'dialog' && f.type === 'radio');
  const refused = await browser.execute(() => {
    const entry = document.querySelector('.nav-button[data-screen="settings"]');
    entry.focus();
    return document.activeElement === entry;
  });
  equal(refused, false, 'a sidebar entry behind the dialog cannot take the focus');
  await keys('Enter');
  await browser.pause(400);
  equal(await screenShown(), 'analysis', 'Enter behind the dialog switches no screen');
  equal(await dialogOpen(), true, 'the dialog is still open');
  await keys('ArrowDown');
  await focusIs('Down chooses the permanent delete and keeps the focus on the choice', (f) => f.type === 'radio' && f.checked && /^Delete permanently/.test(f.label));
  check(await browser.$('[data-testid=confirm-input]').isExisting(), 'the typed word’s field is shown');
  await keys('ArrowUp');
  await focusIs('Up comes back to the trash', (f) => f.type === 'radio' && f.checked && /^Move to the Trash/.test(f.label));
  check(!(await browser.$('[data-testid=confirm-input]').isExisting()), 'the typed word’s field is gone');
  await bothThemes('02-dialog-holds-the-focus', { layout: true });

  // 9. Confirmed from its button: the progress view takes the focus.
  await tabTo('the button that moves the rows to the Trash', (f) => f.where === 'dialog' && f.role === 'button' && f.text === 'Move to the Trash');
  await keys('Enter');
  await waitFor('the dialog shows the cleanup done', async () => (await dialogName()) === 'Done');
  const done = await focus();
  equal([done.where, done.text], ['dialog', 'Close'], 'the progress view’s button has the focus');
  check(ticked.every((p) => !existsSync(p)), 'the two rows went to the trash');

  // 10. Closed: the focus is back in the list.
  await keys('Enter');
  await waitFor('Enter closes the dialog', async () => !(await dialogOpen()));
  await waitFor('the cleaned rows leave the list', async () => (await rowsOf(work)).length === 2);
  await until(async () => (await focus()).where === 'list', 30000);
  const back = await focus();
  check(back.where === 'list' && back.role === 'row' && !ticked.includes(back.path), `the focus is back on a row of the list (${JSON.stringify(back)})`);
  await bothThemes('03-focus-back-in-the-list');
  // ~/Work/old goes into the selection, for the archive further on.
  const oldFolder = join(work, 'old');
  for (let i = 0; i < 4 && (await focus()).path !== oldFolder; i += 1) await keys('ArrowDown');
  equal((await focus()).path, oldFolder, 'the arrows reach ~/Work/old');
  await keys('x');

  // 11. Escape closes the selection drawer, as it closes a dialog.
  await tabTo('the selection button', (f) => f.where === 'top' && /^Selection/.test(f.text), 80, true);
  await keys('Enter');
  await focusIs('the drawer takes the focus', (f) => f.where === 'drawer');
  await keys('Escape');
  await waitFor('Escape closes the drawer', async () => !(await browser.$('.drawer').isExisting()));
  await focusIs('the focus is back on the selection button', (f) => f.where === 'top' && /^Selection/.test(f.text));

  // 12. The dashboard's map: one Tab stop, arrows inside, Enter opens.
  await openScreen('Dashboard', 'overview');
  await waitFor('the disk map is drawn', async () => browser.$('.disk-map .tile').isExisting(), 30000);
  const mapStops = await browser.execute(() => [...document.querySelectorAll('.treemap .tile[tabindex="0"]')].length);
  equal(mapStops, 1, 'the map is one Tab stop');
  await browser.execute(() => document.querySelector('main h1')?.focus());
  const toTrash = await tabTo('the trash’s Empty the Trash… button', (f) => f.role === 'button' && f.text === 'Empty the Trash…', 120);
  check(toTrash > 0 && toTrash < 30, `“Empty the Trash…” is ${toTrash} stops after the heading`);
  await browser.execute(() => document.querySelector('main h1')?.focus());
  await tabTo('a tile of the map', (f) => f.where === 'map');
  const tile = (await focus()).title;
  for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp']) {
    await keys(key);
    if ((await focus()).title !== tile) break;
  }
  const moved = await focus();
  check(moved.where === 'map' && moved.title !== tile, `the arrows move the focus from ${tile} to another tile (${moved.title})`);
  await keys('Enter');
  await waitFor('Enter on the tile opens the explorer', async () => (await screenShown()) === 'analysis');
  await focusIs('the focus is on the explorer’s heading', (f) => heading(f) && f.text === 'Explorer');

  // 13. Both rows put back from the restore screen: once a row is back, the
  // focus stays on the list, so a second Enter puts back nothing unasked;
  // Tab leads to the other row's button, and once it is back too the focus
  // is on what the screen reports.
  await openScreen('History', 'history');
  await tabTo('the tab list of the history', (f) => f.role === 'tab');
  await keys('ArrowRight');
  await waitFor('the restore tab is shown', async () => browser.$('.restore-list').isExisting(), 20000);
  await tabTo('the first row’s Restore button', (f) => f.role === 'button' && f.text === 'Restore' && ticked.includes(f.path));
  const firstBack = (await focus()).path;
  const secondBack = ticked.find((p) => p !== firstBack);
  await keys('Enter');
  await notOnBody('Restore');
  await waitFor('the first row is back in place', async () => existsSync(firstBack));
  await focusIs('the focus is on the list of trashed items', (f) => f.role === 'table' && f.text === 'Items moved to the Trash');
  await keys('Enter');
  await waitFor('the first row leaves the list', async () =>
    browser.execute((p) => document.querySelector(`.restore-list tr[data-path="${p}"]`) === null, firstBack),
  );
  equal(await focus().then((f) => f.role), 'table', 'a second Enter leaves the focus on the list');
  check(!existsSync(secondBack), 'a second Enter put back nothing');
  await tabTo('the other row’s Restore button', (f) => f.role === 'button' && f.text === 'Restore' && f.path === secondBack);
  await keys('Enter');
  await waitFor('the second row is back in place', async () => ticked.every((p) => existsSync(p)));
  await focusIs('the focus is on what the screen reports', (f) => f.landing && /is back in/.test(f.text));

  // 14. The copies found, cleaned a group at a time: the focus goes to the
  // next group once the dialog closes.
  await openScreen('Duplicates', 'duplicates');
  await tabTo('the Find duplicates button', (f) => f.role === 'button' && f.text === 'Find duplicates');
  await keys('Enter');
  await notOnBody('the start of the search for duplicates');
  await waitFor('the two groups of copies are found', async () =>
    browser.execute((d) => [...document.querySelectorAll('.dup-group .file-row[data-path]')].filter((r) => r.getAttribute('data-path').startsWith(d)).length === 4, `${dups}/`),
  60000);
  await notOnBody('the end of the search for duplicates');
  await tabTo('the first group’s Delete the copies… button', (f) => f.role === 'button' && f.text === 'Delete the copies…');
  const firstGroup = (await focus()).group;
  await keys('Enter');
  await waitFor('the cleanup dialog opens for the group', async () => /^Delete /.test((await dialogName()) ?? ''));
  await waitFor('the dry run allows the copy', async () => browser.execute(() => document.querySelector('[role="radiogroup"]') !== null));
  await tabTo('the button that moves the copy to the Trash', (f) => f.where === 'dialog' && f.text === 'Move to the Trash');
  await keys('Enter');
  await waitFor('the dialog shows the copy cleaned', async () => (await dialogName()) === 'Done');
  await keys('Enter');
  await waitFor('Close closes the dialog', async () => !(await dialogOpen()));
  await focusIs('the focus is on the next group’s button', (f) => f.role === 'button' && f.text === 'Delete the copies…' && f.group !== null && f.group !== firstGroup);

  // 15. The AI settings: the test and the save keep the focus on their
  // buttons while they run and after.
  await openScreen('Settings', 'settings');
  await tabTo('the Test connection button', (f) => f.role === 'button' && f.text === 'Test connection', 200);
  await keys('Enter');
  await waitFor('the test answers', async () =>
    browser.execute(() => document.querySelector('[data-testid=ai-settings] [role=alert], [data-testid=ai-info]') !== null),
  );
  await focusIs('the focus stays on Test connection', (f) => f.text === 'Test connection');
  await keys('Tab');
  equal((await focus()).text, 'Save', 'the next stop is Save');
  await keys('Enter');
  await waitFor('the save answers', async () =>
    browser.execute(() => /Settings saved\./.test(document.querySelector('[data-testid=ai-info]')?.textContent ?? '') || document.querySelector('[data-testid=ai-settings] [role=alert]') !== null),
  );
  await focusIs('the focus stays on Save', (f) => f.text === 'Save');

  // 16. A container image deleted: the focus goes to what the action shows.
  await openScreen('Developer tools', 'devtools');
  await tabTo('the tabs of the developer tools', (f) => f.role === 'tab' && f.text === 'Git projects');
  for (let i = 0; i < 8 && (await focus()).text !== 'Docker'; i += 1) await keys('ArrowRight');
  await waitFor('the images without a container are listed', async () => (await browser.$$('[data-testid=docker-images] .table-row[data-image]')).length === 2, 30000);
  await tabTo('the first image’s delete button', (f) => f.role === 'button' && f.text === 'Delete this image');
  const image = (await focus()).image;
  await keys('Enter');
  await waitFor('the deletion asks first', async () => (await dialogName()) !== null);
  await tabTo('the Confirm button', (f) => f.where === 'dialog' && f.text === 'Confirm');
  await keys('Enter');
  await waitFor('the confirmation closes', async () => !(await dialogOpen()));
  await notOnBody('the deletion of a container image');
  await waitFor('the image is deleted', async () => existsSync(removed) && readFileSync(removed, 'utf8').includes(image), 30000);
  await waitFor('its result is shown', async () => browser.$('[data-testid=action-result]').isExisting(), 30000);
  await until(async () => !(await browser.$('[data-testid=measure-card] .progress').isExisting()), 30000);
  await focusIs('the focus is on the action’s result', (f) => f.testid === 'action-result' || (f.role === 'button' && f.image !== null && f.image !== image));

  // 17. An archive of the selected folder to the cloud folder: the focus
  // follows its progress and its report.
  await openScreen('Free up space', 'free');
  await tabTo('the tabs of the section', (f) => f.role === 'tab' && f.text === 'Cloud');
  await keys('ArrowRight');
  await tabTo('Use the selection', (f) => f.role === 'button' && f.text === 'Use the selection (1)');
  await keys('Enter');
  await tabTo('the pCloud destination', (f) => f.role === 'button' && /pCloud Drive/.test(f.text));
  await keys('Enter');
  await tabTo('the Archive button', (f) => f.role === 'button' && /^Archive /.test(f.text));
  await keys('Enter');
  await notOnBody('the start of an archive');
  await waitFor('the archive is copied and verified', async () => browser.$('[data-report="copy"]').isExisting(), 60000);
  await focusIs('the focus is on the archive’s report', (f) => f.landing && /Verified copies/.test(f.text));
  check(readdirSync(cloud).length > 0, 'the copy is in the cloud folder');

  // 18. Enter in a filter field of the search runs the search, as its button
  // does; the focus stays in the field.
  await openScreen('Search', 'search');
  await tabTo('the Name contains field', (f) => f.tag === 'input' && f.label === 'Name contains');
  await keys('notes');
  await keys('Enter');
  await waitFor('Enter in the field finds ~/Work/notes.md', async () =>
    browser.execute((p) => [...document.querySelectorAll('.search-hits .file-row')].some((r) => r.getAttribute('data-path') === p), join(work, 'notes.md')),
  30000);
  await focusIs('the focus stays in the field', (f) => f.tag === 'input' && f.label === 'Name contains');

  // 19. A change of language reloads the page on the settings, the focus on
  // the choice that made it; and back.
  await openScreen('Settings', 'settings');
  await tabTo('the chosen language', (f) => f.role === 'radio' && f.radios === 'Language' && f.text === 'English', 200);
  await reloadingKey('ArrowLeft');
  await focusIs('after the reload, the focus is on Français', (f) => f.role === 'radio' && f.radios === 'Langue' && f.text === 'Français', 30000);
  await inViewAfterReload('after the reload in French');
  equal(await screenShown(), 'settings', 'the reloaded page shows the settings');
  await reloadingKey('ArrowRight');
  await focusIs('back in English, the focus is on English', (f) => f.role === 'radio' && f.radios === 'Language' && f.text === 'English', 30000);
  await inViewAfterReload('back in English');
  equal(await screenShown(), 'settings', 'the page shows the settings again');
});
