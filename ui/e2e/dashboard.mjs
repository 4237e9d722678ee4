// End-to-end road of the dashboard and the disks screen in the real program,
// on an English page: the system volume's free and used space are those the
// scenario gives the disks (so that no other writer moves them), the measure
// card fills in, the history chart draws the samples of the
// data folder, a scan of the home gives the disk map whose tile opens the
// explorer; the disks screen lists the volumes with their free space and
// measures what the system takes up. Screenshots of both screens in both
// themes.
//
//   VONTREL_BIN=path/to/vontrel node e2e/dashboard.mjs OUT_DIR
//
// (see lib.mjs for the virtual screen and session bus it runs under).
process.env.VONTREL_E2E_BARE_HOME = '1';
const { mkdirSync, readFileSync, writeFileSync } = await import('node:fs');
const { join } = await import('node:path');
const {
  $, automationSwitch, bothThemes, check, dataDir, equal, go, home, main, session, setDisks, shellUp, START, text, until, use,
  tableMounts, waitFor, writeSettings,
} = await import('./lib.mjs');

const GiB = 1024 ** 3;
const DAY = 86400;

// ------------------------------------------------------------- fixtures

const file = (rel, size) => {
  mkdirSync(join(home, rel, '..'), { recursive: true });
  writeFileSync(join(home, rel), Buffer.alloc(size, 0x61));
};
file('Videos/holiday.mp4', 3_000_000);
file('Documents/report.pdf', 900_000);
file('Documents/notes.txt', 20_000);
file('Music/song.flac', 1_500_000);

// Six readings of the last weeks, the newest half an hour ago (so the scan
// below adds none: at most one an hour).
const now = Math.floor(Date.now() / 1000);
const samples = [
  [40, 50],
  [20, 52],
  [12, 54],
  [8, 55],
  [3, 53],
  [1 / 48, 51],
].map(([days, used]) => ({ dateUnix: Math.round(now - days * DAY), used: used * GiB, total: 200 * GiB }));
writeFileSync(join(dataDir, 'disk-history.jsonl'), samples.map((s) => JSON.stringify(s)).join('\n') + '\n');
writeSettings({ language: 'en' });

// Every volume's figures, in bytes: 87.3 GiB free of 240 GiB.
const disk = { size: 240 * GiB, avail: Math.round(87.3 * GiB) };
setDisks({ '/': { available: disk.avail, total: disk.size } });
// The page's GiB figure ("12.3 GiB") back to bytes.
const gibOf = (text) => Number(text.replace(/,/g, '').replace(' GiB', '')) * GiB;
const near = (got, want, slack, what) => check(Math.abs(got - want) <= slack, `${what} (${got} against ${want})`);

let browser;
// Both themes, each from the top of the content.
const shots = (name) =>
  bothThemes(name, { layout: true, before: () => browser.execute(() => document.querySelector('.content')?.scrollTo(0, 0)) });

// ------------------------------------------------------------- scenario

async function dashboard() {
  // The measure card fills in: it shows its progress, then the figures.
  await waitFor('the measure ends', async () => !['—', null].includes(await text('[data-metric="available"] .value')) && !(await $('[data-testid="measure-card"] .progress').isExisting()));
  const root = disk;
  // The figures are shown to a tenth of a GiB.
  near(gibOf(await text('[data-testid="capacity-free"]')), root.avail, 0.06 * GiB, 'the free space is that of /');
  near(gibOf(await text('[data-metric="available"] .value')), root.avail, 0.06 * GiB, 'the available tile is that of /');
  // Used is what is not available to the user: the size less its available.
  near(gibOf(await text('[data-testid="capacity-used"]')), root.size - root.avail, 0.06 * GiB, 'the used space is the size less its available');
  equal(
    await text('[data-testid="capacity-percent"]'),
    `${Math.round((100 * (root.size - root.avail)) / root.size)} %`,
    'the share in use',
  );
  check(!(await $('[data-metric="rebuildable"]').isExisting()), 'a home without developer folders is not a developer’s: no rebuildable tile');
  check(await $('[data-metric="safe"]').isExisting(), 'the safe-to-free tile');

  // The history chart: every sample of the last 30 days and the one before.
  await waitFor('the history chart is drawn', () => $('[data-testid="history-plot"]').isExisting());
  equal(await $('[data-testid="history-plot"]').getAttribute('data-points'), String(samples.length), 'the chart draws the samples of the data folder');
  check(/^M[\d.,]+ C/.test(await $('[data-testid="history-line"]').getAttribute('d')), 'the line is a curve through them');
  equal(await text('[data-testid="history-change"]'), '− 4 GiB this week', 'the change since a week ago');
  await $('button=7 days').click();
  equal(await $('[data-testid="history-plot"]').getAttribute('data-points'), '3', 'seven days: the two readings and the one before');
  await $('button=30 days').click();
  // The trend panel around the chart: the ring of the last reading, its figures, a point's tooltip.
  equal(await text('[data-testid="disk-history"] .ring-pct'), '26%', 'the ring shows the share of the last reading');
  equal(await text('[data-testid="disk-history"] .ring-used'), '51 GiB used', 'and what it uses');
  equal(await text('[data-testid="disk-history"] .ring-total'), 'of 200 GiB', 'of the whole disk');
  await $('[data-testid="history-plot"]').moveTo();
  await waitFor('a point of the plot shows its tooltip', async () => / · \d+ GiB$/.test((await text('.trend-tip')) ?? ''));
  await browser.execute(() => document.querySelector('[data-testid="disk-history"]').scrollIntoView({ block: 'start' }));
  await bothThemes('dashboard-trend', { layout: true });
  await browser.execute(() => window.scrollTo(0, 0));

  // No scan yet: the invitation and the safeguards side by side, no map.
  check(await $('[data-testid="heaviest-folders"]').isExisting(), 'the invitation to scan the home');
  check(!(await $('[data-testid="disk-map"]').isExisting()), 'no disk map before a scan');
  check(await $('[data-testid="trash-summary"]').isExisting(), 'the trash panel sits on the dashboard');
  await shots('dashboard-first');

  await $('button=Scan my home folder').click();
  await waitFor('the scan of the home ends', () => $('[data-testid="scan-result"]').isExisting(), 30000);
  await go('overview');
  await waitFor('the disk map shows the top folders of the last scan', async () => (await browser.$$('.disk-map .treemap > .tile').length) >= 3);
  const tiles = await browser.execute(() => [...document.querySelectorAll('.disk-map .treemap > .tile')].map((t) => t.textContent));
  for (const name of ['Videos', 'Music', 'Documents'])
    check(tiles.some((t) => t.startsWith(name)), `the map has a tile for ${name}`);
  check(await $('[data-testid="safeguards"]').isExisting(), 'the safeguards stay');
  check(!(await $('[data-testid="heaviest-folders"]').isExisting()), 'the invitation goes once a scan exists');
  await shots('dashboard');

  const inExplorer = async () =>
    (await browser.execute(() => document.querySelector('.breadcrumbs')?.textContent)) === 'Vontrel/Analysis/Explorer' &&
    (await $(`.file-row[data-path="${join(home, 'Videos', 'holiday.mp4')}"]`).isExisting());
  // The first click selects the tile and draws the map again: a double click
  // that straddles that redraw is tried once more.
  let opened = false;
  for (let attempt = 0; attempt < 3 && !opened; attempt += 1) {
    let videos = null;
    for (const t of await browser.$$('.disk-map .treemap > .tile')) if ((await t.getText()).startsWith('Videos')) videos = t;
    if (!videos) {
      opened = await until(inExplorer, 8000);
      break;
    }
    await videos.doubleClick();
    opened = await until(inExplorer, 8000);
  }
  check(opened, 'a double click opens the explorer on that folder');
}

async function disks() {
  await go('disks');
  // The pointer leaves the map it double-clicked, and its tooltip with it.
  await browser.action('pointer').move({ x: 5, y: 5, origin: 'viewport' }).perform();
  await waitFor('the volumes are listed', () => $('.volume-row[data-volume="/"]').isExisting());
  const listed = await browser.execute(() => [...document.querySelectorAll('[data-testid="volumes"] .volume-row')].map((r) => r.getAttribute('data-volume')));
  equal(listed[0], '/', 'the system volume first');
  // The volumes are those of the scenario's mount table, no other of the machine's.
  const table = tableMounts();
  check(listed.every((mount) => table.includes(mount)), `only the volumes of the scenario's mount table are listed (${listed.join(', ')})`);
  // Every listed volume's free space is its reading's.
  const units = { bytes: 1, KiB: 1024, MiB: 1024 ** 2, GiB: GiB, TiB: 1024 ** 4 };
  for (const mount of listed) {
    const free = await $(`.volume-row[data-volume="${mount}"] [data-testid="volume-free"]`).getText();
    const [n, unit] = free.replace(' free', '').split(' ');
    const bytes = Number(n.replace(/,/g, '')) * units[unit];
    near(bytes, disk.avail, Math.max(0.06 * bytes, 64 * 1024 * 1024), `the free space of ${mount} is its reading’s`);
  }
  await waitFor('the system-space measure ends', async () =>
    (await browser.$$('[data-testid="system-space"] .system-row').length) > 0 ||
    (await $('[data-testid="system-space"]').getText()).includes('Nothing notable to report.'),
  60000);
  const rows = await browser.execute(() => [...document.querySelectorAll('[data-testid="system-space"] .system-row')].map((r) => r.getAttribute('data-system')));
  check(rows.includes('caches'), `the home’s caches are measured (${rows.join(', ')})`);
  check(rows.includes('temp'), 'the temporary files are measured');
  check(!(await $('[data-testid="system-space"] .progress').isExisting()), 'no progress once measured');
  check(await $('[data-testid="partitions"]').isExisting(), 'the partition panel');
  await shots('disks');
}

await main('dashboard', async () => {
  browser = use(await session([automationSwitch]), { wait: 20000 });
  await browser.url(START);
  await shellUp(browser);
  await dashboard();
  await disks();
});
