// Shared ground of the end-to-end scenarios: a fresh temporary home, the
// WebDriver server, a session on the real program (or MiniBrowser over the
// built page), calls through the bridge, checks and screenshots.
//
// Each scenario is its own script, run as
//   xvfb-run -a -s '-screen 0 1440x900x24' dbus-run-session -- node e2e/SCENARIO.mjs OUT_DIR
// with VONTREL_BIN naming the program (ImageMagick's import takes the
// screenshots). A scenario exits non-zero when a check failed.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { remote } from 'webdriverio';

export const out = resolve(process.argv[2] ?? 'e2e-out');
mkdirSync(out, { recursive: true });
export const appBin = process.env.VONTREL_BIN ? resolve(process.env.VONTREL_BIN) : null;
export const automationSwitch = process.env.VONTREL_AUTOMATION_ARG ?? '--automation';
export const appId = process.env.VONTREL_APP_ID ?? 'com.vontrel.desktop';
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const START = 'vontrel://localhost/';

export const failures = [];
export const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};
export const equal = (got, want, what) =>
  check(JSON.stringify(got) === JSON.stringify(want), `${what} (${JSON.stringify(got)})`);

// A fresh home for the program: its settings, and nothing else of the user's.
// A scenario that measures the home itself sets VONTREL_E2E_BARE_HOME=1 before
// it imports this module: the program's own folders (data, settings, state,
// runtime, the graphics driver's cache) are then made beside the home, which
// holds only what the scenario puts there and ~/.cache, the desktop's cache
// folder, where the web view also keeps its own.
const bare = process.env.VONTREL_E2E_BARE_HOME === '1';
const top = mkdtempSync(join(tmpdir(), 'vontrel-e2e-'));
export const home = bare ? join(top, 'home') : top;
const own = bare ? join(top, 'own') : top;
const cacheHome = bare ? join(home, '.cache') : join(home, 'cache');
for (const d of [join(own, 'data'), join(own, 'config'), cacheHome, join(own, 'runtime'), join(own, 'state')])
  mkdirSync(d, { recursive: true, mode: 0o700 });
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(own, 'data'),
  XDG_CONFIG_HOME: join(own, 'config'),
  XDG_CACHE_HOME: cacheHome,
  XDG_STATE_HOME: join(own, 'state'),
  XDG_RUNTIME_DIR: join(own, 'runtime'),
  ...(bare ? { MESA_SHADER_CACHE_DIR: join(own, 'mesa') } : {}),
  // WebKit under Xvfb draws only without compositing.
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  NO_AT_BRIDGE: '1',
});
export const dataDir = join(own, 'data', appId);
mkdirSync(dataDir, { recursive: true });
export const writeSettings = (s) => writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(s));
export const readSettings = () => JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'));

// Browser mode: the built page over HTTP.
let server = null;
export let pageUrl = START;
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

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
// Polls `probe` until it answers true, at most `ms`.
export const until = async (probe, ms, step = 50) => {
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

export const session = (args) =>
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
export const invoke = (browser, cmd, args = {}) =>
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
export const visible = async (browser) => (await invoke(browser, 'plugin:window|is_visible', { label: 'main' })).ok;

// The splash first, then the shell with its sidebar once the splash has gone.
export const shellUp = async (browser) => {
  await browser.$('.sidebar').waitForExist({ timeout: 20000 });
  await browser.$('.splash').waitForExist({ timeout: 10000, reverse: true });
};
export const attr = (browser, name) => browser.execute((n) => document.documentElement.getAttribute(n), name);
// What a person sees: the whole virtual screen (the driver's own
// screenshots never answer under Xvfb here).
export const screenshot = async (browser, name) => {
  await browser.execute(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  try {
    execFileSync('import', ['-window', 'root', join(out, name)], { timeout: 15000 });
  } catch (e) {
    check(false, `screenshot ${name}: ${e.message}`);
  }
};
export const firstNav = (browser) => browser.$('.nav-button').getText();

// Whether a program still holds the single-instance name on the session bus.
export const running = () => {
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

// Runs the scenario, then stops the driver, removes the home and exits with
// the verdict.
export async function main(name, scenario) {
  const started = Date.now();
  try {
    await scenario();
  } catch (error) {
    failures.push(String(error));
    console.error(error);
  } finally {
    driver.kill();
    server?.close();
    rmSync(top, { recursive: true, force: true });
  }
  const secs = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    failures.length === 0 ? `${name}: all checks passed in ${secs} s` : `${name}: ${failures.length} failed in ${secs} s`,
  );
  process.exit(failures.length === 0 ? 0 : 1);
}
