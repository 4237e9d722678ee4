// End-to-end road of archiving in the real program, on an English page: the
// archive screen offers the verified copy alone (no ZIP, no compression);
// a fixture folder of a fresh home is added with the native folder chooser,
// a folder chosen with "Other folder…" but short of room (the scenario sets
// the disks' figures) refuses the copy, which is then made there once room
// is back (progress, the verified report, the same bytes); the verified
// original then goes to the trash through the dry run and its confirmation.
// The native ZIP job that no screen starts is driven through vontrel-ipc
// first: its estimate, its refusal for want of room, and an archive that
// Info-ZIP reads back to the same bytes. The cloud tab shows its Linux
// warning. Screenshots in both themes, each view under the layout check of
// lib.mjs.
//
//   VONTREL_BIN=path/to/vontrel node e2e/archive.mjs OUT_DIR   (see lib.mjs)
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appBin, at, automationSwitch, bothThemes, byText, bytes, check, chooseInDialog, equal, figures, home, intoView, ipc, main, q,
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

// ---- The native ZIP job, through vontrel-ipc ----

const compressionEvents = (run, kind) => run.events.filter((e) => e.event === 'compression' && e.payload.kind === kind).map((e) => e.payload);

// The ZIP of `source` in `folder`: estimated, refused while the folder's disk
// is short of room, then packed and verified, and read back by Info-ZIP.
function zipJob(source, folder) {
  const estimated = ipc('start_compression_estimate', { paths: [source], opId: 1 }, { until: 'compression:estimate' });
  equal(estimated.status, 0, `the estimate runs (${estimated.error})`);
  const [{ estimate } = {}] = compressionEvents(estimated, 'estimate');
  equal(estimate?.total?.allocated, fileBytes(source), 'the estimate weighs the files found');
  check(estimate?.total?.compressed > 0 && estimate.total.compressed < estimate.total.allocated, 'the text compresses');
  const expected = estimate?.total?.compressed ?? null;
  const target = join(folder, 'report-archive.zip');

  // A destination short of room refuses before writing anything: the
  // estimate and the disk's reserve must both fit.
  setDisks({ ...roomy, [folder]: { available: GiB, total: TOTAL } });
  const refused = ipc('start_compression', { paths: [source], target, expected, opId: 2 }, { until: 'compression:error', timeout: 60 });
  const [{ message } = {}] = compressionEvents(refused, 'error');
  equal(
    message,
    `Not enough space for the archive: about ${bytes(expected)} needed, ${bytes(GiB)} available (${bytes(5 * GiB)} kept free). Choose an external drive.`,
    'the refusal gives the estimate, the free space and the reserve',
  );
  equal(readdirSync(folder), [], 'nothing was written');
  setDisks(roomy);

  const packed = ipc('start_compression', { paths: [source], target, expected, opId: 3 }, { until: 'compression:done' });
  equal(packed.status, 0, `the archive is packed (${packed.error})`);
  // The ticks are throttled to one per 100 ms: a quick run may verify
  // between two of them, but never packs again once it verifies.
  const phases = compressionEvents(packed, 'progress').map((p) => p.progress.phase);
  check(
    phases[0] === 'compress' && phases.every((p, i) => p === 'compress' || phases.slice(i).every((q) => q === 'verify')),
    `progress while packing, then verifying (${[...new Set(phases)].join(', ')})`,
  );
  const [{ report } = {}] = compressionEvents(packed, 'done');
  equal(report?.items?.map((i) => [i.path, i.outcome, i.files]), [[source, 'verified', 5]], 'the item is verified, its five files counted');
  equal(report?.archive, target, 'the archive has the chosen name');
  check(existsSync(target), 'the archive is in the chosen folder');
  // The core was started with this process's file-creation mask.
  const umask = parseInt(/^Umask:\s*([0-7]+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))[1], 8);
  equal((lstatSync(target).mode & 0o777).toString(8), (0o666 & ~umask).toString(8), 'the archive has the mode of a new file');
  check(readdirSync(folder).every((n) => !n.includes('vontrel-partiel')), 'no partial file is left');
  let unzipOk = false;
  try {
    execFileSync('unzip', ['-tq', target]);
    unzipOk = true;
  } catch {
    unzipOk = false;
  }
  check(unzipOk, 'unzip -tq accepts the archive');
  const out = mkdtempSync(join(home, '.unpacked-'));
  execFileSync('unzip', ['-q', target, '-d', out]);
  for (const rel of ['notes.txt', 'data.csv', 'photo.jpg', 'sub/deep.md', 'big.log'])
    check(readFileSync(join(out, 'report', rel)).equals(readFileSync(join(source, rel))), `${rel} comes back with the same bytes`);
  check(lstatSync(join(out, 'report', 'link')).isSymbolicLink(), 'the link is kept as a link');
  check(lstatSync(join(out, 'report', 'empty')).isDirectory(), 'the empty folder is kept');
  rmSync(out, { recursive: true, force: true });
  rmSync(target);
}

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
  zipJob(report, backups);
  // The verified copy refuses a folder holding a link: the page's road copies
  // the same folder without it.
  rmSync(join(report, 'link'));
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

  // 2. The destination chosen with "Other folder…".
  await byText('button', 'Other folder…').click();
  const card = browser.$(`.dest-card[data-destination=${q(backups)}]`);
  await chooseInDialog('Destination folder', backups, () => card.isExisting());
  equal(await card.getAttribute('aria-pressed'), 'true', 'the chosen folder is the chosen destination');
  check((await card.getText()).includes('Chosen folder'), 'its card names its kind');
  const go = browser.$('[data-action="archive"]');
  equal(await go.getText(), `Archive ${bytes(allocated(report))} to Backups`, 'the start button names the size and place');
  check(!/zip|compress/i.test(await textOf('.archive-screen')), 'the screen offers no ZIP archive and no compression');
  equal(await browser.$$('.archive-screen [role=radiogroup]').length, 0, 'there is no way of archiving to choose');
  await bothThemes('archive-ready', { layout: true });

  // 3. A destination short of room refuses before copying anything.
  setDisks({ ...roomy, [backups]: { available: 10 * 1048576, total: TOTAL } });
  await go.click();
  const refusal = /^Not enough space in the destination: (.+) needed, (.+) available\.$/;
  await waitFor('the copy is refused for want of room', async () => refusal.test((await textOf('.archive-screen [role=alert]')) ?? ''));
  equal(refusal.exec(await textOf('.archive-screen [role=alert]'))?.[2], bytes(10 * 1048576), 'the refusal gives the free space');
  equal(readdirSync(backups), [], 'nothing was written');
  await bothThemes('archive-no-room', { layout: true });
  setDisks(roomy);

  // 4. The verified copy with its progress, then its report.
  await watchProgress();
  await go.click();
  await waitFor('the copy is verified', async () => browser.$('[data-report="copy"]').isExisting(), 120000);
  const progress = await seenProgress();
  check(
    progress.some((t) => /^Copying · .+ \/ .+/.test(t)) && progress.every((t) => /^Copying · /.test(t)),
    `progress was shown while copying (${JSON.stringify(progress.slice(0, 4))}… ${progress.length} texts)`,
  );
  const copyFigures = await figures('[data-report="copy"]');
  equal(copyFigures['Verified copies'], '1 / 1', 'the copy is verified');
  equal(copyFigures.Destination, 'Backups', 'into the chosen folder');
  const copyRows = await rows('[data-report="copy"]');
  equal(copyRows.map((r) => [r.path, r.notes, r.refused]), [[report, '5 files verified', false]], 'its row counts the files verified');
  // The copy keeps the item's place under the home.
  const copied = join(backups, 'Vontrel Archive', 'Projects', 'report');
  for (const rel of ['notes.txt', 'data.csv', 'photo.jpg', 'sub/deep.md', 'big.log'])
    check(readFileSync(join(copied, rel)).equals(readFileSync(join(report, rel))), `the copy of ${rel} has the same bytes`);
  await intoView('[data-report="copy"]');
  await bothThemes('archive-copy-report', { layout: true });

  // 5. The verified original goes through the dry run and the confirmation.
  await cleanupOriginals([report]);
  await bothThemes('archive-dry-run', { layout: true });
  await browser.$('[data-testid=dry-run] .button-row button.primary').click();
  await browser.$('.dialog').waitForExist({ timeout: WAIT });
  equal(await textOf('.dialog h2'), 'Move to the Trash?', 'the trash confirmation');
  await browser.$('.dialog .dialog-actions button.primary').click();
  await waitFor('the cleanup report comes', async () => browser.$('[data-testid=cleanup-report]').isExisting(), 30000);
  check(!existsSync(report), 'the original left its place for the trash');
  check(existsSync(join(copied, 'notes.txt')), 'the copy stays');
  await intoView('[data-testid=cleanup-report]');
  await bothThemes('archive-cleaned', { layout: true });

  // 6. A new archive starts from an empty list.
  await byText('button', 'Start a new archive').click();
  await waitFor('the list is empty again', async () =>
    (await textOf('[data-panel="items"] .panel-head .muted')) === 'Add files or folders.',
  );
  await byText('button', 'Folders…').click();
  await chooseInDialog('Folders to archive', letters, () => browser.$(`.archive-item[data-path=${q(letters)}]`).isExisting());
  await browser.$(`.dest-card[data-destination=${q(backups)}]`).click();
  await browser.$('[data-action="archive"]').click();
  await waitFor('the second copy is verified', async () => browser.$('[data-report="copy"]').isExisting(), 60000);
  for (const n of ['a.txt', 'b.pdf'])
    check(readFileSync(join(backups, 'Vontrel Archive', 'Letters', n)).equals(readFileSync(join(letters, n))), `the copy of ${n} has the same bytes`);
});
