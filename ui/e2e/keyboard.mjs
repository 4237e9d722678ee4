// The main road by keyboard alone, in the real program: Tab and Enter reach
// the analysis screen and scan the home, the explorer's list takes the focus
// and its arrows, X ticks two rows, Delete opens the cleanup dialog, which
// holds the keyboard (Tab stays inside, the page behind it takes neither the
// focus nor Enter), Enter confirms and closes, and the focus comes back to
// the list. Where the focus is is checked after each step.
//
//   VONTREL_BIN=path/to/vontrel node e2e/keyboard.mjs OUT_DIR
//
// (see lib.mjs for the virtual screen and session bus it runs under).
import { existsSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { bothThemes, check, equal, home, main, start, until, waitFor, writeSettings } from './lib.mjs';

const work = join(home, 'Work');
const files = { 'report.pdf': 30000, 'draft.txt': 20000, 'notes.md': 9000 };
mkdirSync(join(work, 'old'), { recursive: true });
writeFileSync(join(work, 'old', 'kept.txt'), 'k');
for (const [name, size] of Object.entries(files)) writeFileSync(join(work, name), Buffer.alloc(size, 97));

let browser;
// Where the keyboard focus is, as the checks name it.
const focus = () =>
  browser.execute(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { where: 'page' };
    return {
      where: el.closest('[role="dialog"]') ? 'dialog' : el.closest('[role="grid"]') ? 'list' : el.closest('.sidebar') ? 'sidebar' : 'page',
      text: (el.getAttribute('aria-label') ?? el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 60),
      role: el.getAttribute('role') ?? el.tagName.toLowerCase(),
      type: el.getAttribute('type'),
      path: el.getAttribute('data-path'),
    };
  });
const keys = (k) => browser.keys(k);
// Presses Tab until the focus answers `probe`, at most `max` times.
async function tabTo(what, probe, max = 80) {
  for (let i = 0; i < max; i += 1) {
    await keys('Tab');
    if (probe(await focus())) {
      check(true, `Tab reaches ${what} (${i + 1} presses)`);
      return true;
    }
  }
  check(false, `Tab reaches ${what}`);
  return false;
}
const screenShown = () => browser.execute(() => document.querySelector('.nav-button[aria-current="page"]')?.getAttribute('data-screen'));
const rowsOf = (folder) =>
  browser.execute(
    (p) => [...document.querySelectorAll('.file-row[data-path]')].map((r) => r.getAttribute('data-path')).filter((x) => x.startsWith(p)),
    `${folder}/`,
  );
const dialogOpen = () => browser.execute(() => document.querySelector('.dialog[role="dialog"]') !== null);

await main('keyboard', async () => {
  writeSettings({ language: 'en' });
  browser = await start();

  // 1. The analysis screen, from the sidebar.
  await tabTo('the Analysis entry', (f) => f.where === 'sidebar' && f.text === 'Analysis');
  await keys('Enter');
  await waitFor('Enter on the entry shows the analysis screen', async () => (await screenShown()) === 'analysis');
  equal(await focus().then((f) => [f.where, f.text]), ['sidebar', 'Analysis'], 'the focus stays on the entry');

  // 2. The home is scanned from its location button.
  await tabTo('the home location', (f) => f.role === 'button' && f.path === home);
  await keys('Enter');
  await waitFor('the scan of the home ends with its result', async () => browser.$('[data-testid=scan-result]').isExisting(), 60000);

  // 3. Its result opens in the explorer.
  await tabTo('the result’s Explore button', (f) => f.role === 'button' && /Explore/.test(f.text));
  await keys('Enter');
  await waitFor('the explorer lists the home', async () => (await rowsOf(home)).includes(work));

  // 4. The list takes the focus on one row; the arrows move it.
  await tabTo('a row of the list', (f) => f.where === 'list' && f.role === 'row');
  const stops = await browser.execute(() => [...document.querySelectorAll('.file-row[tabindex="0"]')].length);
  equal(stops, 1, 'one row of the list is in the Tab order');
  for (let i = 0; i < 12 && (await focus()).path !== work; i += 1) await keys('ArrowDown');
  equal((await focus()).path, work, 'the arrows bring the focus to ~/Work');
  await keys('Enter');
  await waitFor('Enter opens ~/Work', async () => (await rowsOf(work)).length === 4);
  const first = await focus();
  check(first.where === 'list' && first.role === 'row' && first.path?.startsWith(`${work}/`), `the focus is on the first row of ~/Work (${JSON.stringify(first)})`);

  // 5. Two rows ticked with X.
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
  await waitFor('the cleanup dialog opens for the two rows', async () =>
    browser.execute(() => document.querySelector('.dialog[role="dialog"]')?.getAttribute('aria-label') === 'Delete 2 items?'),
  );
  const opened = await focus();
  equal([opened.where, opened.text], ['dialog', 'Cancel'], 'the dialog’s first control has the focus');
  await waitFor('the dry run allows both', async () => browser.execute(() => document.querySelector('[role="radiogroup"]') !== null));

  // 7. Tab stays inside the dialog.
  let outside = 0;
  for (let i = 0; i < 24; i += 1) {
    await keys(i % 3 === 2 ? ['Shift', 'Tab'] : 'Tab');
    if ((await focus()).where !== 'dialog') outside += 1;
  }
  equal(outside, 0, 'Tab and Shift+Tab never leave the dialog');

  // 8. The sidebar behind it takes neither the focus nor Enter.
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
  await bothThemes('02-dialog-holds-the-focus', { layout: true });

  // 9. Confirmed from its button: the progress view takes the focus.
  await tabTo('the button that moves the rows to the Trash', (f) => f.where === 'dialog' && f.role === 'button' && f.text === 'Move to the Trash');
  await keys('Enter');
  await waitFor('the dialog shows the cleanup done', async () =>
    browser.execute(() => document.querySelector('.dialog[role="dialog"]')?.getAttribute('aria-label') === 'Done'),
  );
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
});
