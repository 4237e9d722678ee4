// Opening a folder in the explorer of the real window, timed from the double
// click to the first frame painted with the folder's rows: a folder of 20,000
// files beside one of 12, interleaved in one session, several runs each.
//
//   bench/explorer_open.sh [BUILD_DIR] [RUNS]     (from the repository root)
//
// The times are taken inside the page and read through WebDriver: the
// double click's event time, and the time of the first task after the frame
// that shows a row of the opened folder (a timer set from that frame's
// animation callback runs once the frame is painted). Beside them, for the
// large folder: the same listing asked through the bridge alone (command,
// transport and parse) and its JSON size.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { $, check, home, invoke, main, q, start, tabById, until, go, writeSettings } from '../ui/e2e/lib.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const BIG = Number(process.env.BIG ?? 20000);

// A deterministic generator, so that every run lists the same names.
let seed = 20240611;
const rand = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const syllables = ['ka', 'lo', 'mi', 'ne', 'ra', 'to', 'vu', 'sel', 'dor', 'pin', 'grat', 'zu'];
const exts = ['txt', 'log', 'json', 'png', 'jpg', 'md', 'csv', 'bin', 'cache', ''];
const word = () => Array.from({ length: 2 + Math.floor(rand() * 4) }, () => syllables[Math.floor(rand() * syllables.length)]).join('');

function fill(folder, n) {
  mkdirSync(folder, { recursive: true });
  const used = new Set();
  while (used.size < n) {
    const ext = exts[Math.floor(rand() * exts.length)];
    const name = `${word()}_${word()}-${Math.floor(rand() * 100000)}${ext ? `.${ext}` : ''}`;
    if (used.has(name)) continue;
    used.add(name);
    writeFileSync(join(folder, name), Buffer.alloc(Math.floor(rand() * 6000)));
  }
}

const big = join(home, 'Projets', 'flat cache');
const small = join(home, 'Projets', 'notes');
fill(big, BIG);
fill(small, 12);
const parent = join(home, 'Projets');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms  (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}; ${xs.map((x) => x.toFixed(0)).join(' ')})`;

// In the page: arms the probe for one opening of `folder`.
function arm(folder) {
  const probe = { t0: null, t1: null };
  window.__openProbe = probe;
  const prefix = `${folder}/`;
  window.addEventListener('dblclick', () => (probe.t0 = performance.now()), { capture: true, once: true });
  const seen = () => [...document.querySelectorAll('.file-row[data-path]')].some((r) => r.getAttribute('data-path').startsWith(prefix));
  const obs = new MutationObserver(() => {
    if (probe.t0 === null || !seen()) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => (probe.t1 = performance.now()), 0));
  });
  obs.observe(document.body, { childList: true, subtree: true });
}

let browser;
// How many rows of the document are children of `folder`.
const rowsOf = (folder) =>
  browser.execute(
    (p) =>
      [...document.querySelectorAll('.file-row[data-path]')].filter((r) => {
        const path = r.getAttribute('data-path');
        return path.startsWith(p) && !path.slice(p.length).includes('/');
      }).length,
    `${folder}/`,
  );

async function openOnce(folder) {
  // Back in the parent, settled.
  if ((await rowsOf(parent)) === 0) {
    await $('.crumbs .icon-btn').click();
    await until(async () => (await rowsOf(parent)) > 0, 20000);
  }
  await browser.execute(arm, folder);
  // On a loaded machine the two clicks can come too far apart to make a
  // double click: the page then saw none, and it is given again.
  for (let tries = 0; tries < 3; tries += 1) {
    await browser.$(`.file-row[data-path=${q(folder)}]`).doubleClick().catch(() => {});
    if (await until(() => browser.execute(() => window.__openProbe.t0 !== null), 3000, 10)) break;
  }
  const done = await until(() => browser.execute(() => window.__openProbe.t1 !== null), 30000, 10);
  check(done, `${folder.replace(home, '~')} opens`);
  if (!done) {
    const state = await browser.execute(() => ({
      probe: window.__openProbe,
      rows: [...document.querySelectorAll('.file-row[data-path]')].slice(0, 3).map((r) => r.getAttribute('data-path')),
      crumbs: document.querySelector('.crumbs')?.textContent,
    }));
    console.log(JSON.stringify(state));
    return null;
  }
  // Settled: the whole folder is in (the count of its rows is shown).
  const whole = await until(
    () => browser.execute(() => (document.querySelector('[data-testid="row-count"]')?.textContent ?? '…') !== '…'),
    60000,
    10,
  );
  check(whole, `${folder.replace(home, '~')} is listed whole`);
  const t2 = await browser.execute(() => performance.now());
  const { t0, t1 } = await browser.execute(() => window.__openProbe);
  return { painted: t1 - t0, whole: t2 - t0 };
}

await main('explorer_open', async () => {
  writeSettings({ language: 'en' });
  browser = await start();
  const scan = await invoke(browser, 'start_tree_scan', { root: home, scanId: Date.now() });
  check(scan.err === undefined, 'the scan starts');
  await until(async () => (await invoke(browser, 'tree_summary')).ok !== null, 60000);
  await go('analysis');
  await tabById('explorer');
  await until(async () => (await browser.$(`.file-row[data-path=${q(parent)}]`).isExisting()), 20000);
  await $(`.file-row[data-path=${q(parent)}]`).doubleClick();
  await until(async () => (await rowsOf(parent)) > 0, 20000);

  // One warm-up of each, not counted.
  await openOnce(big);
  await openOnce(small);
  const times = { big: [], small: [], bigWhole: [] };
  for (let i = 0; i < RUNS; i += 1) {
    const order = i % 2 === 0 ? ['big', 'small'] : ['small', 'big'];
    for (const which of order) {
      const t = await openOnce(which === 'big' ? big : small);
      if (t === null) continue;
      times[which].push(t.painted);
      if (which === 'big') times.bigWhole.push(t.whole);
    }
  }

  // The bridge alone: the command, its transport and the parse, from the page.
  const bridge = [];
  let size = 0;
  for (let i = 0; i < RUNS; i += 1) {
    const r = await browser.executeAsync((path, done) => {
      const t = performance.now();
      window.__VONTREL_IPC__.invoke('list_directory', { path }).then((v) => {
        const ms = performance.now() - t;
        const p = performance.now();
        const text = JSON.stringify(v);
        const parse = JSON.parse(text) && performance.now() - p;
        done({ ms, bytes: text.length, entries: v.entries.length, stringifyParse: parse });
      }, (e) => done({ ms: -1, err: String(e) }));
    }, big);
    check(r.ms >= 0, `the bridge lists the large folder${r.err ? ` (${r.err})` : ''}`);
    bridge.push(r.ms);
    size = r.bytes;
    check(r.entries === BIG, `the listing holds ${BIG} entries (${r.entries})`);
  }

  // The first rows alone, as the explorer asks for them under its default
  // sort: the native reading of every entry's size, the choice of the first
  // rows, their transport and parse.
  const head = [];
  for (let i = 0; i < RUNS; i += 1) {
    const r = await browser.executeAsync((path, done) => {
      const t = performance.now();
      window.__VONTREL_IPC__.invoke('list_directory', { path, first: 100, by: 'size', ascending: false }).then(
        (v) => done({ ms: performance.now() - t, rows: v.entries.length, total: v.total }),
        (e) => done({ ms: -1, err: String(e) }),
      );
    }, big);
    check(r.ms >= 0 && r.rows === 100 && r.total === BIG, `the bridge gives the first 100 rows of ${BIG}${r.err ? ` (${r.err})` : ''}`);
    head.push(r.ms);
  }

  const rendered = await browser.execute(() => document.querySelectorAll('.file-row[data-path]').length);
  console.log(`\n== explorer: double click to painted rows, ${RUNS} runs each, interleaved`);
  console.log(`${BIG} files: ${fmt(times.big)}`);
  console.log(`12 files:    ${fmt(times.small)}`);
  console.log(`${BIG} files, until every row is in (polled, an upper bound): ${fmt(times.bigWhole)}`);
  console.log(`bridge alone (list_directory of ${BIG} entries, ${(size / 1e6).toFixed(1)} MB of JSON): ${fmt(bridge)}`);
  console.log(`bridge alone, the first 100 rows by size: ${fmt(head)}`);
  console.log(`rows in the document after opening: ${rendered}`);
  console.log(`load average at the end: ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const limit = Number(process.env.LIMIT ?? 0);
  if (limit > 0) check(median(times.big) <= limit, `the ${BIG}-file folder paints within ${limit} ms (median ${median(times.big).toFixed(0)})`);
});
