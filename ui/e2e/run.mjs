// End-to-end check of the page through WebKitWebDriver, under a virtual display.
//
//   app mode:     VONTREL_BIN=path/to/vontrel node e2e/run.mjs OUT_DIR
//                 drives the real program (started with its automation switch)
//   browser mode: node e2e/run.mjs OUT_DIR
//                 serves the built page (ui/dist) and drives MiniBrowser
//
// Run it as `xvfb-run -a -s '-screen 0 1440x900x24' dbus-run-session -- node e2e/run.mjs OUT_DIR`
// (ImageMagick's import takes the screenshots). It
// writes one screenshot per theme into OUT_DIR and exits non-zero when a
// check failed.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { remote } from 'webdriverio';

const out = resolve(process.argv[2] ?? 'e2e-out');
mkdirSync(out, { recursive: true });
const appBin = process.env.VONTREL_BIN ? resolve(process.env.VONTREL_BIN) : null;
const automationSwitch = process.env.VONTREL_AUTOMATION_ARG ?? '--automation';
const appId = process.env.VONTREL_APP_ID ?? 'com.vontrel.desktop';
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const START = 'vontrel://localhost/';

const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};
const equal = (got, want, what) =>
  check(JSON.stringify(got) === JSON.stringify(want), `${what} (${JSON.stringify(got)})`);

// A fresh home for the program: its settings, and nothing else of the user's.
const home = mkdtempSync(join(tmpdir(), 'vontrel-e2e-'));
for (const d of ['data', 'config', 'cache', 'runtime', 'state'])
  mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
  XDG_STATE_HOME: join(home, 'state'),
  XDG_RUNTIME_DIR: join(home, 'runtime'),
  // WebKit under Xvfb draws only without compositing.
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  NO_AT_BRIDGE: '1',
});
const dataDir = join(home, 'data', appId);
mkdirSync(dataDir, { recursive: true });
const writeSettings = (s) => writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(s));
const readSettings = () => JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'));

// Browser mode: the built page over HTTP.
let server = null;
let pageUrl = START;
if (!appBin) {
  const dist = resolve(new URL('..', import.meta.url).pathname, 'dist');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
  server = createServer((req, res) => {
    const path = join(dist, req.url === '/' ? 'index.html' : req.url.split('?')[0]);
    if (!path.startsWith(dist) || !existsSync(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  pageUrl = `http://127.0.0.1:${server.address().port}/`;
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
// Polls `probe` until it answers true, at most `ms`.
const until = async (probe, ms, step = 50) => {
  const end = Date.now() + ms;
  for (;;) {
    if (await probe().catch(() => false)) return true;
    if (Date.now() > end) return false;
    await sleep(step);
  }
};

// The driver, on a free port, once it accepts connections.
const freePort = () =>
  new Promise((ok) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
const listening = await until(
  () =>
    new Promise((ok) => {
      const c = connect(port, '127.0.0.1', () => (c.end(), ok(true)));
      c.on('error', () => ok(false));
    }),
  10000,
);
if (!listening) {
  console.error('WebKitWebDriver did not start');
  driver.kill();
  process.exit(1);
}

const session = (args) =>
  remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    capabilities: {
      'webkitgtk:browserOptions': appBin ? { binary: appBin, args } : { binary: miniBrowser, args: ['--automation'] },
    },
  });

// A call through the bridge from the page: {ok: value} or {err: message}.
const invoke = (browser, cmd, args = {}) =>
  browser.executeAsync(
    (c, a, done) => {
      const ipc = window.__VONTREL_IPC__;
      if (!ipc) return done({ err: 'no bridge' });
      ipc.invoke(c, a).then(
        (v) => done({ ok: v === undefined ? null : v }),
        (e) => done({ err: String(e) }),
      );
    },
    cmd,
    args,
  );
const visible = async (browser) => (await invoke(browser, 'plugin:window|is_visible', { label: 'main' })).ok;

// The splash first, then the shell with its sidebar once the splash has gone.
const shellUp = async (browser) => {
  await browser.$('.sidebar').waitForExist({ timeout: 20000 });
  await browser.$('.splash').waitForExist({ timeout: 10000, reverse: true });
};
const attr = (browser, name) => browser.execute((n) => document.documentElement.getAttribute(n), name);
// What a person sees: the whole virtual screen (the driver's own
// screenshots never answer under Xvfb here).
const screenshot = async (browser, name) => {
  await browser.execute(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  try {
    execFileSync('import', ['-window', 'root', join(out, name)], { timeout: 15000 });
  } catch (e) {
    check(false, `screenshot ${name}: ${e.message}`);
  }
};
const firstNav = (browser) => browser.$('.nav-button').getText();

// Whether a program still holds the single-instance name on the session bus.
const running = () => {
  try {
    const reply = execFileSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', `string:${appId}`],
      { encoding: 'utf8' },
    );
    return /boolean true/.test(reply);
  } catch {
    return false;
  }
};

async function appChecks() {
  writeSettings({ language: 'fr' });
  const launched = Date.now();
  const browser = await session([automationSwitch]);
  try {
    // 1. Window "main" is hidden until the page says it is ready. The program
    // waits on an empty page of its own origin: the bridge answers, nothing
    // has called app_ready yet. Three seconds after start-up the fallback
    // shows the window anyway: a later answer cannot tell.
    const early = await visible(browser);
    const elapsed = Date.now() - launched;
    if (early === true && elapsed >= 2900)
      console.log(`skip window "main" is hidden before the page is loaded: asked after ${elapsed} ms`);
    else equal(early, false, `window "main" is hidden before the page is loaded (${elapsed} ms)`);

    await browser.url(START);
    check(await browser.$('.splash').isExisting(), 'the splash is shown first');
    check(await until(() => visible(browser), 5000), 'app_ready from the splash shows the window');
    await shellUp(browser);
    equal(await attr(browser, 'lang'), 'fr', 'the stored French choice is followed');
    equal(await firstNav(browser), 'Tableau de bord', 'the sidebar is in French');
    const navCount = await browser.$$('.nav-button').length;
    check(navCount >= 9, `the sidebar lists its entries (${navCount})`);
    const status = await browser.$('.status').getText();
    check(/LOCAL · LINUX/.test(status), `the top bar shows the local status (${status})`);

    // Shown once: a second app_ready does not show the window again.
    const shownAgain = await browser.executeAsync((done) => {
      const ipc = window.__VONTREL_IPC__;
      let shown = 0;
      const handler = ipc.transformCallback(() => (shown += 1));
      ipc
        .invoke('plugin:event|listen', { event: 'window-shown', target: { kind: 'Any' }, handler })
        .then(() => ipc.invoke('app_ready'))
        .then(() => setTimeout(() => done(shown), 400), (e) => done(String(e)));
    });
    equal(shownAgain, 0, 'a second app_ready shows nothing');

    // 2. The bridge: own commands, unknown ones and the guard on built-ins.
    const info = await invoke(browser, 'platform_info');
    check(info.ok?.os === 'linux', `an own command round-trips with its JSON result (${JSON.stringify(info)})`);
    const cases = [
      ['open_site', { page: 'nope.html' }, { err: 'Page inconnue.' }],
      ['no_such_command', {}, { err: 'Command no_such_command not found' }],
      ['plugin:window|is_visible', { label: 'main' }, { ok: true }],
      ['plugin:app|version', {}, { ok: '0.9.0' }],
      ['plugin:window|hide', { label: 'main' }, { err: 'Command plugin:window|hide not allowed by ACL' }],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, { err: 'Command plugin:fs|read_file not allowed by ACL' }],
    ];
    for (const [cmd, args, want] of cases) equal(await invoke(browser, cmd, args), want, `${cmd} answers`);
    check(await visible(browser), 'the refused hide left the window shown');

    // 3. The policy blocks an inline script injected into the page.
    const inline = await browser.executeAsync((done) => {
      window.__ran = false;
      document.addEventListener('securitypolicyviolation', (e) => done(window.__ran ? 'ran' : e.violatedDirective), {
        once: true,
      });
      const s = document.createElement('script');
      s.textContent = 'window.__ran = true';
      document.body.appendChild(s);
      setTimeout(() => done(window.__ran ? 'ran' : 'no report'), 3000);
    });
    check(/^script-src/.test(inline), `an injected inline script is blocked (${inline})`);

    // 4. Theme: the stored choice is applied before the shell shows.
    for (const theme of ['light', 'dark']) {
      await browser.execute((t) => localStorage.setItem('vontrel-theme', t), theme);
      await browser.refresh();
      equal(await attr(browser, 'data-theme'), theme, `the stored ${theme} theme is applied at once`);
      await shellUp(browser);
      const ground = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
      equal(ground, theme === 'dark' ? 'rgb(15, 26, 28)' : 'rgb(244, 247, 247)', `the ${theme} ground colour`);
      await screenshot(browser, `shell-${theme}-fr.png`);
    }

    // 5. Language: the choice is stored and the page reloads in English.
    await browser.execute(() => {
      window.__VONTREL_IPC__.invoke('set_language', { choice: 'en' }).then(() => location.reload());
      window.__before_reload = true;
    });
    check(
      await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), 5000),
      'the page reloads after the switch',
    );
    await shellUp(browser);
    equal(await attr(browser, 'lang'), 'en', 'after switching, the page is in English');
    equal(await firstNav(browser), 'Dashboard', 'the sidebar is in English');
    equal(readSettings().language, 'en', 'the choice is stored in the settings');
    equal(await invoke(browser, 'open_site', { page: 'nope.html' }), { err: 'Unknown page.' }, 'messages follow in English');
    await screenshot(browser, 'shell-dark-en.png');
    await browser.execute(() => localStorage.setItem('vontrel-theme', 'light'));
    await browser.refresh();
    await shellUp(browser);
    await screenshot(browser, 'shell-light-en.png');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

// With the watch on and "--background", the window never shows.
async function backgroundChecks() {
  writeSettings({ language: 'fr', watch: { enabled: true } });
  if (!(await until(async () => !running(), 10000))) {
    check(false, 'the first program has left');
    return;
  }
  const browser = await session([automationSwitch, '--background']);
  try {
    await browser.url(START);
    await browser.$('.sidebar').waitForExist({ timeout: 20000 });
    // Past the three-second fallback of a normal start.
    await sleep(3500);
    equal(await visible(browser), false, 'with the watch and --background the window never shows');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

async function browserChecks() {
  const browser = await session([]);
  try {
    await browser.url(pageUrl);
    check(await browser.$('.splash').isExisting(), 'the splash is shown at start-up');
    await shellUp(browser);
    check(!(await browser.execute(() => window.__VONTREL_IPC__ !== undefined)), 'the page runs outside the application');
    for (const theme of ['light', 'dark']) {
      await browser.execute((t) => localStorage.setItem('vontrel-theme', t), theme);
      await browser.refresh();
      equal(await attr(browser, 'data-theme'), theme, `the stored ${theme} theme is applied`);
      await shellUp(browser);
      await screenshot(browser, `page-${theme}.png`);
    }
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

const started = Date.now();
try {
  if (appBin) {
    await appChecks();
    await backgroundChecks();
  } else {
    await browserChecks();
  }
} catch (error) {
  failures.push(String(error));
  console.error(error);
} finally {
  driver.kill();
  server?.close();
  rmSync(home, { recursive: true, force: true });
}
const secs = ((Date.now() - started) / 1000).toFixed(1);
console.log(
  failures.length === 0 ? `end-to-end: all checks passed in ${secs} s` : `end-to-end: ${failures.length} failed in ${secs} s`,
);
process.exit(failures.length === 0 ? 0 : 1);
