// End-to-end: the real program as the desktop sees it. A stand-in
// notification service on the session bus records what the program sends;
// the watch is on over a fixture home whose cache is above the threshold, so
// the scheduler's first check notifies, with the application's name and icon
// and the desktop-entry hint naming the installed entry. The window's class
// is the entry's StartupWMClass (docks group the window with its launcher)
// and its icon is the bundle's 32 px picture.
//
//   VONTREL_BIN=path/to/vontrel VONTREL_DESKTOP_ENTRY=path/to/com.vontrel.desktop.desktop \
//   VONTREL_ICON_32=path/to/icons/32x32.png node e2e/desktop.mjs OUT_DIR   (see lib.mjs)
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { basename, join } from 'node:path';

process.env.VONTREL_E2E_BARE_HOME = '1';
// The scheduler's first pass a second after start-up, not two minutes.
process.env.VONTREL_WATCH_FIRST_WAIT_MS = '1000';
const { automationSwitch, check, equal, home, main, session, shellUp, START, until, use, writeSettings } =
  await import('./lib.mjs');

const MiB = 1048576;
const entryPath = process.env.VONTREL_DESKTOP_ENTRY;
const icon32 = process.env.VONTREL_ICON_32;

// The keys of the desktop entry's main group.
const entry = Object.fromEntries(
  readFileSync(entryPath, 'utf8')
    .split('\n')
    .filter((l) => /^[A-Za-z]+=/.test(l))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const entryId = basename(entryPath, '.desktop');

// A cache of 120 MiB that the quick preset proposes, above the 100 MiB threshold.
const cache = join(home, '.cache', 'e2e-app');
mkdirSync(cache, { recursive: true });
writeFileSync(join(cache, 'blob.bin'), Buffer.alloc(120 * MiB, 7));

const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const onBus = (name) => {
  try {
    return /boolean true/.test(run('dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`));
  } catch {
    return false;
  }
};

// The Notify calls the stand-in service logged, one line each.
const log = join(process.env.XDG_RUNTIME_DIR, 'notifications.log');
const notifyCalls = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => / Notify /.test(l)) : []);

async function scenario() {
  const daemon = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--session', '--template', 'notification_daemon', '-l', log],
    { stdio: 'ignore' });
  let browser;
  try {
    check(await until(async () => onBus('org.freedesktop.Notifications'), 15000), 'the stand-in notification service is up');
    writeSettings({ language: 'en', watch: { enabled: true, thresholdMib: 100, intervalHours: 6, autoClean: false } });
    browser = use(await session([automationSwitch]));
    await browser.url(START);
    await shellUp(browser);

    // 1. The scheduled check's notification.
    check(await until(async () => notifyCalls().length > 0, 60000), 'the scheduled check sends a notification');
    const call = notifyCalls()[0] ?? '';
    console.log(`     ${call}`);
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, timeout)
    const [, appName, appIcon] = /Notify "([^"]*)" \d+ "([^"]*)"/.exec(call) ?? [];
    equal(appName, 'Vontrel', 'it is sent by the application');
    equal(appIcon, entry.Icon, "it carries the desktop entry's icon");
    // Both of its forms (a disk almost full or not, which is the host's) name the amount.
    check(call.includes('120 MiB'), 'it tells how much can be freed');
    const hint = /"desktop-entry": (?:<)?"([^"]*)"/.exec(call)?.[1];
    equal(hint, entryId, 'its desktop-entry hint names the installed entry');

    // 2. The window as the window manager sees it.
    const win = run('xdotool', 'search', '--onlyvisible', '--name', '^Vontrel$').trim().split('\n')[0];
    check(Boolean(win), 'the window is on screen');
    if (win) {
      const wmClass = /= "([^"]*)", "([^"]*)"/.exec(run('xprop', '-id', win, 'WM_CLASS'));
      equal(wmClass?.[2], entry.StartupWMClass, "the window's class is the entry's StartupWMClass");
      // _NET_WM_ICON: width, height, then one ARGB number a pixel.
      const numbers = run('xprop', '-id', win, '-notype', '32c', '_NET_WM_ICON').split('=')[1].split(',').map(Number);
      const rgba = execFileSync('convert', [icon32, '-depth', '8', 'rgba:-']);
      const want = [32, 32];
      for (let i = 0; i < rgba.length; i += 4)
        want.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
      equal(numbers.length, want.length, 'the window carries one 32 x 32 icon');
      check(numbers.every((n, i) => n === want[i]), "the window's icon is the pixels of icons/32x32.png");
    }
  } finally {
    await browser?.deleteSession().catch(() => {});
    daemon.kill();
  }
}

await main('desktop', scenario);
