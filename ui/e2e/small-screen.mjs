// End-to-end: the real program on a 1280 × 800 screen, smaller than the
// window's own 1320 × 850. The window opens within the screen, as large as the
// screen allows, and the right end of the page stays on it: the dashboard's
// "Refresh" and the top bar's "Selection" are there to be seen and pressed.
// Before any scan, the explorer says that its folders are not measured yet.
//
//   xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session -- \
//     env VONTREL_BIN=path/to/vontrel node e2e/small-screen.mjs OUT_DIR
//
// (see lib.mjs). A screen without a window manager has no panel: its work
// area is the whole screen.
process.env.VONTREL_E2E_BARE_HOME = '1';
const { execFileSync } = await import('node:child_process');
const { mkdirSync } = await import('node:fs');
const { join } = await import('node:path');
const { byText, check, equal, home, main, screenshot, start, tab, text, waitFor, writeSettings } = await import('./lib.mjs');

const run = (...argv) => execFileSync(argv[0], argv.slice(1), { encoding: 'utf8' });
const field = (text, name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)?.[1]);

writeSettings({ language: 'en' });
// A home of three folders, never scanned.
for (const folder of ['Documents', 'Music', 'Projects']) mkdirSync(join(home, folder));

// Where a button lies on the screen, and whether a person sees it there: its
// whole box inside the page's viewport and the screen, nothing drawn over
// its middle.
const onScreen = (browser, element, win, screen) =>
  browser.execute(
    (el, w, s) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      const inView = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
      const inScreen = w.x + r.left >= 0 && w.y + r.top >= 0 && w.x + r.right <= s.width && w.y + r.bottom <= s.height;
      return { inView, inScreen, uncovered: top !== null && el.contains(top), right: Math.round(w.x + r.right) };
    },
    element,
    win,
    screen,
  );

async function scenario() {
  const browser = await start();
  const root = run('xwininfo', '-root');
  const screen = { width: field(root, 'Width'), height: field(root, 'Height') };
  equal(screen, { width: 1280, height: 800 }, 'the screen is 1280 × 800');
  const id = run('xdotool', 'search', '--onlyvisible', '--name', '^Vontrel$').trim().split('\n')[0];
  check(Boolean(id), 'the window is on screen');
  const info = run('xwininfo', '-id', id);
  const win = {
    x: field(info, 'Absolute upper-left X'),
    y: field(info, 'Absolute upper-left Y'),
    width: field(info, 'Width'),
    height: field(info, 'Height'),
  };
  console.log(`     window ${JSON.stringify(win)}`);
  check(win.x >= 0 && win.y >= 0 && win.x + win.width <= screen.width && win.y + win.height <= screen.height,
    'the window fits within the screen');
  equal({ width: win.width, height: win.height }, { width: 1280, height: 800 },
    'the window takes the whole screen, the largest size it allows');

  // The measure of the (tiny) home ends: its button reads "Refresh" again.
  await waitFor('the dashboard offers to refresh its measure', async () => byText('button', 'Refresh').isDisplayed(), 60000);
  for (const [what, element] of [
    ['"Refresh"', await byText('button', 'Refresh')],
    ['"Selection"', await browser.$('[data-testid="selection-button"]')],
  ]) {
    const at = await onScreen(browser, element, win, screen);
    check(at.inView && at.inScreen && at.uncovered, `${what} is on screen, uncovered (${JSON.stringify(at)})`);
  }
  equal(await browser.$('[data-testid="selection-button"]').getText(), 'Selection · 0', 'the selection button reads in full');
  await screenshot(browser, 'small-screen.png');

  // The explorer before any scan: no size is known, and the count says so
  // rather than adding the unknown sizes up to 0 bytes; a folder's unknown
  // contents leave their cell empty beside its size's dash.
  await byText('button', 'Analysis').click();
  await tab('Explorer');
  await waitFor('the explorer lists the home', async () => /^\d+ items · /.test((await text('[data-testid="row-count"]')) ?? ''));
  const cells = await browser.execute(() =>
    [...document.querySelectorAll('.file-row[data-path]')].map((r) => [r.querySelector('.cell.size').textContent, r.querySelector('.cell.contents').textContent]),
  );
  check(cells.length >= 3 && cells.every(([size]) => size === '—'), `no folder has a size before a scan (${JSON.stringify(cells)})`);
  check(cells.every(([, contents]) => contents === ''), 'an unknown size is one dash, not two side by side');
  equal(await text('[data-testid="row-count"]'), `${cells.length} items · sizes not measured yet`, 'the count says nothing is measured yet');
  await browser.deleteSession().catch(() => {});
}

await main('small-screen', scenario);
