// End-to-end check of the window and the page shell through WebKitWebDriver.
//
//   app mode:     VONTREL_BIN=path/to/vontrel node e2e/run.mjs OUT_DIR
//                 drives the real program (started with its automation switch)
//   browser mode: node e2e/run.mjs OUT_DIR
//                 serves the built page (ui/dist) and drives MiniBrowser
//
// See lib.mjs for how to run it. It writes one screenshot per theme into OUT_DIR.
// xdotool presses the keys and the mouse button a person would (Ctrl+Q, a
// right click), xwininfo tells the windows on screen, ImageMagick reads the
// splash's pixels.
import { execFileSync } from 'node:child_process';
import {
  appBin, appId, attr, automationSwitch, check, equal, firstNav, invoke, main, pageUrl, readSettings, running,
  screenshot, session, shellUp, sleep, START, until, visible, writeSettings,
} from './lib.mjs';

const run = (...argv) => execFileSync(argv[0], argv.slice(1), { encoding: 'utf8' });
const mainWindow = () => run('xdotool', 'search', '--onlyvisible', '--name', '^Vontrel$').trim().split('\n')[0];
// The RGB bytes of a part of the screen.
const grab = (box) =>
  execFileSync('import', ['-window', 'root', '-crop', `${box.w}x${box.h}+${box.x}+${box.y}`, 'rgb:-'], {
    maxBuffer: 64 << 20,
    timeout: 15000,
  });
// The windows shown on the screen: a menu of the web engine is one more.
const shownWindows = () =>
  run('xwininfo', '-root', '-children')
    .split('\n')
    .filter((line) => /^\s+0x/.test(line))
    .map((line) => line.trim().split(' ')[0])
    .filter((id) => /Map State: IsViewable/.test(run('xwininfo', '-id', id)));

// The splash's logo fades out with its ground. Its pixels are taken while the
// name shows, then again and again while the splash fades, and once the shell
// is alone. When the ground has gone half of the way to the page under it,
// the logo must have gone along (a logo left whole over a faded ground is the
// ghost this looks for).
async function splashFade(browser) {
  const phase = () => browser.execute(() => document.querySelector('.splash')?.dataset.phase ?? 'gone');
  if (!(await until(async () => (await phase()) === 'name', 30000))) {
    check(false, 'the splash shows the name');
    return;
  }
  await sleep(1500);
  const r = await browser.execute(() => {
    const b = document.querySelector('.splash-logo').getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
  });
  const at = run('xdotool', 'getwindowgeometry', '--shell', mainWindow());
  const box = { ...r, x: r.x + Number(/X=(\d+)/.exec(at)[1]), y: r.y + Number(/Y=(\d+)/.exec(at)[1]) };
  const named = grab(box);
  if (!(await until(async () => (await phase()) === 'out', 5000, 20))) {
    check(false, 'the splash fades out');
    return;
  }
  const shots = [];
  while ((await phase()) === 'out' && shots.length < 12) shots.push(grab(box));
  await until(async () => (await phase()) === 'gone', 5000);
  await sleep(300);
  const page = grab(box);
  const dist = (a, b, i) => Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
  const ground = [0x10, 0x2c, 0x32];
  // How far, on average, the logo's pixels and the ground's have gone toward the page.
  const progress = (shot) => {
    const sum = { logo: 0, logoN: 0, ground: 0, groundN: 0 };
    for (let i = 0; i + 2 < named.length; i += 3) {
      const gap = dist(named, page, i);
      if (gap < 120) continue;
      const moved = 1 - dist(shot, page, i) / gap;
      const far = Math.abs(named[i] - ground[0]) + Math.abs(named[i + 1] - ground[1]) + Math.abs(named[i + 2] - ground[2]);
      if (far >= 120) {
        sum.logo += moved;
        sum.logoN += 1;
      } else if (far < 30) {
        sum.ground += moved;
        sum.groundN += 1;
      }
    }
    return { logo: sum.logo / Math.max(1, sum.logoN), ground: sum.ground / Math.max(1, sum.groundN), logoN: sum.logoN };
  };
  const seen = shots.map(progress);
  const mid = seen.find((p) => p.ground >= 0.5 && p.ground < 0.95);
  if (!mid) {
    console.log(`skip the splash fade: no picture of it half way (${seen.map((p) => p.ground.toFixed(2)).join(', ')})`);
    return;
  }
  check(
    mid.logoN > 200 && mid.logo >= mid.ground * 0.6,
    `the splash logo fades with its ground (logo ${mid.logo.toFixed(2)}, ground ${mid.ground.toFixed(2)} of the way)`,
  );
}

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
    check(await until(() => visible(browser), 30000), 'app_ready from the splash shows the window');
    await splashFade(browser);
    await shellUp(browser);
    equal(await browser.$('.sidebar .feedback-link').getText(), 'Donner mon avis sur la beta', 'the sidebar offers its feedback link');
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
      await until(() => browser.execute(() => window.__before_reload !== true && document.readyState === 'complete'), 30000),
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

    // 6. A right click outside the page's own menus shows no menu of the web
    // engine (no "Back", "Reload"...): no window appears over ours.
    const win = mainWindow();
    const before = shownWindows();
    run('xdotool', 'mousemove', '--window', win, '700', '500', 'click', '3');
    await sleep(700);
    const after = shownWindows();
    equal(after.filter((id) => !before.includes(id)), [], 'a right click on the page opens no menu of the web engine');
    run('xdotool', 'key', 'Escape');

    // 7. Ctrl+Q quits, as the quit entry of the tray does.
    run('xdotool', 'windowfocus', '--sync', win);
    run('xdotool', 'key', '--clearmodifiers', 'ctrl+q');
    check(await until(async () => !running(), 30000), 'Ctrl+Q quits the program');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

// With the watch on and "--background", the window never shows.
async function backgroundChecks() {
  writeSettings({ language: 'fr', watch: { enabled: true } });
  if (!(await until(async () => !running(), 30000))) {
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

    // A logout sends SIGTERM: the program started at login ends as its quit
    // entry ends it.
    const owner = run('dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${appId}`);
    const pid = Number(/uint32 (\d+)/.exec(owner)?.[1] ?? 0);
    check(pid > 0, `the program's process is known (${pid})`);
    if (pid > 0) {
      process.kill(pid, 'SIGTERM');
      check(await until(async () => !running(), 30000), 'SIGTERM ends the program started for the background');
    }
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

await main('end-to-end', async () => {
  if (appBin) {
    await appChecks();
    await backgroundChecks();
  } else {
    await browserChecks();
  }
});
