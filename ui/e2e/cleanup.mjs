// End-to-end road of a cleanup in the real program, on a French page: files
// of a fresh home are scanned, ticked in the explorer and gathered in the
// selection drawer; the native dry run allows some and refuses others with
// its reasons; the allowed ones go to the trash with per-item progress and a
// report; two more are deleted for good once "SUPPRIMER" is typed; the
// dashboard's trash panel shows what the trash holds and empties it, and
// the dashboard's map of the home follows at once; the
// explorer reads the trash, which lies in the scanned home, as it is on disk
// after each step, a put-back from the restore screen included, up to the
// home; a name that is not UTF-8 cannot be ticked, and its row and its
// properties panel say why; the trash's own folders cannot be ticked; a view
// of the sensitive ~/.ssh bound elsewhere in the home is refused by the dry
// run as what it is.
//
//   VONTREL_BIN=path/to/vontrel node e2e/cleanup.mjs OUT_DIR
//
// (see lib.mjs for the virtual screen and session bus it runs under).
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  $, addMounts, appBin, automationSwitch, bothThemes, check, equal, figures, home, intoView, invoke, main, press, screenshot, session, setTheme,
  shellUp, shown, START, text, texts, typeInto, until, use, writeSettings,
} from './lib.mjs';

const WAIT = 20000;

// ------------------------------------------------------------- fixtures

const work = join(home, 'Work');
const at = (...parts) => join(work, ...parts);
const files = {
  [at('rapport-2023.txt')]: 20000,
  [at('notes-anciennes.md')]: 6000,
  // Large enough that the trash it goes to weighs on the dashboard's map.
  [at('old-build', 'a.bin')]: 3_000_000,
  [at('old-build', 'b.bin')]: 12000,
  [at('archive', 'brouillon.txt')]: 1000,
  [at('archive', 'garder', 'contrat.pdf')]: 3000,
  [at('export.csv')]: 9000,
  [at('scratch', 'tmp1.log')]: 5000,
  [at('scratch', 'tmp2.log')]: 7000,
};
const kept = at('archive', 'garder'); // excluded from cleanups by the user
for (const [path, size] of Object.entries(files)) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, Buffer.alloc(size, path.length % 26 + 97));
}
// A name that is not UTF-8 (Latin-1 bytes): the page has it with its invalid
// bytes replaced.
writeFileSync(Buffer.concat([Buffer.from(`${work}/caf`), Buffer.from([0xe9]), Buffer.from(' cr'), Buffer.from([0xe8]), Buffer.from('me.txt')]), 'odd');
const oddName = at('caf\uFFFD cr\uFFFDme.txt');
const cannotName = 'Son nom ne peut pas être représenté : renommez-le depuis le gestionnaire de fichiers pour pouvoir le nettoyer.';
// The sensitive ~/.ssh, and a view of it that the scenario binds at
// ~/Vues/ssh where mounting is permitted: the view's path names no
// protected place, what it shows is the key itself.
const sshKey = join(home, '.ssh', 'id_ed25519');
mkdirSync(join(home, '.ssh'), { recursive: true, mode: 0o700 });
writeFileSync(sshKey, 'private key');
const views = join(home, 'Vues');
const sshView = join(views, 'ssh');
const viewKey = join(sshView, 'id_ed25519');
mkdirSync(sshView, { recursive: true });
const sensitiveRefusal = 'Protégé : Données sensibles (trousseaux, clés, messagerie, historiques, conversations, volumes Docker).';

// Sizes as the native side counts them: a file's allocated blocks; a folder's
// own blocks and everything below it.
const allocated = (path) => {
  const st = lstatSync(path);
  let sum = st.blocks * 512;
  // Names as bytes: one of them is not UTF-8.
  const bytes = Buffer.isBuffer(path) ? path : Buffer.from(path);
  if (st.isDirectory())
    for (const name of readdirSync(path, { encoding: 'buffer' })) sum += allocated(Buffer.concat([bytes, Buffer.from('/'), name]));
  return sum;
};

// The page's size text on a French page.
const bytesFr = (n) => {
  const units = ['octets', 'Kio', 'Mio', 'Gio', 'Tio'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${new Intl.NumberFormat('fr-FR', { maximumFractionDigits: unit === 0 ? 0 : 1 }).format(value)} ${units[unit]}`;
};

// The home trash, and what it really holds by the trash's own measure: a
// stored file counts its length, a stored folder its allocated size.
const trash = join(home, 'data', 'Trash');
const trashNames = (sub) => (existsSync(join(trash, sub)) ? readdirSync(join(trash, sub)).sort() : []);
const trashHolds = () => {
  let bytes = 0;
  for (const info of trashNames('info')) {
    const stored = join(trash, 'files', info.replace(/\.trashinfo$/, ''));
    const st = lstatSync(stored);
    bytes += st.isDirectory() ? allocated(stored) : st.size;
  }
  return { bytes, items: trashNames('info').length };
};
// The original path an information file names.
const trashedFrom = (name) => {
  const text = readFileSync(join(trash, 'info', `${name}.trashinfo`), 'utf8');
  const path = /^Path=(.*)$/m.exec(text)?.[1];
  return { path: path === undefined ? null : decodeURIComponent(path), dated: /^DeletionDate=\d{4}-\d\d-\d\dT/m.test(text) };
};

// ------------------------------------------------------------ page helpers

let browser;
const row = (path) => `.file-row[data-path="${path}"]`;
// The size a row of the explorer shows.
const rowSize = (path) => text(`${row(path)} .cell.size > span`);
const tick = (path) => press(`${row(path)} input[type=checkbox]`);
// Double-clicks a folder's row and waits for its listing.
const openFolder = async (path, child) => {
  await (await shown(row(path))).doubleClick();
  await shown(row(child));
};
// The figures in the order they are shown.
const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => figureOrder.indexOf(a) - figureOrder.indexOf(b)));
const figureOrder = ['Autorisés', 'Refusés', 'Espace récupérable estimé', 'Fichiers concernés'];
// Each result row of a block: path → {notes, size, refused}.
const resultRows = (scope) =>
  browser.execute(
    (s) =>
      [...document.querySelectorAll(`${s} .result-row`)].map((r) => ({
        path: r.dataset.path,
        notes: r.querySelector('.result-notes').textContent,
        size: r.querySelector('.result-size')?.textContent ?? '',
        refused: r.classList.contains('refused'),
      })),
    scope,
  );

// Records what the progress count shows while a cleanup runs, and the
// native "cleanup" events, from before the start.
const recordRun = () =>
  browser.executeAsync((done) => {
    window.__counts = [];
    window.__events = [];
    const note = () => {
      const t = document.querySelector('[data-testid=cleanup-count]')?.textContent;
      if (t !== undefined && window.__counts[window.__counts.length - 1] !== t) window.__counts.push(t);
    };
    window.__observer?.disconnect();
    window.__observer = new MutationObserver(note);
    window.__observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    const ipc = window.__VONTREL_IPC__;
    if (window.__cleanupHandler === undefined) {
      window.__cleanupHandler = ipc.transformCallback((ev) => window.__events.push(ev.payload));
      ipc
        .invoke('plugin:event|listen', { event: 'cleanup', target: { kind: 'Any' }, handler: window.__cleanupHandler })
        .then(() => done(true), (e) => done(String(e)));
    } else done(true);
  });
const recorded = () => browser.execute(() => ({ counts: window.__counts, events: window.__events }));

// Checks the recorded run: one "item" event per started item, in order,
// then "done"; on screen, the count started at "0 / n" and only went up, out
// of the items of the run. The start is shown at once by the click that
// starts the run, before the native side can answer; what follows may be
// seen only in part: a run of a few files ends within a frame or two, and
// the page then shows several of its steps at once, down to none before the
// report (whose counts the scenario checks next).
function checkProgress(run, paths, what) {
  const items = run.events.filter((e) => e.kind === 'item');
  equal(items.map((e) => e.result.path), paths, `${what}: one "item" event per item, in order`);
  equal(run.events[run.events.length - 1]?.kind, 'done', `${what}: the run ends with its report`);
  const n = paths.length;
  equal(run.counts[0], `0 / ${n}`, `${what}: the progress showed its start (${JSON.stringify(run.counts)})`);
  const seen = run.counts.map((c) => (new RegExp(`^\\d+ / ${n}$`).test(c) ? Number.parseInt(c, 10) : NaN));
  check(
    seen.every((k, i) => k <= n && (i === 0 || k > seen[i - 1])),
    `${what}: the progress counted the run's items, never back (${JSON.stringify(run.counts)})`,
  );
}

// The explorer in the home's data folder: the trash and its two folders
// read their size on disk. Leaves the explorer at the home.
async function trashSizes(what) {
  // Opened from the keyboard: the row clicked has the focus, and Enter opens it.
  const enter = async (path, child) => {
    await (await shown(row(path))).click();
    await browser.keys('Enter');
    await shown(row(child));
  };
  await press(`.crumbs button.crumb[title="${home}"]`);
  await enter(join(home, 'data'), trash);
  equal(await rowSize(trash), bytesFr(allocated(trash)), `${what}: the trash reads its size on disk`);
  equal(await (await $(`${row(trash)} input[type=checkbox]`)).isEnabled(), false, `${what}: the trash cannot be ticked`);
  await enter(trash, join(trash, 'files'));
  for (const sub of ['files', 'info'])
    equal(await (await $(`${row(join(trash, sub))} input[type=checkbox]`)).isEnabled(), false, `${what}: Trash/${sub} cannot be ticked`);
  for (const sub of ['files', 'info'])
    equal(await rowSize(join(trash, sub)), bytesFr(allocated(join(trash, sub))), `${what}: Trash/${sub} reads its size on disk`);
  await press(`.crumbs button.crumb[title="${home}"]`);
  await shown(row(work));
}

// What a fresh scan would give `dir`, a folder on the way to the fixture
// or the trash: what lies in `onDisk` (the fixture's folder, the trash) as
// `allocated` counts it, the folders on the way to them the same way, and
// the rest (the program's own data, the web engine's storage and caches,
// which it writes as it runs and no cleanup touches) as the scan found it,
// from the native listing.
async function freshTotal(dir, onDisk) {
  let sum = lstatSync(dir).blocks * 512;
  const rows = (await invoke(browser, 'list_directory', { path: dir })).ok.entries;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (onDisk.includes(path)) sum += allocated(path);
    else if (onDisk.some((p) => p.startsWith(`${path}/`))) sum += await freshTotal(path, onDisk);
    else sum += rows.find((e) => e.path === path)?.allocated ?? 0;
  }
  return sum;
}
// The size the native listing of `folder` gives its row `path`.
const listedSize = async (folder, path) =>
  (await invoke(browser, 'list_directory', { path: folder })).ok.entries.find((e) => e.path === path)?.allocated ?? null;

// ---------------------------------------------------------------- scenario

async function scenario() {
  writeSettings({ language: 'fr', exclusions: [kept] });
  let bound = false;
  try {
    execFileSync('mount', ['--bind', join(home, '.ssh'), sshView], { stdio: 'ignore' });
    bound = true;
    addMounts(sshView);
  } catch {
    console.log('skip the bound view of ~/.ssh: bind mounts are not permitted here');
  }
  browser = use(await session([automationSwitch]), { wait: WAIT });
  try {
    await browser.url(START);
    await shellUp(browser);
    await browser.setWindowSize(1440, 900).catch(() => {});
    await setTheme('light');

    // 1. Scan the home, then explore it.
    await press('.nav-button[data-screen=analysis]');
    await press(`button.location[data-path="${home}"]`);
    await shown('[data-testid=scan-result]', 30000);
    await press('[data-testid=scan-result] .panel-head button.secondary');
    await openFolder(work, at('rapport-2023.txt'));

    // 2. Tick rows the way a person does; a protected row cannot be ticked.
    await openFolder(at('archive'), kept);
    const keptBox = await $(`${row(kept)} input[type=checkbox]`);
    equal(await keptBox.isEnabled(), false, 'the excluded folder is protected: its box cannot be ticked');
    await press('.crumbs button.icon-btn');
    await shown(row(at('old-build')));
    // A name that is not text cannot be ticked, and says why; the dry run
    // refuses it with the same reason while it is there.
    const oddBox = await $(`${row(oddName)} input[type=checkbox]`);
    equal(
      [await oddBox.isEnabled(), await oddBox.getAttribute('title')],
      // The page sets its French with a space that does not break before ":".
      [false, cannotName.replace(' :', '\u00a0:')],
      'the row whose name is not text cannot be ticked, with its reason',
    );
    const listed = (await invoke(browser, 'list_directory', { path: work })).ok.entries.find((e) => e.path === oddName);
    equal(listed?.unrepresentable, true, 'the native row says its name is not text');
    const oddDry = await invoke(browser, 'simulate_cleanup', { items: [{ path: oddName, fingerprint: listed?.fingerprint }], action: 'trash' });
    equal(oddDry.ok?.items?.[0]?.refusal, cannotName, 'the dry run refuses it for what it is');
    // Its properties panel, as it reads on screen: the same reason, and no
    // action that would add it to a cleanup.
    await press(row(oddName));
    check(
      await until(async () => (await text('[data-testid=properties] h2')) === 'caf\uFFFD cr\uFFFDme.txt', WAIT),
      'the panel shows the row whose name is not text',
    );
    // (The driver reads a no-break space as a space.)
    const oddPanel = (await text('[data-testid=properties]')).replace(/\u00a0/g, ' ');
    check(oddPanel.includes(cannotName), `the panel says why it cannot be cleaned up (${oddPanel})`);
    // Nor anything that would reach it by a path that names no item.
    for (const action of [
      'Ajouter à la sélection',
      'Placer dans la Corbeille',
      'Supprimer définitivement',
      'Afficher dans le gestionnaire de fichiers',
      'Expliquer',
    ])
      check(!oddPanel.includes(action), `the panel does not offer "${action}"`);
    // The folder first, then the files beside it and the one inside it.
    const chosen = [at('old-build'), at('rapport-2023.txt'), at('notes-anciennes.md'), at('archive')];
    for (const path of chosen) await tick(path);
    await openFolder(at('old-build'), at('old-build', 'a.bin'));
    await tick(at('old-build', 'a.bin'));
    chosen.push(at('old-build', 'a.bin'));
    await press('.crumbs button.icon-btn');
    await shown(row(at('old-build')));
    await screenshot(browser, '01-explorer-ticked-light.png');

    // 3. The drawer gathers them with their total.
    const sizes = Object.fromEntries(chosen.map((p) => [p, allocated(p)]));
    const total = chosen.reduce((s, p) => s + sizes[p], 0);
    equal(
      await text('[data-testid=selection-button]'),
      `Sélection · 5 · ${bytesFr(total)}`,
      'the top bar counts the selection and its size',
    );
    await press('[data-testid=selection-button]');
    await shown('[data-testid=selection-panel]');
    equal(await text('[data-testid=selection-panel] h2'), 'Sélection · 5 éléments', 'the drawer counts the items');
    equal(await text('[data-testid=selection-total]'), `${bytesFr(total)} estimés`, 'the drawer gives their total');
    const order = await browser.execute(() => [...document.querySelectorAll('.selection-row')].map((r) => r.dataset.path));
    equal(order, chosen, 'the drawer lists the items in the order they were ticked');
    const rowSizes = await browser.execute(() =>
      [...document.querySelectorAll('.selection-row')].map((r) => r.querySelector('.row-size').textContent),
    );
    equal(rowSizes, chosen.map((p) => bytesFr(sizes[p])), 'each row shows its allocated size');
    // The drawer's rows have columns of their own: the name and path take
    // most of the row, not the explorer's check-box column.
    const share = await browser.execute(() =>
      [...document.querySelectorAll('.selection-row')].map(
        (r) => r.querySelector('.row-main').getBoundingClientRect().width / r.getBoundingClientRect().width,
      ),
    );
    check(share.every((f) => f > 0.4), `the drawer rows give the name its room (${share.map((f) => f.toFixed(2))})`);
    await bothThemes('02-drawer');

    // 4. The dry run: allowed and refused items with the native reasons.
    await press('[data-testid=cleanup-panel] > .button-row button.primary');
    await shown('[data-testid=dry-run]', 30000);
    const allowed = [at('old-build'), at('rapport-2023.txt'), at('notes-anciennes.md')];
    const allowedBytes = allowed.reduce((s, p) => s + sizes[p], 0);
    equal(
      sorted(await figures('[data-testid=dry-run]')),
      {
        Autorisés: '3',
        Refusés: '2',
        'Espace récupérable estimé': bytesFr(allowedBytes),
        'Fichiers concernés': '4',
      },
      'the dry run figures',
    );
    const dry = await resultRows('[data-testid=dry-run]');
    equal(dry.map((r) => r.path), chosen, 'the dry run lists every item in the order sent');
    const byPath = Object.fromEntries(dry.map((r) => [r.path, r]));
    const refusals = {
      [at('archive')]: `Contient des données protégées (${kept}).`,
      [at('old-build', 'a.bin')]: `Déjà inclus dans ${at('old-build')}.`,
    };
    for (const [path, reason] of Object.entries(refusals)) {
      equal(byPath[path]?.notes, reason, `refused with the native reason: ${path.slice(home.length)}`);
      check(byPath[path]?.refused && byPath[path]?.size === '', `the refused row is dimmed, without a size`);
    }
    for (const path of allowed) {
      check(!byPath[path]?.refused, `allowed: ${path.slice(home.length)}`);
      equal(byPath[path]?.size, bytesFr(sizes[path]), `its size in the dry run`);
    }
    check(
      byPath[at('old-build')]?.notes.includes("Dossier : les fichiers ouverts à l'intérieur ne peuvent pas tous être vérifiés."),
      `the folder carries the native warning (${byPath[at('old-build')]?.notes})`,
    );
    await intoView('[data-testid=dry-run]');
    await bothThemes('03-dry-run');

    // 5. To the trash: confirmation, per-item progress, report.
    await press('[data-testid=dry-run] .button-row button.primary');
    await shown('.dialog');
    equal(await text('.dialog h2'), 'Placer dans la Corbeille\u202f?', 'the trash confirmation');
    const trashBody = await text('.dialog .dialog-body');
    check(
      trashBody.includes(`3 éléments · ${bytesFr(allowedBytes)} · 2 éléments refusés seront ignorés.`),
      `the confirmation counts the allowed and refused items (${trashBody.split('\n')[0]})`,
    );
    await screenshot(browser, '04-trash-confirm-light.png');
    equal(await recordRun(), true, 'the run is recorded');
    const moveButton = await shown('.dialog .dialog-actions button.primary');
    equal(await moveButton.getText(), 'Placer 3 éléments dans la Corbeille', 'the move button names the count');
    await moveButton.click();
    await shown('[data-testid=cleanup-report]', 30000);
    checkProgress(await recorded(), allowed, 'trash');
    equal(await text('[data-testid=cleanup-report] h2'), 'Rapport · Corbeille', 'the report of a move to the trash');
    equal(await text('[data-testid=report-subtitle]'), '3 traités, 0 ignoré, 0 échec', 'the report counts');
    const report = await figures('[data-testid=cleanup-report]');
    equal(report['Espace estimé'], bytesFr(allowedBytes), 'the report estimates the space');
    equal(report['Réellement libéré'], 'Au vidage', 'the space comes back when the trash is emptied');
    const note = await text('[data-testid=cleanup-report] > p.muted');
    check(
      note.startsWith('Dans la Corbeille, les éléments occupent toujours') &&
        note.endsWith('D’ici là, ils restent restaurables depuis l’écran Restauration.'),
      `the report sends to the Restore screen (${note})`,
    );
    const reportRows = await resultRows('[data-testid=cleanup-report]');
    equal(reportRows.map((r) => [r.path, r.size]), allowed.map((p) => [p, bytesFr(sizes[p])]), 'the report lists each item done');
    await intoView('[data-testid=cleanup-report]');
    await screenshot(browser, '05-trash-report-light.png');

    for (const path of allowed) {
      const name = path.slice(work.length + 1);
      check(!existsSync(path), `gone from its place: ${name}`);
      check(existsSync(join(trash, 'files', name)), `in Trash/files: ${name}`);
      const info = existsSync(join(trash, 'info', `${name}.trashinfo`)) ? trashedFrom(name) : {};
      check(info.path === path && info.dated, `its .trashinfo names where it came from and when (${info.path})`);
    }
    check(existsSync(join(trash, 'files', 'old-build', 'a.bin')), 'the folder went with its content');
    check(existsSync(at('archive', 'brouillon.txt')) && existsSync(join(kept, 'contrat.pdf')), 'the refused folder is untouched');
    let afterTrash = trashHolds();
    let summary = `${afterTrash.items} éléments · ${bytesFr(afterTrash.bytes)}`;
    equal(await text('[data-testid=cleanup-report] [data-testid=trash-summary]'), summary, 'the compact trash panel under the report');
    // The refused items stay selected for a second attempt.
    equal(await text('[data-testid=selection-panel] h2'), 'Sélection · 2 éléments', 'the done items left the selection');

    // 5b. The trash lies in the scanned home: what went there stays in the
    // tree, so the explorer reads the folders the items left and the trash
    // as they are on disk.
    await press('.drawer-close');
    await trashSizes('after the move to the trash');
    equal(await rowSize(work), bytesFr(allocated(work)), 'the folder the items left reads its size on disk');

    // 5c. One item put back from History › Restaurer, found by what its row
    // says: every folder above it and above the trash, the home included,
    // reads what a fresh scan would give.
    const putBack = at('notes-anciennes.md');
    await press('.nav-button[data-screen=history]');
    await press('.section-tabs [data-tab="restore"]');
    const restoreButton = await $(
      '//table[contains(@class,"restore-list")]//tr[.//strong[normalize-space()="notes-anciennes.md"]]//button[normalize-space()="Restaurer"]',
    );
    await restoreButton.waitForClickable({ timeout: WAIT });
    await restoreButton.click();
    check(
      await until(async () => (await text('.success-line')) === 'notes-anciennes.md est de retour dans ~/Work/.', WAIT),
      `the restore screen says where the item went back (${await text('.success-line')})`,
    );
    check(existsSync(putBack) && !existsSync(join(trash, 'files', 'notes-anciennes.md')), 'the item is back in its place, out of the trash');
    afterTrash = trashHolds();
    summary = `${afterTrash.items} éléments · ${bytesFr(afterTrash.bytes)}`;
    await press('.nav-button[data-screen=analysis]');
    await press('.section-tabs [data-tab="explorer"]');
    await shown(row(work));
    await trashSizes('after a put-back');
    equal(await rowSize(work), bytesFr(allocated(work)), 'after a put-back: the folder it went back to reads its size on disk');
    const onDisk = [work, trash];
    const dataFresh = await freshTotal(join(home, 'data'), onDisk);
    equal(await listedSize(home, join(home, 'data')), dataFresh, 'after a put-back: the folder holding the trash totals what a scan gives');
    equal(await rowSize(join(home, 'data')), bytesFr(dataFresh), 'after a put-back: its row shows it');
    await press('.crumbs button.icon-btn');
    await shown(row(home));
    const homeFresh = await freshTotal(home, onDisk);
    equal(await listedSize(join(home, '..'), home), homeFresh, 'after a put-back: the home totals what a scan gives');
    equal(await rowSize(home), bytesFr(homeFresh), 'after a put-back: the home row shows it');
    await (await shown(row(home))).doubleClick();
    await shown(row(work));
    await openFolder(work, at('export.csv'));

    // 6. Permanent deletion: two more files, and the typed word.
    await shown(row(at('export.csv')));
    await until(async () => !(await $(row(at('rapport-2023.txt'))).isExisting()), WAIT);
    await tick(at('scratch'));
    await tick(at('export.csv'));
    const gone = [at('scratch'), at('export.csv')];
    const goneBytes = gone.reduce((s, p) => s + allocated(p), 0);
    await press('[data-testid=selection-button]');
    await shown('[data-testid=selection-panel]');
    equal(await text('[data-testid=selection-panel] h2'), 'Sélection · 4 éléments', 'the drawer holds the old and new items');
    await press('[data-testid=cleanup-panel] > .button-row button.primary');
    await shown('[data-testid=dry-run]', 30000);
    const second = Object.fromEntries((await resultRows('[data-testid=dry-run]')).map((r) => [r.path, r]));
    equal(second[at('old-build', 'a.bin')]?.notes, "Cet élément n'existe plus.", 'an item gone meanwhile is refused');
    equal(second[at('archive')]?.notes, refusals[at('archive')], 'the protected content is refused again');
    equal(
      (await figures('[data-testid=dry-run]'))['Espace récupérable estimé'],
      bytesFr(goneBytes),
      'the space of the two new items',
    );
    await press('[data-testid=dry-run] .button-row button.danger-btn');
    await shown('.dialog');
    equal(await text('.dialog h2'), 'Supprimer définitivement\u202f?', 'the delete confirmation');
    const deleteButton = '.dialog .dialog-actions button.danger-btn';
    equal(await (await $(deleteButton)).isEnabled(), false, 'without the typed word the delete is disabled');
    const focused = await browser.execute(() => document.activeElement?.dataset?.testid);
    equal(focused, 'confirm-input', 'the confirmation field takes the focus');
    for (const word of ['DELETE', 'supprimer', 'SUPPRIMER ', ' SUPPRIMER', 'SUPPRIME']) {
      const typed = await typeInto('[data-testid=confirm-input]', word);
      equal(typed, word, `typed ${JSON.stringify(word)}`);
      equal(await (await $(deleteButton)).isEnabled(), false, `${JSON.stringify(word)} does not enable the delete`);
    }
    // The native side checks the word again, in its own language: the English
    // word is refused (on a path that does not exist, so nothing could go).
    const native = await invoke(browser, 'start_cleanup', {
      items: [{ path: at('absent'), fingerprint: '0' }],
      action: 'delete',
      confirmation: 'DELETE',
      opId: 1,
    });
    equal(native, { err: 'Saisissez « SUPPRIMER » pour confirmer la suppression définitive.' }, 'the native side refuses "DELETE"');
    await typeInto('[data-testid=confirm-input]', 'SUPPRIMER');
    check(await until(() => $(deleteButton).isEnabled(), WAIT), '"SUPPRIMER" enables the delete');
    await screenshot(browser, '06-delete-confirm-light.png');
    equal(await recordRun(), true, 'the second run is recorded');
    await press(deleteButton);
    await shown('[data-testid=cleanup-report]', 30000);
    checkProgress(await recorded(), gone, 'delete');
    equal(await text('[data-testid=cleanup-report] h2'), 'Rapport · Suppression définitive', 'the report of a delete');
    equal(await text('[data-testid=report-subtitle]'), '2 traités, 0 ignoré, 0 échec', 'the delete report counts');
    for (const path of gone) check(!existsSync(path), `deleted from disk: ${path.slice(work.length + 1)}`);
    equal(trashHolds(), afterTrash, 'a permanent delete puts nothing in the trash');
    await intoView('[data-testid=cleanup-report]');
    await screenshot(browser, '07-delete-report-light.png');

    // 6b. The key seen through the bound view: its row can be ticked (its
    // path names no protected place), and the dry run refuses it as the
    // sensitive data it is.
    if (bound) {
      await press('.drawer-close');
      await press(`.crumbs button.crumb[title="${home}"]`);
      await openFolder(views, sshView);
      await openFolder(sshView, viewKey);
      await tick(viewKey);
      await press('[data-testid=selection-button]');
      await shown('[data-testid=selection-panel]');
      await press('[data-testid=cleanup-panel] > .button-row button.primary');
      await shown('[data-testid=dry-run]', 30000);
      const viewed = (await resultRows('[data-testid=dry-run]')).find((r) => r.path === viewKey);
      equal(viewed?.notes.replace(/\u00a0/g, ' '), sensitiveRefusal, 'the key seen through a bound view is refused as sensitive data');
      check(viewed?.refused && viewed?.size === '', 'its row is dimmed, without a size');
      await intoView('[data-testid=dry-run]');
      await screenshot(browser, '07b-bound-view-refused-light.png');
      equal(readFileSync(sshKey, 'utf8'), 'private key', 'the key is where it was');
    }

    // 7. The dashboard's trash panel: its size, then its emptying.
    await press('.drawer-close');
    await press('.nav-button[data-screen=overview]');
    await shown('#trash');
    // The map of the scanned home counts the trash in ~/data until it is
    // emptied, then what the index holds without it, on the same screen.
    const dataTile = () =>
      browser.execute(() => document.querySelector('.disk-map .treemap > .tile[title^="data — "]')?.getAttribute('title') ?? null);
    const dataIndexed = async () =>
      `data — ${bytesFr((await invoke(browser, 'list_directory', { path: home })).ok.entries.find((e) => e.name === 'data').allocated)}`;
    check(await until(async () => (await dataTile()) === (await dataIndexed()), WAIT), `the map shows ~/data, where the trash lies (${await dataTile()})`);
    const mapBefore = await dataTile();
    // The program reads and empties every trash of the user, those of the
    // volumes of its mount table too: the table the scenario gives it holds
    // no other program's volume, so it sees the home's trash alone, or the
    // step stops before the emptying could reach another's.
    const native1 = await invoke(browser, 'trash_info');
    equal(native1.ok, afterTrash, 'the trash measures what it really holds: the program sees no trash but the home’s');
    if (JSON.stringify(native1.ok) !== JSON.stringify(afterTrash)) return;
    check(
      await until(async () => (await text('#trash [data-testid=trash-summary]')) === summary, WAIT),
      `the trash panel shows its size: ${summary}`,
    );
    await bothThemes('08-trash-panel');
    // Cancelling the confirmation keeps everything.
    await press('#trash button.trash-action');
    await press('.dialog .dialog-actions button.secondary');
    check(await until(async () => !(await $('.dialog').isExisting()), WAIT), 'the confirmation closes on Annuler');
    equal(trashHolds(), afterTrash, 'cancelling empties nothing');
    await press('#trash button.trash-action');
    await shown('.dialog');
    equal(await text('.dialog h2'), 'Vider la Corbeille\u202f?', 'the emptying asks first');
    check((await text('.dialog .dialog-body')).startsWith(`${summary}. Les éléments seront supprimés définitivement`), 'the confirmation says what goes');
    await screenshot(browser, '09-trash-confirm-light.png');
    await press('.dialog .dialog-actions button.danger-btn');
    check(await until(() => $('#trash .trash-sweep svg.sweeper').isDisplayed(), 5000), 'the sweeper is shown while emptying');
    await shown('#trash .trash-sweep.done', 10000);
    check(/^.+ libérés$/.test(await text('#trash .trash-sweep.done')), 'the short result label');
    check(
      /^Corbeille vidée : .+ libérés sur le disque\.$/.test(await text('#trash .trash-result')),
      'the result line after the emptying',
    );
    await screenshot(browser, '10-trash-emptied-light.png');
    const mapAfter = await dataIndexed();
    check(mapAfter !== mapBefore, `the index no longer counts the trash (${mapBefore}, then ${mapAfter})`);
    check(await until(async () => (await dataTile()) === mapAfter, WAIT), `the map follows the emptying (${await dataTile()}, the index: ${mapAfter})`);
    check(
      await until(async () => (await text('#trash [data-testid=trash-summary]')) === '0 élément · 0 octet', WAIT),
      'the trash panel reads the empty trash',
    );
    equal([trashNames('files'), trashNames('info')], [[], []], 'the Trash folders are empty');
    check(await until(async () => !(await $('#trash button.trash-action').isEnabled()), 30000), 'nothing left to empty');
    await press('.nav-button[data-screen=analysis]');
    await press('.section-tabs [data-tab="explorer"]');
    await trashSizes('after the emptying');

    // 8. A path trashed twice (a new file of that name in between) is two
    // stored copies: History › Restaurer has a row for each, told apart by
    // their sizes, and puts back the one whose button is pressed.
    const twice = at('deux-fois.txt');
    const copies = [];
    for (const [i, size] of [3000, 20000].entries()) {
      writeFileSync(twice, Buffer.alloc(size, 'd'));
      const st = lstatSync(twice, { bigint: true });
      copies.push(bytesFr(allocated(twice)));
      const items = [{ path: twice, fingerprint: `${st.dev}:${st.ino}:${st.mtimeNs}:${st.size}` }];
      // The run before may still be writing its record down.
      let started = null;
      await until(async () => !(started = await invoke(browser, 'start_cleanup', { items, action: 'trash', confirmation: '', opId: 900 + i })).err, WAIT);
      check(!started?.err, `copy ${i + 1} of the same path goes to the trash (${started?.err ?? 'started'})`);
      check(await until(async () => !existsSync(twice), WAIT), `copy ${i + 1} left its place`);
    }
    await press('.nav-button[data-screen=history]');
    await press('.section-tabs [data-tab="restore"]');
    const rowsOfTwice = async () => {
      const names = await texts('table.restore-list tr td:first-child strong');
      const sizes = await texts('table.restore-list tr td.num');
      return sizes.filter((_, i) => names[i] === 'deux-fois.txt');
    };
    check(
      await until(async () => (await rowsOfTwice()).length === 2, WAIT),
      `the restore screen has a row for each copy (${JSON.stringify(await rowsOfTwice())})`,
    );
    equal(await rowsOfTwice(), [copies[1], copies[0]], 'the newer copy first, each row with its own size');
    const olderButton = await $(
      `//table[contains(@class,"restore-list")]//tr[.//strong[normalize-space()="deux-fois.txt"] and .//td[normalize-space()=${JSON.stringify(copies[0])}]]//button[normalize-space()="Restaurer"]`,
    );
    await olderButton.waitForClickable({ timeout: WAIT });
    await olderButton.click();
    check(
      await until(async () => (await text('.success-line')) === 'deux-fois.txt est de retour dans ~/Work/.', WAIT),
      `the older copy is put back (${await text('.success-line')})`,
    );
    equal(existsSync(twice) && lstatSync(twice).size, 3000, 'the copy whose row was pressed is the one back in its place');
    check(await until(async () => (await rowsOfTwice()).length === 1, WAIT), 'the newer copy keeps its row');
    equal(await rowsOfTwice(), [copies[1]], 'the row left is the newer copy, still in the trash');
    equal(trashNames('files'), ['deux-fois.txt.2'], 'the newer copy is still in the trash, under its own stored name');
  } finally {
    await browser?.deleteSession().catch(() => {});
    if (bound) execFileSync('umount', ['-l', sshView], { stdio: 'ignore' });
  }
}

await main('cleanup', async () => {
  if (!appBin) {
    check(false, 'VONTREL_BIN names the program: this scenario needs the real program');
    return;
  }
  await scenario();
});
