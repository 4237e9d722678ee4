// End-to-end check of the page through WebKitWebDriver, under a virtual display.
//
//   app mode:     VONTREL_BIN=path/to/vontrel node e2e/run.mjs OUT_DIR
//                 drives the real program (started with its automation switch)
//   browser mode: node e2e/run.mjs OUT_DIR
//                 serves the built page (ui/dist) and drives MiniBrowser
//
// Run it as `xvfb-run -a dbus-run-session -- node e2e/run.mjs OUT_DIR`. It
// writes one screenshot per theme into OUT_DIR and exits non-zero on the
// first failed check.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { remote } from 'webdriverio';

const out = resolve(process.argv[2] ?? 'e2e-out');
mkdirSync(out, { recursive: true });
const appBin = process.env.VONTREL_BIN ? resolve(process.env.VONTREL_BIN) : null;
const automationSwitch = process.env.VONTREL_AUTOMATION_ARG ?? '--automation';
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};

// A fresh home for the program: its settings, and nothing else of the user's.
const home = mkdtempSync(join(tmpdir(), 'vontrel-e2e-'));
for (const d of ['data', 'config', 'cache', 'runtime']) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
  XDG_RUNTIME_DIR: join(home, 'runtime'),
});
const dataDir = join(home, 'data', process.env.VONTREL_APP_ID ?? 'com.vontrel.desktop');
mkdirSync(dataDir, { recursive: true });
writeFileSync(join(dataDir, 'settings.json'), JSON.stringify({ language: 'fr' }));

// Browser mode: the built page over HTTP.
let server = null;
let pageUrl = null;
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

const port = 4444 + Math.floor(Math.random() * 1000);
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'inherit' });
await new Promise((ok) => setTimeout(ok, 800));

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
let browser;
try {
  browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'warn',
    capabilities: {
      'webkitgtk:browserOptions': appBin
        ? { binary: appBin, args: [automationSwitch] }
        : { binary: miniBrowser, args: ['--automation'] },
    },
  });
  if (pageUrl) await browser.url(pageUrl);

  const attr = (name) => browser.execute((n) => document.documentElement.getAttribute(n), name);
  const shellUp = async () => {
    await browser.$('.splash').waitForExist({ timeout: 5000 }).catch(() => {});
    await browser.$('.sidebar').waitForExist({ timeout: 15000 });
    await browser.$('.splash').waitForExist({ timeout: 8000, reverse: true });
  };

  // 1. The splash first, then the shell with its sidebar.
  check(await browser.$('.splash').isExisting(), 'the splash is shown at start-up');
  await shellUp();
  const navCount = await browser.$$('.nav-button').length;
  check(navCount >= 9, `the sidebar lists its entries (${navCount})`);
  const lang0 = await attr('lang');
  const inApp = await browser.execute(() => window.__VONTREL_IPC__ !== undefined);
  if (appBin) check(inApp, 'the page runs inside the application window');
  else check(!inApp, 'the page runs outside the application window');
  const firstLabel = await browser.$('.nav-button').getText();
  check(
    (lang0 === 'fr' && firstLabel === 'Tableau de bord') || (lang0 === 'en' && firstLabel === 'Dashboard'),
    `the sidebar speaks the page language (${lang0}: ${firstLabel})`,
  );
  if (appBin) {
    check(lang0 === 'fr', 'the stored French choice is followed');
    const status = await browser.$('.status').getText();
    check(/LOCAL · LINUX/.test(status), `the top bar shows the local status (${status})`);
  }

  // 2. Theme: the stored choice is followed after a reload.
  for (const theme of ['light', 'dark']) {
    await browser.execute((t) => localStorage.setItem('vontrel-theme', t), theme);
    await browser.refresh();
    check((await attr('data-theme')) === theme, `the stored ${theme} theme is applied before the shell shows`);
    await shellUp();
    const ground = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
    check(
      ground === (theme === 'dark' ? 'rgb(15, 26, 28)' : 'rgb(244, 247, 247)'),
      `the ${theme} ground colour (${ground})`,
    );
    await sleep(300);
    await browser.saveScreenshot(join(out, `shell-${theme}.png`));
  }

  // 3. Language: switching stores the choice and reloads in the other language.
  if (appBin) {
    await browser.execute(() =>
      window.__VONTREL_IPC__.invoke('set_language', { choice: 'en' }).then(() => location.reload()),
    );
    await sleep(500);
    await shellUp();
    check((await attr('lang')) === 'en', 'after switching, the page reloads in English');
    check((await browser.$('.nav-button').getText()) === 'Dashboard', 'the sidebar is in English');
    await browser.saveScreenshot(join(out, 'shell-dark-en.png'));
    const stored = JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'));
    check(stored.language === 'en', 'the choice is stored in the settings');
  }
} catch (error) {
  failures.push(String(error));
  console.error(error);
} finally {
  if (browser) await browser.deleteSession().catch(() => {});
  driver.kill();
  server?.close();
}
console.log(failures.length === 0 ? 'end-to-end: all checks passed' : `end-to-end: ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
