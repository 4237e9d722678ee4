// End-to-end road of the developer tools screen in the real program, on an
// English page: real git projects with local remotes get their states and
// explanations; a rebuildable folder of a synced project goes to the trash
// through the dry run and the confirmation, while one with a repository
// further down is local work and never offered; a fake npm answers for the
// package caches, where the tools the test's PATH lacks are not installed;
// editor data of both families is listed, and a row the user unticked stays
// unticked after a refresh; the overview's known folders, a Cargo project's
// build folder cleaned by a fake cargo once confirmed (a cancel and an
// Escape run nothing), the images of a fake container engine, one of which
// is deleted, and a set-aside Cursor database.
//
//   VONTREL_BIN=path/to/vontrel node e2e/devtools.mjs OUT_DIR
//
// (see lib.mjs for the virtual screen and session bus it runs under).
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  $,
  appBin,
  automationSwitch,
  bothThemes,
  bytes,
  check,
  checkLayout,
  equal,
  gitEnv,
  home,
  main,
  press,
  screenshot,
  session,
  setTheme,
  shellUp,
  shown,
  sleep,
  START,
  until,
  use,
  writeSettings,
} from './lib.mjs';

const WAIT = 30000;

// ------------------------------------------------------------- fixtures

const write = (path, body) => {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, body);
};
const fixtureGitEnv = gitEnv();
const git = (dir, args, env = {}) =>
  execFileSync(
    'git',
    ['-C', dir, '-c', 'user.name=Fixture', '-c', 'user.email=fixture@example.invalid', '-c', 'init.defaultBranch=main', ...args],
    { env: { ...fixtureGitEnv, ...env }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
const commitAll = (dir, days, message) => {
  const date = `@${Math.floor(Date.now() / 1000) - days * 86400} +0000`;
  git(dir, ['add', '-A']);
  git(dir, ['commit', '-q', '-m', message], { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date });
};
const projects = join(home, 'Projects');
const remotes = join(home, 'remotes');
// One project with a commit pushed to its own bare remote.
const pushed = (name, days, files) => {
  const dir = join(projects, name);
  const bare = join(remotes, `${name}.git`);
  mkdirSync(bare, { recursive: true });
  git(bare, ['init', '-q', '--bare']);
  mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q']);
  write(join(dir, 'README.md'), `# ${name}\n`);
  for (const [path, body] of Object.entries(files)) write(join(dir, path), body);
  commitAll(dir, days, 'first');
  git(dir, ['remote', 'add', 'origin', bare]);
  git(dir, ['push', '-q', 'origin', 'main']);
  return dir;
};
const clean = pushed('clean', 400, { '.gitignore': 'node_modules/\n' });
const nodeModules = join(clean, 'node_modules');
write(join(nodeModules, 'left-pad', 'index.js'), 'x'.repeat(40000));
// A dependency installed from its sources: a repository of its own, with a
// commit, inside the folder another pushed project rebuilds.
const vendored = pushed('vendored', 300, { '.gitignore': 'node_modules/\n' });
const vendoredModules = join(vendored, 'node_modules');
const fromSources = join(vendoredModules, 'outer', 'from-sources');
mkdirSync(fromSources, { recursive: true });
git(fromSources, ['init', '-q']);
write(join(fromSources, 'index.js'), 'module.exports = 1;\n');
commitAll(fromSources, 10, 'from its sources');
const unpushed = pushed('unpushed', 200, {});
write(join(unpushed, 'src.txt'), 'local work\n');
commitAll(unpushed, 200, 'not pushed');
// Its one untracked entry is a Rust build folder Git does not ignore
// ("?? target/"): work not committed yet, never offered as rebuildable.
const untracked = pushed('untracked', 150, { 'Cargo.toml': '[package]\nname = "untracked"\nversion = "0.1.0"\n' });
const untrackedTarget = join(untracked, 'target');
write(join(untrackedTarget, 'debug', 'untracked'), 'u'.repeat(20000));
const dotenv = pushed('dotenv', 120, { '.gitignore': '.env\n' });
write(join(dotenv, '.env'), 'API_KEY=secret\n');

// The tools the program runs are fakes of the test's own folder, which is
// the login shell's whole PATH: npm answers with its cache in the home,
// cargo cleans the build folder of the project it runs in, and pnpm and
// yarn are not installed, whatever the machine has. Each fake writes down
// what it was asked.
const bin = join(home, 'fake-bin');
const tool = (name, body) => {
  write(join(bin, name), `#!/bin/sh\necho "$*" >> '${join(home, `${name}-calls`)}'\n${body}`);
  chmodSync(join(bin, name), 0o755);
};
const calls = (name) => {
  const log = join(home, `${name}-calls`);
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
};
const npmCache = join(home, '.npm');
write(join(npmCache, '_cacache', 'index'), 'y'.repeat(30000));
tool('npm', `case "$1" in\n config) echo '${npmCache}' ;;\n cache) /bin/rm -rf '${npmCache}/_cacache' ;;\nesac\n`);
tool('cargo', `case "$1" in\n metadata) echo "{\\"target_directory\\":\\"$PWD/target\\"}" ;;\n clean) /bin/rm -rf target ;;\nesac\n`);
write(join(home, 'login-shell'), `#!/bin/sh\nPATH='${bin}'\nexport PATH\nshift\nexec /bin/sh -c "$1"\n`);
chmodSync(join(home, 'login-shell'), 0o755);
process.env.SHELL = join(home, 'login-shell');

// A fake container engine early on the program's PATH, also named by
// VONTREL_DOCKER since the engine's usual places come before the PATH: one
// container uses the image "db"; "web" is unused. A removed image leaves
// the listing.
const sha = (c) => `sha256:${c.repeat(64)}`;
const [webId, dbId] = [sha('a'), sha('b')];
const removed = join(home, 'docker-removed');
tool(
  'docker',
  `case "$1" in
 ps) echo c0ffee ;;
 inspect) echo '${dbId}' ;;
 image) for l in '${webId}|web|1|12.3MB' '${dbId}|db|2|210MB'; do grep -qx "\${l%%|*}" '${removed}' 2>/dev/null || echo "$l"; done ;;
 rmi) echo "$2" >> '${removed}'; echo "Deleted: $2" ;;
 *) exit 1 ;;
esac
`,
);
process.env.PATH = `${bin}:${process.env.PATH}`;
process.env.VONTREL_DOCKER = join(bin, 'docker');

// A Cargo project beside the git projects, with a build folder.
const rusty = join(projects, 'rusty');
write(join(rusty, 'Cargo.toml'), '[package]\nname = "rusty"\nversion = "0.1.0"\n');
const target = join(rusty, 'target');
write(join(target, 'debug', 'rusty'), 'r'.repeat(300000));
write(join(target, 'debug', 'deps', 'rusty.d'), 'd'.repeat(5000));
// Another, whose build folder holds a dependency vendored with its
// repository: cleaning it would take the repository too.
const vendoring = join(projects, 'vendoring');
write(join(vendoring, 'Cargo.toml'), '[package]\nname = "vendoring"\nversion = "0.1.0"\n');
const vendoringTarget = join(vendoring, 'target');
write(join(vendoringTarget, 'vendored-dep', 'src', 'lib.rs'), 'pub fn f() {}\n');
git(join(vendoringTarget, 'vendored-dep'), ['init', '-q']);
// The bytes the disk gives a folder and everything in it.
const allocated = (path) => {
  const st = lstatSync(path);
  const below = st.isDirectory() ? readdirSync(path).reduce((sum, name) => sum + allocated(join(path, name)), 0) : 0;
  return st.blocks * 512 + below;
};

// Cursor's data, with a database it set aside as corrupted.
write(join(process.env.XDG_CONFIG_HOME, 'Cursor', 'User', 'globalStorage', 'state.vscdb.corrupted.1712'), 'c'.repeat(50000));

// Editor data: an uninstalled JetBrains product, VS Code's cached builds,
// downloaded packages and a replaced extension.
const config = process.env.XDG_CONFIG_HOME;
const cache = process.env.XDG_CACHE_HOME;
write(join(config, 'JetBrains', 'WebStorm2023.1', 'options', 'a.xml'), 'a'.repeat(9000));
write(join(config, 'JetBrains', 'WebStorm2023.2', 'options', 'b.xml'), 'b'.repeat(9000));
write(join(cache, 'JetBrains', 'WebStorm2023.2', 'caches', 'c.bin'), 'c'.repeat(60000));
const vsix = join(config, 'Code', 'CachedExtensionVSIXs');
write(join(vsix, 'pub.tool-1.0.0'), 'v'.repeat(20000));
write(join(config, 'Code', 'CachedData', '0123456789abcdef', 'x.bin'), 'x'.repeat(7000));
const extensions = join(home, '.vscode', 'extensions');
write(join(extensions, 'pub.tool-1.0.0', 'package.json'), '{}');
write(join(extensions, 'pub.tool-1.1.0', 'package.json'), '{}');
write(join(extensions, 'extensions.json'), JSON.stringify([{ relativeLocation: 'pub.tool-1.1.0' }]));

// ------------------------------------------------------------ page helpers

let browser;
const pressText = async (scope, label) => {
  const ok = await until(
    () => browser.execute((s, l) => [...document.querySelectorAll(`${s} button`)].some((b) => b.textContent.trim() === l), scope, label),
    WAIT,
  );
  if (!ok) throw new Error(`no button "${label}" in ${scope}`);
  await browser.execute(
    (s, l) => [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === l).click(),
    scope,
    label,
  );
};
// Each project row in the order shown: [name, {status, tooltip}]. An array,
// since the driver does not keep the key order of an object it returns.
const projectRows = () =>
  browser.execute(() =>
    [...document.querySelectorAll('.git-list tr[data-project]')].map((r) => {
      const tag = r.querySelector('.risk-badge');
      return [r.dataset.project, { status: tag.textContent.trim(), tooltip: tag.title }];
    }),
  );
const shownOrder = async () => (await projectRows()).map(([name]) => name);
// Screenshots in both themes with the pointer out of the way (a tooltip it
// left over a button would hide the rows).
const shots = async (name) => {
  await browser.action('pointer').move({ x: 2, y: 2 }).perform().catch(() => {});
  await bothThemes(name);
};
const ideBox = (path) => `.ide-item input[aria-label="Select ${path}"]`;

// ---------------------------------------------------------------- scenario

async function scenario() {
  writeSettings({ language: 'en', profile: 'dev' });
  browser = use(await session([automationSwitch]), { wait: WAIT });
  try {
    await browser.url(START);
    await shellUp(browser);
    await browser.setWindowSize(1440, 900).catch(() => {});
    await setTheme('light');

    // 1. The git tab scans the project folders on its own.
    await press('.nav-button[data-screen=devtools]');
    await shown('[data-testid=git-list]', 60000);
    await pressText('[data-testid=git-list] .segmented', 'All');
    // The rows come in as each project is inspected; the finished list is sorted.
    const order = ['clean', 'vendored', 'unpushed', 'untracked', 'dotenv'];
    await until(async () => (await shownOrder()).join() === order.join(), WAIT);
    equal(await shownOrder(), order, 'the projects, longest idle first');
    const rows = Object.fromEntries(await projectRows());
    equal(rows.clean?.status, 'Synced', 'the clean, pushed project is synced');
    equal(rows.clean?.tooltip, 'Everything is on a remote', 'its tooltip says why');
    for (const name of ['vendored', 'unpushed', 'untracked', 'dotenv'])
      equal(rows[name]?.status, 'Local work', `${name} holds local work`);
    equal(
      rows.vendored?.tooltip,
      '1 file ignored by Git and kept only here (environment files, local databases…): no build recreates them.',
      'the dependency holding a repository is explained as local work',
    );
    equal(
      await browser.execute(() => document.querySelector('.git-list tr[data-project=vendored] td:nth-child(5)')?.textContent),
      '—',
      'and it has nothing recreatable',
    );
    equal(rows.unpushed?.tooltip, '1 commit on no remote.', 'the unpushed commit is explained');
    equal(rows.untracked?.tooltip, '1 file not tracked by Git, so never backed up.', 'the untracked file is explained');
    check((rows.dotenv?.tooltip ?? '') !== '', `the ignored .env is explained (${rows.dotenv?.tooltip})`);
    const figures = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid=git-figures] .metric')].map((m) => m.querySelector('strong').textContent),
    );
    equal(figures[0], '5', 'five projects');
    check(
      (await (await $('[data-testid=git-list] .panel-head')).getText()).includes(
        'In a Git project, a recreatable folder (node_modules, target, .venv, build…) is only included if Git ignores it: never your sources, nor a folder not committed yet.',
      ),
      'the git tab says the one rule of recreatable folders',
    );
    equal(figures[3], '1', 'one fully synced');
    // The details of the unpushed project list its warning.
    await press('.git-list tr[data-project=unpushed] button[aria-label=Details]');
    const details = await (await shown('.git-list .details-row')).getText();
    check(details.includes('1 commit on no remote.'), `the details list the warning (${details})`);
    check(details.includes('No recreatable folder ignored by Git.'), 'and that nothing is recreatable');
    await press('.git-list tr[data-project=clean] button[aria-label=Details]');
    const cleanDetails = await (await shown('.git-list .details-row')).getText();
    check(cleanDetails.includes('Everything is committed and pushed'), `the synced project's details (${cleanDetails})`);
    check(cleanDetails.includes('~/node_modules'), 'its recreatable folder, shown from the project');
    await checkLayout(browser, 'git projects');
    await bothThemes('01-git-projects');

    // 2. A whole-project cleanup leaves out the projects with local work.
    await press('.git-list input[aria-label="Select unpushed"]');
    await pressText('[data-testid=git-cleanup] .segmented', 'Whole projects (synced)');
    const leftOut = await (await shown('[data-testid=git-cleanup] .warning')).getText();
    check(leftOut.startsWith('1 project left out: their work only exists on this computer.'), `left out (${leftOut})`);
    check(
      (await (await $('[data-testid=git-cleanup]')).getText()).includes('Nothing to clean with this choice.'),
      'nothing to clean with only local work chosen',
    );
    await checkLayout(browser, 'projects left out');
    await bothThemes('02-git-left-out');
    // The projects left out go to the archive's list, and the archive screen shows it.
    await pressText('[data-testid=git-cleanup] .warning', 'Archive these projects');
    await shown(`.archive-item[data-path="${unpushed}"]`, WAIT);
    equal(
      await browser.execute(() => [...document.querySelectorAll('.archive-item')].map((i) => i.dataset.path)),
      [unpushed],
      'the left-out project alone is in the archive list',
    );
    // Back on the developer tools, the tab starts over with nothing ticked.
    await press('.nav-button[data-screen=devtools]');
    await shown('[data-testid=git-list]', WAIT);

    // 3. The rebuildable folder of the synced project goes to the trash; the
    // one holding a repository is not offered.
    await press('.git-list input[aria-label="Select clean"]');
    await press('.git-list input[aria-label="Select vendored"]');
    await pressText('[data-testid=git-cleanup] .segmented', 'Dependencies and builds');
    await press('[data-testid=cleanup-panel] > .button-row button.primary');
    await shown('[data-testid=dry-run]', WAIT);
    const dry = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid=dry-run] .result-row')].map((r) => r.dataset.path),
    );
    equal(dry, [nodeModules], 'the dry run holds the rebuildable folder alone, not the one holding a repository');
    await bothThemes('02-git-dry-run');
    await press('[data-testid=dry-run] .button-row button.primary');
    await shown('.dialog');
    await screenshot(browser, '03-git-confirm-light.png');
    await press('.dialog .dialog-actions button.primary');
    check(await until(async () => !existsSync(nodeModules), WAIT), 'node_modules is gone from the project');
    check(existsSync(join(clean, 'README.md')), 'the sources stay');
    check(existsSync(join(fromSources, '.git')), 'the repository inside the other project stays');
    // The report stays while the tab scans the projects again and nothing is ticked.
    const report = await shown('[data-testid=git-cleanup] [data-testid=cleanup-report]', WAIT);
    equal(await (await $('[data-testid=report-subtitle]')).getText(), '1 done, 0 skipped, 0 failed', 'the cleanup reports the folder');
    check(await report.isDisplayed(), 'the report is on screen');
    // The tab scans again: the project has nothing recreatable left.
    await until(
      () => browser.execute(() => document.querySelector('.git-list tr[data-project=clean] td:nth-child(5)')?.textContent === '—'),
      WAIT,
    );
    equal(
      await browser.execute(() => document.querySelector('.git-list tr[data-project=clean] td:nth-child(5)')?.textContent),
      '—',
      'after the rescan the project has no recreatable folder',
    );
    check(await (await $('[data-testid=git-cleanup] [data-testid=cleanup-report]')).isDisplayed(), 'the report is still shown after the rescan');
    await bothThemes('03-git-report');
    await press('[data-testid=cleanup-report] button[aria-label="Close the report"]');
    check(
      await until(async () => !(await (await $('[data-testid=git-cleanup]')).isExisting()), WAIT),
      'closing the report closes the cleanup panel',
    );

    // 4. The package caches: the fake npm answers with its cache.
    await press('.devtools-screen .tabs button[data-tab=packages]');
    await shown('[data-testid=package-caches] .folder-row[data-tool=npm]', WAIT);
    const npmRow = await (await $('[data-testid=package-caches] .folder-row[data-tool=npm]')).getText();
    check(npmRow.includes(join(npmCache, '_cacache')), `npm shows its cache folder (${npmRow})`);
    check(npmRow.includes('npm cache clean --force'), 'and its clean command');
    equal(
      await browser.execute(() => document.querySelectorAll('[data-testid=package-caches] .folder-row').length),
      3,
      'npm, pnpm and yarn are listed',
    );
    const pnpm = await browser.execute(() => {
      const b = document.querySelector('[data-testid=package-caches] .folder-row[data-tool=pnpm] button');
      return [b?.textContent.trim(), b?.disabled, b?.title];
    });
    equal(pnpm, ['Not installed', true, 'pnpm is not installed'], 'pnpm, not on the PATH, is not installed and cannot be cleaned');
    await checkLayout(browser, 'package caches');
    await bothThemes('04-package-caches');

    // 5. Editor data of both families; an untick survives a refresh.
    await press('.devtools-screen .tabs button[data-tab=ide]');
    await shown('.ide-product[data-product="VS Code"]', WAIT);
    const products = await browser.execute(() => [...document.querySelectorAll('.ide-product')].map((p) => p.dataset.product));
    equal([...products].sort(), ['VS Code', 'WebStorm'], 'both families are listed');
    await press('.ide-product[data-product="VS Code"] .ide-toggle');
    await shown(ideBox(vsix));
    check(await (await $(ideBox(vsix))).isSelected(), 'the downloaded packages are pre-ticked');
    await press(ideBox(vsix));
    check(!(await (await $(ideBox(vsix))).isSelected()), 'unticked by the user');
    await checkLayout(browser, 'editor data');
    await bothThemes('05-ide-data');
    await pressText('.ide-tab > .toolbar-actions', 'Refresh');
    await sleep(300);
    await shown(ideBox(vsix), WAIT);
    await until(async () => (await $('.ide-product[data-product="VS Code"] .ide-figures')).isDisplayed(), WAIT);
    check(!(await (await $(ideBox(vsix))).isSelected()), 'the unticked row stays unticked after a refresh');
    const extension = join(extensions, 'pub.tool-1.0.0');
    check(await (await $(ideBox(extension))).isSelected(), 'the replaced extension is still ticked');
    await screenshot(browser, '06-ide-after-refresh-light.png');

    // 6. The overview's known folders: the npm cache is measured, an absent one is said so.
    await press('.devtools-screen .tabs button[data-tab=folders]');
    await shown('[data-testid=known-folders] .folder-row[data-folder=npm]', WAIT);
    const folders = Object.fromEntries(
      await browser.execute(() =>
        [...document.querySelectorAll('[data-testid=known-folders] .folder-row')].map((r) => [r.dataset.folder, r.querySelector('.folder-size').textContent]),
      ),
    );
    check(/^[\d.,]+ (GiB|MiB|KiB)$/.test(folders.npm ?? ''), `the npm cache has its size (${folders.npm})`);
    equal(folders.docker, 'Missing', 'Docker Desktop’s folder is missing');
    check('cursor' in folders && 'rust' in folders, 'Cursor’s data and the projects folder are listed');
    await checkLayout(browser, 'known folders');
    await shots('07-known-folders');

    // 7. The Cargo project's build folder: cancelled twice, then cleaned.
    const measured = () => browser.execute(() => document.querySelector('.heading-actions button')?.textContent.trim() === 'Refresh');
    await press('.devtools-screen .tabs button[data-tab=cargo]');
    const targetRow = `[data-testid=rebuildable-folders] .folder-row[data-path="${target}"]`;
    await shown(targetRow, 60000);
    const heads = await browser.execute(() => [...document.querySelectorAll('[data-testid=rebuildable-folders] .sub-title')].map((h) => h.textContent));
    check(heads.some((h) => h.startsWith('Rust · ')), `the build folder is under Rust (${heads})`);
    check(await until(measured, 60000), 'the measure ends');
    check(
      !(await $(`[data-testid=rebuildable-folders] .folder-row[data-path="${vendoringTarget}"]`).isExisting()),
      'the build folder holding a repository is not offered',
    );
    check(
      !(await $(`[data-testid=rebuildable-folders] .folder-row[data-path="${untrackedTarget}"]`).isExisting()),
      'the build folder Git does not ignore is not offered',
    );
    const rule =
      'In a Git project, a recreatable folder (node_modules, target, .venv, build…) is only included if Git ignores it: never your sources, nor a folder not committed yet.';
    check((await (await $('[data-testid=rebuildable-folders] .panel-head')).getText()).includes(rule), 'the tab says the rule of Git projects');
    await checkLayout(browser, 'rebuildable folders');
    await shots('08-rebuildable-folders');
    const before = allocated(target);
    await pressText(targetRow, 'cargo clean');
    await shown('.dialog');
    equal(await (await $('.dialog h2')).getText(), 'cargo clean · rusty', 'the confirmation names the project');
    await screenshot(browser, '09-cargo-confirm-light.png');
    await pressText('.dialog .dialog-actions', 'Cancel');
    check(await until(async () => !(await $('.dialog').isExisting()), WAIT), 'Cancel closes the confirmation');
    await pressText(targetRow, 'cargo clean');
    await shown('.dialog');
    await browser.keys('Escape');
    check(await until(async () => !(await $('.dialog').isExisting()), WAIT), 'Escape closes it too');
    equal(calls('cargo'), [], 'neither ran cargo');
    check(existsSync(target), 'the build folder is still there');
    await pressText(targetRow, 'cargo clean');
    await pressText('.dialog .dialog-actions', 'Confirm');
    const result = await shown('[data-testid=action-result]', WAIT);
    equal(await result.getText(), `cargo clean · rusty: done, ${bytes(before)} freed.`, 'the result says what was freed');
    equal(calls('cargo').map((c) => c.split(' ')[0]), ['metadata', 'clean'], 'cargo was asked where it builds, then to clean');
    check(!existsSync(target) && existsSync(join(rusty, 'Cargo.toml')), 'the build folder is gone, the project stays');
    check(await until(async () => (await measured()) && !(await $(targetRow).isExisting()), 60000), 'after the measure the row is gone');

    // 8. The container images: one unused image is deleted, a used one has no delete button.
    await press('.devtools-screen .tabs button[data-tab=docker]');
    const imageRow = (id) => `[data-testid=docker-images] .table-row[data-image="${id}"]`;
    await shown(imageRow(webId), WAIT);
    equal(
      await (await $('[data-testid=docker-images] .panel-head p')).getText(),
      '1 of 2 images without a container',
      'the images the engine listed',
    );
    check(!(await $(imageRow(dbId)).isExisting()), 'the image in use is not shown at first');
    await press('[data-testid=docker-images] .panel-head input[type=checkbox]');
    await shown(imageRow(dbId));
    const db = await browser.execute((sel) => {
      const r = document.querySelector(sel);
      return [r.textContent.includes('Container present'), r.querySelectorAll('button').length];
    }, imageRow(dbId));
    equal(db, [true, 0], 'the image with a container has its tag and no delete button');
    equal(await (await $(`${imageRow(webId)} small`)).getText(), 'aaaaaaaaaaaa', 'an image shows the twelve digits of its id');
    await checkLayout(browser, 'docker images');
    await shots('10-docker-images');
    await press(`${imageRow(webId)} button[aria-label="Delete this image"]`);
    await shown('.dialog');
    equal(await (await $('.dialog h2')).getText(), 'Image web:1', 'the confirmation names the image');
    await pressText('.dialog .dialog-actions', 'Confirm');
    check(
      await until(async () => (await (await $('[data-testid=action-result]')).getText()) === 'Image web:1: done.', WAIT),
      'the image is deleted',
    );
    equal(calls('docker').filter((c) => c.startsWith('rmi')), [`rmi ${webId}`], 'the engine was asked to remove that image alone');
    check(await until(async () => (await measured()) && !(await $(imageRow(webId)).isExisting()), 60000), 'after the measure it is gone');
    check(await $(imageRow(dbId)).isExisting(), 'the image in use stays');

    // 9. Cursor: the set-aside database, kept; the storage of its folder.
    await press('.devtools-screen .tabs button[data-tab=cursor]');
    await shown('[data-testid=cursor-databases] .folder-row[data-db="state.vscdb.corrupted.1712"]', WAIT);
    equal(await (await $('[data-testid=cursor-databases] .soft-tag')).getText(), '1 found', 'one database found');
    check((await (await $('[data-testid=cursor-storage] .folder-size')).getText()) !== '—', 'Cursor’s folder is measured');
    await checkLayout(browser, 'cursor');
    await shots('11-cursor');
  } finally {
    await browser?.deleteSession().catch(() => {});
  }
}

await main('devtools', async () => {
  if (!appBin) {
    check(false, 'VONTREL_BIN names the program: this scenario needs the real program');
    return;
  }
  await scenario();
});
