// End-to-end road of a full disk under the data folder, in the real program:
// the data folder is a small tmpfs filled to its last byte. A check of the
// watch from the dashboard and a scan of the home both still give their
// result, and each says, in the words the page shows, that it could not be
// saved. A file of the home sent to the trash stays where it is, since the
// record of its move cannot be written, and the cleanup's report says the
// journal was not saved and why. Nothing of the program's temporary files
// stays in the data folder.
// Needs the right to mount a tmpfs (root); exits with 77 (skipped) without.
//
//   VONTREL_BIN=path/to/vontrel node e2e/full-disk.mjs OUT_DIR   (see lib.mjs)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { addMounts, bothThemes, check, dataDir, go, home, main, press, q, shown, start, until, waitFor, writeSettings } from './lib.mjs';

const WAIT = 30000;
const SKIPPED = 77;

mkdirSync(dataDir, { recursive: true });
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', dataDir], { stdio: 'ignore' });
} catch {
  console.log('skip: mounting a tmpfs is not permitted here');
  process.exit(SKIPPED);
}
// The program sees its data folder's volume.
addMounts(dataDir);
const unmount = () => {
  try {
    execFileSync('umount', ['-l', dataDir], { stdio: 'ignore' });
  } catch {
    // already gone
  }
};

// The watch on, in English; then the folder filled to its last byte.
writeSettings({ language: 'en', watch: { enabled: true, thresholdMib: 100, intervalHours: 6, autoClean: false } });
try {
  execFileSync('dd', ['if=/dev/zero', `of=${join(dataDir, 'filler')}`, 'bs=4k'], { stdio: 'ignore' });
} catch {
  // dd ends with "No space left on device": the folder is full.
}

// The file the cleanup is asked to move.
const kept = join(home, 'old-notes.txt');
writeFileSync(kept, Buffer.alloc(6000, 110));

const leftovers = () => readdirSync(dataDir).filter((n) => n.endsWith('.tmp'));

async function scenario() {
  const browser = await start({ wait: WAIT });
  try {
    // The dashboard checks once on its first visit.
    await waitFor('the watch panel is shown', async () => browser.$('#watch').isExisting());
    const told = "The watch's state could not be saved";
    const watchSaid = await until(
      async () => (await browser.$('#watch').getText()).includes(told) && (await browser.$('[data-testid=watch-status]').getText()).startsWith('Checked on'),
      60000,
    );
    check(watchSaid, `the watch's report says it could not be saved (${(await browser.$('#watch').getText()).slice(0, 400)})`);
    check((await browser.$('#watch').getText()).includes('No space left on device'), 'with the system’s reason');
    await bothThemes('01-watch-not-saved');

    // A scan of the home: its result, and the warning under it.
    await go('analysis');
    const homeButton = browser.$(`.location[data-path=${q(home)}]`);
    await waitFor('the home folder is among the locations', async () => homeButton.isEnabled());
    await homeButton.click();
    await waitFor(
      'the scan ends with its result',
      async () => (await browser.$('[data-testid="scan-result"]').isExisting()) && !(await browser.$('.scan-screen .progress').isExisting()),
      60000,
    );
    const screen = await browser.$('.scan-screen').getText();
    check(screen.includes('The scan could not be saved for the next start'), 'the scan says it could not be saved for the next start');
    await bothThemes('02-scan-not-saved');

    // A file of the home to the trash, from the explorer and the selection.
    await press('[data-testid=scan-result] .panel-head button.secondary');
    await press(`.file-row[data-path=${q(kept)}] input[type=checkbox]`);
    await press('[data-testid=selection-button]');
    await shown('[data-testid=selection-panel]');
    await press('[data-testid=cleanup-panel] > .button-row button.primary');
    await shown('[data-testid=dry-run]', 30000);
    await press('[data-testid=dry-run] .button-row button.primary');
    await press('.dialog .dialog-actions button.primary');
    await shown('[data-testid=cleanup-report]', 60000);
    const report = await browser.$('[data-testid=cleanup-report]').getText();
    check(report.includes('Journal not saved. The journal could not be saved: No space left on device'), `the report says the journal was not saved (${report.slice(0, 400)})`);
    check(report.includes('Not moved: the record of this move could not be saved'), 'the item says why it was not moved');
    check(existsSync(kept), 'the file is still in its place');
    await bothThemes('03-cleanup-journal-not-saved');
    check(leftovers().length === 0, `no temporary file stays in the data folder (${JSON.stringify(leftovers())})`);
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

await main('full-disk', async () => {
  try {
    await scenario();
  } finally {
    unmount();
  }
});
