// End-to-end road of archiving in the real program, on an English page: a
// fixture folder of a fresh home is added with the native folder chooser,
// its ZIP savings are estimated, a folder chosen with "Other folder…" but
// short of room (the scenario sets the disks' figures) refuses the archive,
// which is then packed there once room is back (progress, the verified report,
// and an archive that Info-ZIP reads back to the same bytes); the verified
// original then goes to the trash through the dry run and its confirmation.
// A second folder takes the verified copy road. The cloud tab shows its
// Linux warning. Screenshots in both themes, each view under the layout
// check of lib.mjs.
//
//   VONTREL_BIN=path/to/vontrel node e2e/archive.mjs OUT_DIR   (see lib.mjs)
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appBin, at, automationSwitch, bothThemes, byText, bytes, check, chooseInDialog, equal, figures, home, intoView, main, q,
  session, setDisks, setTheme, shellUp, START, tab, text as textOf, use, waitFor, writeSettings,
} from './lib.mjs';

const WAIT = 20000;
const GiB = 1024 ** 3;
// A roomy disk of 1000 GiB, of which 5 GiB always stay free.
const TOTAL = 1000 * GiB;
const roomy = { '/': { available: 400 * GiB, total: TOTAL } };

// ---- The fixture ----

const report = at('Projects/report');
const letters = at('Letters');
const backups = at('Backups');
const text = (n, seed) => {
  let s = '';
  for (let i = 0; s.length < n; i += 1) s += `line ${(i * seed) % 9973} of the quarterly report\n`;
  return s.slice(0, n);
};
const noise = (n) => {
  const b = Buffer.alloc(n);
  let x = 2463534242;
  for (let i = 0; i < n; i += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    b[i] = x & 0xff;
  }
  return b;
};
function buildFixture() {
  for (const d of [join(report, 'sub'), join(report, 'empty'), letters, backups]) mkdirSync(d, { recursive: true });
  writeFileSync(join(report, 'notes.txt'), text(200_000, 7));
  writeFileSync(join(report, 'data.csv'), text(50_000, 13));
  writeFileSync(join(report, 'photo.jpg'), noise(100_000));
  writeFileSync(join(report, 'sub', 'deep.md'), text(3000, 3));
  // Large enough for the progress to be seen.
  writeFileSync(join(report, 'big.log'), text(48 * 1048576, 17));
  symlinkSync('notes.txt', join(report, 'link'));
  writeFileSync(join(letters, 'a.txt'), text(10_000, 5));
  writeFileSync(join(letters, 'b.pdf'), noise(20_000));
}
const allocated = (path) => {
  const st = lstatSync(path);
  let sum = st.blocks * 512;
  if (st.isDirectory()) for (const name of readdirSync(path)) sum += allocated(join(path, name));
  return sum;
};
// The bytes the regular files below `path` take: what the estimate weighs.
const fileBytes = (path) => {
  const st = lstatSync(path);
  if (st.isFile()) return st.blocks * 512;
  if (!st.isDirectory()) return 0;
  return readdirSync(path).reduce((s, n) => s + fileBytes(join(path, n)), 0);
};

// ---- Driving the page ----

let browser;
const rows = (scope) =>
  browser.execute(
    (s) =>
      [...document.querySelectorAll(`${s} .result-row`)].map((r) => ({
        path: r.dataset.path,
        notes: r.querySelector('.result-notes')?.textContent ?? '',
        refused: r.classList.contains('refused'),
      })),
    scope,
  );

// Every text the progress bar showed, from the moment this is called.
const watchProgress = () =>
  browser.execute(() => {
    window.__progress = [];
    const seen = () => {
      const el = document.querySelector('[data-panel="copy"] .progress .progress-text');
      if (el && window.__progress.at(-1) !== el.textContent) window.__progress.push(el.textContent);
    };
    window.__progressWatch = new MutationObserver(seen);
    window.__progressWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
const seenProgress = () =>
  browser.execute(() => {
    window.__progressWatch.disconnect();
    return window.__progress;
  });

// The dry run of the verified originals, then their move to the trash.
async function cleanupOriginals(paths) {
  await intoView('[data-panel="free"]');
  const dry = byText('button', `Dry run the cleanup (${paths.length})`, '//*[@data-panel="free"]');
  await dry.waitForExist({ timeout: WAIT });
  await dry.click();
  await waitFor('the dry run of the verified originals answers', async () => browser.$('[data-testid=dry-run]').isExisting());
  const f = await figures('[data-testid=dry-run]');
  equal(f.Allowed, String(paths.length), 'the dry run allows the verified originals');
  return f;
}

// ---- The scenario ----

await main('archive', async () => {
  if (!appBin) {
    check(false, 'this scenario needs the real program: set VONTREL_BIN');
    return;
  }
  buildFixture();
  setDisks(roomy);
  writeSettings({ language: 'en' });
  browser = use(await session([automationSwitch]), { wait: WAIT });
  await browser.url(START);
  await shellUp(browser);
  await setTheme('light');

  // The cloud tab first: the section opens on it, with its Linux warning.
  await browser.$('.nav-button[data-screen="free"]').click();
  await waitFor('the cloud tab shows its Linux warning', async () =>
    (await textOf('.cloud-screen .warning')) ===
    'On Linux, no sync service offers “online-only” files in a standard way: this feature is available on macOS and Windows.',
  );
  check(!(await browser.$('.cloud-screen table').isExisting()), 'no file table on Linux');
  await bothThemes('cloud', { layout: true });

  await tab('Archive');
  await browser.$('.archive-screen').waitForExist({ timeout: WAIT });
  equal(await textOf('[data-panel="items"] .panel-head .muted'), 'Add files or folders.', 'the list starts empty');

  // 1. The fixture folder through the native chooser, measured by the native side.
  await byText('button', 'Folders…').click();
  const item = browser.$(`.archive-item[data-path=${q(report)}]`);
  await chooseInDialog('Folders to archive', report, () => item.isExisting());
  equal(
    await textOf('[data-panel="items"] .panel-head .muted'),
    `1 item · ${bytes(allocated(report))}`,
    'the item is listed with its size',
  );

  // 2. The ZIP road: the estimate of the folder.
  await browser.$('[data-mode="zip"]').click();
  await waitFor('the savings are estimated', async () => browser.$('[data-estimate="done"]').isExisting(), 30000);
  const estimate = await textOf('[data-estimate="done"]');
  const m = /^Estimated archive: (.+) for (.+) on disk · estimated saving (.+)$/.exec(estimate ?? '');
  check(m !== null, `the estimate line (${estimate})`);
  equal(m?.[2], bytes(fileBytes(report)), 'the estimate weighs the files found');

  // 3. The destination chosen with "Other folder…".
  await byText('button', 'Other folder…').click();
  const card = browser.$(`.dest-card[data-destination=${q(backups)}]`);
  await chooseInDialog('Destination folder', backups, () => card.isExisting());
  equal(await card.getAttribute('aria-pressed'), 'true', 'the chosen folder is the chosen destination');
  check((await card.getText()).includes('Chosen folder'), 'its card names its kind');
  const name = await browser.$('.archive-name input');
  await name.click();
  await browser.keys(['Control', 'a']);
  await browser.keys('Backspace');
  await name.addValue('report-archive');
  const go = browser.$('[data-action="archive"]');
  equal(await go.getText(), `Create the ZIP archive ${bytes(allocated(report))} to Backups`, 'the start button names the size and place');
  await bothThemes('archive-zip-ready', { layout: true });

  // 4. A destination short of room refuses before writing anything: the
  // estimate and the disk's reserve must both fit.
  setDisks({ ...roomy, [backups]: { available: GiB, total: TOTAL } });
  await go.click();
  const refusal = /^Not enough space for the archive: about (.+) needed, (.+) available \((.+) kept free\)\. Choose an external drive\.$/;
  await waitFor('the archive is refused for want of room', async () => refusal.test((await textOf('.archive-screen [role=alert]')) ?? ''));
  const [, needed, available, kept] = refusal.exec(await textOf('.archive-screen [role=alert]'));
  equal([needed, available, kept], [m?.[1], bytes(GiB), bytes(5 * GiB)], 'the refusal gives the estimate, the free space and the reserve');
  equal(readdirSync(backups), [], 'nothing was written');
  await bothThemes('archive-zip-no-room', { layout: true });
  setDisks(roomy);

  // 5. Packing with progress, then the verified report.
  await watchProgress();
  await go.click();
  await waitFor('the ZIP is packed and verified', async () => browser.$('[data-report="zip"]').isExisting(), 120000);
  const progress = await seenProgress();
  check(
    progress.some((t) => /^Compressing · .+ \/ .+/.test(t)) && progress.every((t) => /^(Compressing|Verifying) · /.test(t)),
    `progress was shown while packing (${JSON.stringify(progress.slice(0, 4))}… ${progress.length} texts)`,
  );
  const zipFigures = await figures('[data-report="zip"]');
  equal(zipFigures['Verified items'], '1 / 1', 'the item is verified');
  equal(zipFigures.Archive, 'report-archive.zip', 'the archive has the chosen name');
  const zipRows = await rows('[data-report="zip"]');
  equal(zipRows.map((r) => [r.path, r.notes, r.refused]), [[report, '5 files verified', false]], 'its row counts the files verified');
  const zip = join(backups, 'report-archive.zip');
  check(existsSync(zip), 'the archive is in the chosen folder');
  // The program was started with this process's file-creation mask.
  const umask = parseInt(/^Umask:\s*([0-7]+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))[1], 8);
  equal((lstatSync(zip).mode & 0o777).toString(8), (0o666 & ~umask).toString(8), 'the archive has the mode of a new file');
  check(readdirSync(backups).every((n) => !n.includes('vontrel-partiel')), 'no partial file is left');
  let unzipOk = false;
  try {
    execFileSync('unzip', ['-tq', zip]);
    unzipOk = true;
  } catch {
    unzipOk = false;
  }
  check(unzipOk, 'unzip -tq accepts the archive');
  const out = mkdtempSync(join(home, '.unpacked-'));
  execFileSync('unzip', ['-q', zip, '-d', out]);
  for (const rel of ['notes.txt', 'data.csv', 'photo.jpg', 'sub/deep.md', 'big.log'])
    check(readFileSync(join(out, 'report', rel)).equals(readFileSync(join(report, rel))), `${rel} comes back with the same bytes`);
  check(lstatSync(join(out, 'report', 'link')).isSymbolicLink(), 'the link is kept as a link');
  check(lstatSync(join(out, 'report', 'empty')).isDirectory(), 'the empty folder is kept');
  await intoView('[data-report="zip"]');
  await bothThemes('archive-zip-report', { layout: true });

  // 6. The verified original goes through the dry run and the confirmation.
  await cleanupOriginals([report]);
  await bothThemes('archive-dry-run', { layout: true });
  await browser.$('[data-testid=dry-run] .button-row button.primary').click();
  await browser.$('.dialog').waitForExist({ timeout: WAIT });
  equal(await textOf('.dialog h2'), 'Move to the Trash?', 'the trash confirmation');
  await browser.$('.dialog .dialog-actions button.primary').click();
  await waitFor('the cleanup report comes', async () => browser.$('[data-testid=cleanup-report]').isExisting(), 30000);
  check(!existsSync(report), 'the original left its place for the trash');
  check(existsSync(zip), 'the archive stays');
  await intoView('[data-testid=cleanup-report]');
  await bothThemes('archive-cleaned', { layout: true });

  // 7. A new archive, the verified copy road this time.
  await byText('button', 'Start a new archive').click();
  await waitFor('the list is empty again', async () =>
    (await textOf('[data-panel="items"] .panel-head .muted')) === 'Add files or folders.',
  );
  await browser.$('[data-mode="copy"]').click();
  await byText('button', 'Folders…').click();
  await chooseInDialog('Folders to archive', letters, () => browser.$(`.archive-item[data-path=${q(letters)}]`).isExisting());
  await browser.$(`.dest-card[data-destination=${q(backups)}]`).click();
  await watchProgress();
  await browser.$('[data-action="archive"]').click();
  await waitFor('the copy is verified', async () => browser.$('[data-report="copy"]').isExisting(), 60000);
  await seenProgress();
  const copyFigures = await figures('[data-report="copy"]');
  equal(copyFigures['Verified copies'], '1 / 1', 'the copy is verified');
  const copied = join(backups, 'Vontrel Archive', 'Letters');
  for (const n of ['a.txt', 'b.pdf'])
    check(readFileSync(join(copied, n)).equals(readFileSync(join(letters, n))), `the copy of ${n} has the same bytes`);
  await intoView('[data-report="copy"]');
  await bothThemes('archive-copy-report', { layout: true });
});
