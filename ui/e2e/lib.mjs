// Shared ground of the end-to-end scenarios: a fresh temporary home, the
// WebDriver server, a session on the real program (or MiniBrowser over the
// built page), calls through the bridge, checks and screenshots, the helpers
// that drive the page and the native file dialog.
//
// Each scenario is its own script, run as
//   xvfb-run -a -s '-screen 0 1440x900x24' dbus-run-session -- node e2e/SCENARIO.mjs OUT_DIR
// with VONTREL_BIN naming the program (ImageMagick's import takes the
// screenshots). A scenario exits non-zero when a check failed.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  renameSync,
  rmSync,
  writeFileSync,
  existsSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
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
// The disks the program sees: every reading of free space takes the figures
// of the table `setDisks` wrote last (the longest folder at or above the path
// measured wins), so that a scenario owns them. Until a scenario sets its own,
// one roomy disk: no scenario depends on what the machine has left.
const disksFile = join(top, 'disks.json');
process.env.VONTREL_TEST_DISK_SPACE = disksFile;
// `table` maps folders to { available, total } in bytes; it replaces the last one at once.
export const setDisks = (table) => {
  writeFileSync(`${disksFile}.next`, JSON.stringify(table));
  renameSync(`${disksFile}.next`, disksFile);
};
setDisks({ '/': { available: 400 * 1024 ** 3, total: 1024 ** 4 } });
export const dataDir = join(own, 'data', appId);
mkdirSync(dataDir, { recursive: true });

// The mounts the program sees: every reading of the mount table takes the
// text of the table written last (in the form of /proc/self/mountinfo, read
// afresh at each reading), so that a scenario owns them, the volumes' trash
// folders with them. It holds the machine's lines the scenario needs: the
// mounts at or above its own folders, and the system's own (see
// `systemMount`), never a volume another program mounts (another test's loop
// volume, a disk under /media, /mnt or /run/media, a FUSE mount of a
// session). A scenario that mounts something itself adds it with
// `addMounts` once it is mounted.
const mountsFile = join(top, 'mountinfo');
process.env.VONTREL_TEST_MOUNT_TABLE = mountsFile;
// The table's text is bytes: its lines are kept as the kernel wrote them,
// and paths are compared in the same form.
const asTable = (path) => Buffer.from(path).toString('latin1');
const pointOf = (line) => line.split(' ')[4]?.replace(/\\([0-7]{3})/g, (_, o) => String.fromCharCode(Number.parseInt(o, 8))) ?? null;
const under = (path, folder) => folder === '/' || path === folder || path.startsWith(`${folder}/`);
// The system's own mounts: its root, the kernel's and the runtime's file
// systems and the system's folders, and the temporary folders and the homes'
// folder themselves; none below a temporary folder, in /run/media or in the
// users' runtime folders, where other programs mount theirs.
const systemMount = (point) =>
  ['/', '/home', '/root', '/tmp', '/var/tmp', '/dev/shm'].includes(point) ||
  (['/proc', '/sys', '/dev', '/run', '/boot', '/efi', '/etc', '/opt', '/srv', '/snap', '/usr', '/var'].some((f) => under(point, f)) &&
    !['/var/tmp', '/dev/shm', '/run/media', '/run/user'].some((f) => point.startsWith(`${f}/`)));
// The scenario's own folder: the mounts at or above it are those of every
// folder it makes, its fixtures elsewhere in the temporary folder too.
const ownTop = asTable(realpathSync(top));
const added = new Set();
const writeMounts = () => {
  const lines = readFileSync('/proc/self/mountinfo', 'latin1')
    .split('\n')
    .filter((line) => {
      const point = pointOf(line);
      return point !== null && (under(ownTop, point) || systemMount(point) || added.has(point));
    });
  writeFileSync(`${mountsFile}.next`, lines.map((l) => `${l}\n`).join(''), 'latin1');
  renameSync(`${mountsFile}.next`, mountsFile);
};
writeMounts();
// Adds to the table the machine's mounts at `points` (folders the scenario
// mounted something at), the rest of the table read again from the machine.
export const addMounts = (...points) => {
  for (const p of points) added.add(asTable(realpathSync(p)));
  writeMounts();
};
// The mount points of the table the program sees now, in its order.
export const tableMounts = () =>
  readFileSync(mountsFile, 'latin1')
    .split('\n')
    .map(pointOf)
    .filter((p) => p !== null && p !== '')
    .map((p) => Buffer.from(p, 'latin1').toString());
// The environment for a fixture's git: an empty file of its own, in a fresh
// folder of the scenario's, as the user's configuration (a git that writes its
// global settings writes them there), and no system configuration.
export const gitEnv = () => {
  const file = join(mkdtempSync(join(top, 'git-')), 'gitconfig');
  writeFileSync(file, '');
  return { ...process.env, GIT_CONFIG_GLOBAL: file, GIT_CONFIG_NOSYSTEM: '1' };
};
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
// How many times longer than on a quiet machine a wait may last: the build's
// VONTREL_TEST_TIME_SCALE (1 to 100), 1 without it.
const scale = Math.min(Math.max(Number(process.env.VONTREL_TEST_TIME_SCALE) || 1, 1), 100);
// Polls `probe` until it answers true, at most `ms` (scaled).
export const until = async (probe, ms, step = 50) => {
  const end = Date.now() + ms * scale;
  for (;;) {
    if (await probe().catch(() => false)) return true;
    if (Date.now() > end) return false;
    await sleep(step);
  }
};

// The driver, on a free port, once it listens there itself. It starts with
// the first session, so that what a scenario puts in the environment after
// importing this module (a fake tool, a login shell) reaches the program.
// Scenarios run side by side: another one's driver may take the port between
// its choice and this driver's start, so a driver that does not listen there
// itself is stopped and another port chosen.
const freePort = () =>
  new Promise((ok) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
// Whether the process `pid` holds a socket listening on `port` (the kernel's
// table of TCP sockets, state 0A, against the process's descriptors).
const listensOn = (pid, port) => {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === '0A' && parseInt(f[1].split(':')[1], 16) === port) inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return inodes.has(/^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1]);
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
};
let driver = null;
let driverPort = null;
async function driverUp() {
  if (driver) return driverPort;
  for (let attempt = 0; attempt < 5; ++attempt) {
    driverPort = await freePort();
    const started = spawn('WebKitWebDriver', [`--port=${driverPort}`], { stdio: ['ignore', 'inherit', 'inherit'] });
    let ended = false;
    started.on('exit', () => (ended = true));
    const listening = await until(async () => ended || listensOn(started.pid, driverPort), 10000);
    if (listening && !ended) {
      driver = started;
      return driverPort;
    }
    started.kill();
  }
  console.error('WebKitWebDriver did not start');
  process.exit(1);
}

export const session = async (args) =>
  remote({
    hostname: '127.0.0.1',
    port: await driverUp(),
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    // How long a command on an element waits for it to be there: a page
    // drawn on two busy cores may take a while to put it back.
    waitforTimeout: 20000 * scale,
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

// The real core from a shell, for the native operations no screen starts:
// vontrel-ipc (VONTREL_IPC, else beside the program's build) runs `command`
// with `args` over a data folder of its own (`data`, made on first use, in
// English), waiting for the event `until` ("compression:done") when given.
// Answers its exit status, its answer (null when it failed), its message on
// standard error and the events it printed, in order.
export const ipcBin = process.env.VONTREL_IPC
  ? resolve(process.env.VONTREL_IPC)
  : appBin
    ? resolve(dirname(appBin), '..', '..', 'vontrel-ipc')
    : null;
const ipcData = join(own, 'ipc-data');
export function ipc(command, args = {}, { until: event, data = ipcData, timeout = 120 } = {}) {
  if (!ipcBin) throw new Error('vontrel-ipc needs the program: set VONTREL_BIN or VONTREL_IPC');
  if (!existsSync(data)) {
    mkdirSync(data, { recursive: true, mode: 0o700 });
    writeFileSync(join(data, 'settings.json'), JSON.stringify({ language: 'en' }));
  }
  const argv = ['--data', data, ...(event ? ['--until', event, '--timeout', String(timeout)] : []), command, JSON.stringify(args)];
  const r = spawnSync(ipcBin, argv, { encoding: 'utf8', timeout: (timeout + 30) * 1000, maxBuffer: 64 * 1024 * 1024 });
  const events = [];
  let answer = null;
  for (const line of (r.stdout ?? '').split('\n').filter((l) => l.trim() !== '')) {
    const v = JSON.parse(line);
    if (v && typeof v === 'object' && !Array.isArray(v) && 'event' in v && 'payload' in v && Object.keys(v).length === 2) events.push(v);
    else answer = v;
  }
  return { status: r.status, answer, error: (r.stderr ?? '').trim(), events };
}

// The splash first, then the shell with its sidebar once the splash has gone.
// A page still loading may drop what is being looked for: the probe asks again.
// A window starting on a machine whose two cores run other scenarios may take
// far longer than its usual second.
export const shellUp = async (browser) => {
  const up = await until(async () => (await browser.$('.sidebar').isExisting()) && !(await browser.$('.splash').isExisting()), 120000, 100);
  if (!up) throw new Error('the shell did not come up');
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
// The program's window alone, without the rest of the virtual screen: the
// picture of the README (see `make screenshot`).
export const windowShot = async (browser, name) => {
  await browser.action('pointer').move({ x: 2, y: 2, origin: 'viewport' }).perform().catch(() => {});
  await browser.execute(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  try {
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Vontrel$'], { encoding: 'utf8' }).trim().split('\n')[0];
    execFileSync('import', ['-window', id, join(out, name)], { timeout: 15000 });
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
    driver?.kill();
    server?.close();
    // The driver's end stops the program, which finishes its item and writes
    // its journal in the data folder below the home: the home goes once the
    // program has left.
    await until(async () => !running(), 30000, 100);
    try {
      rmSync(top, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch (error) {
      check(false, `the scenario's folder is removed (${error.message})`);
    }
  }
  const secs = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    failures.length === 0 ? `${name}: all checks passed in ${secs} s` : `${name}: ${failures.length} failed in ${secs} s`,
  );
  process.exit(failures.length === 0 ? 0 : 1);
}

// ---- Layout check ----

// Runs inside the page (WebDriver's execute): every fault of the layout of
// what is on screen now, as short texts. Only the top layer is looked at: an
// open context menu, else the last dialog, else the drawer, else the page.
//   cut       a text wider or taller than the box that clips it, without an
//             ellipsis (a caption, even with one); a field's placeholder or
//             value, a list's choice, wider than its field
//   spills    a text running out of the box (card, cell, badge) it sits in
//   squeezed  a caption, figure, badge, heading of a table or button broken
//             over several lines
//   overlap   two controls whose boxes cross
//   touches   a label's text closer than a few pixels to its control
//   stretched a badge much wider than its text
//   squashed  an icon drawn out of its proportion (a row short of room
//             that squeezes it narrower than it is high)
//   lone      a figure card alone on the last row of its grid
//   short     a table row whose shown cells stop before the table's right
//             edge (cells hidden at a narrow window that shifted the others
//             out of their columns)
//   wide      the page is wider than the window
//   broken    a name of a path (a part between two of its separators, where
//             the page lets it break) broken over two lines when its box
//             has room for it on one
function pageLayoutFaults(oneLine, whole, paths) {
  const faults = [];
  const px = (v) => Number.parseFloat(v) || 0;
  const short = (s) => {
    const t = s.replace(/\s+/g, ' ').trim();
    return t.length > 48 ? `${t.slice(0, 47)}…` : t;
  };
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${cls}`;
  };
  const visible = (el) => {
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility({ opacityProperty: true, visibilityProperty: true }))
      return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const layers = [
    ...document.querySelectorAll('.context-menu'),
    ...[...document.querySelectorAll('.dialog-backdrop')].reverse(),
    ...document.querySelectorAll('.drawer-backdrop'),
  ];
  const top = layers[0] ?? document.body;
  // The topmost layer an element belongs to is the one checked.
  const inTop = (el) => {
    const own = el.closest('.context-menu, .dialog-backdrop, .drawer-backdrop');
    return top === document.body ? own === null : own === top;
  };
  const clipsX = (s) => s.overflowX !== 'visible';
  const clipsY = (s) => s.overflowY !== 'visible';
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  const boxLike = (s) =>
    (s.backgroundColor !== 'rgba(0, 0, 0, 0)' && s.backgroundColor !== 'transparent') ||
    px(s.borderLeftWidth) + px(s.borderTopWidth) > 0 ||
    (s.boxShadow !== 'none' && s.boxShadow !== '');
  // What is left of a rectangle once the boxes that clip it (scrolled lists,
  // hidden overflow) and the window have cut it.
  const clipped = (el, r) => {
    let { left, top: t, right, bottom } = r;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const b = a.getBoundingClientRect();
      if (clipsX(s)) {
        left = Math.max(left, b.left);
        right = Math.min(right, b.right);
      }
      if (clipsY(s)) {
        t = Math.max(t, b.top);
        bottom = Math.min(bottom, b.bottom);
      }
    }
    return { left, top: t, right, bottom, width: right - left, height: bottom - t };
  };
  const textOf = (el) => [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  const rangeRects = (nodes) => {
    const rects = [];
    for (const n of nodes) {
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) rects.push(r);
    }
    return rects;
  };
  const union = (rects) =>
    rects.reduce(
      (u, r) => ({
        left: Math.min(u.left, r.left),
        top: Math.min(u.top, r.top),
        right: Math.max(u.right, r.right),
        bottom: Math.max(u.bottom, r.bottom),
      }),
      { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity },
    );
  const lines = (rects) => new Set(rects.map((r) => Math.round(r.top))).size;

  if (document.documentElement.scrollWidth > window.innerWidth + 1) {
    const past = [...document.body.querySelectorAll('*')].filter(
      (el) => el.getBoundingClientRect().right > document.documentElement.clientWidth + 1 && el.children.length === 0,
    );
    faults.push(
      `wide: the page is ${document.documentElement.scrollWidth} px wide in a ${window.innerWidth} px window` +
        ` (${past.slice(0, 3).map((el) => `${name(el)} "${short(el.textContent)}"`).join(', ')})`,
    );
  }

  const all = [...(top === document.body ? document.body : top).querySelectorAll('*')].filter(
    (el) => inTop(el) && !el.closest('svg, .visually-hidden') && visible(el),
  );

  // Texts.
  for (const el of all) {
    const nodes = textOf(el);
    if (nodes.length === 0) continue;
    const s = getComputedStyle(el);
    const said = `"${short(el.textContent)}" (${name(el)})`;
    const ellipsis = s.textOverflow === 'ellipsis';
    const trimmed = ellipsis && s.whiteSpace.startsWith('nowrap') && !whole.some((sel) => el.matches(sel));
    if (clipsX(s) && el.scrollWidth > el.clientWidth + 1 && !trimmed)
      faults.push(`cut: ${said} needs ${el.scrollWidth} px, has ${el.clientWidth}`);
    else if (clipsY(s) && !scrolls(s.overflowY) && el.scrollHeight > el.clientHeight + 2)
      faults.push(`cut: ${said} needs ${el.scrollHeight} px of height, has ${el.clientHeight}`);
    const rects = rangeRects(nodes);
    if (rects.length === 0) continue;
    if (oneLine.some((sel) => el.matches(sel)) && lines(rects) > 1) faults.push(`squeezed: ${said} on ${lines(rects)} lines`);
    let text = union(rects);
    if (clipsX(s) || clipsY(s)) {
      const b = el.getBoundingClientRect();
      text = { left: Math.max(text.left, b.left), right: Math.min(text.right, b.right), top: text.top, bottom: text.bottom };
    }
    // The first box it sits in (itself or an ancestor) holds the text whole;
    // hidden overflow on the way cuts it.
    for (let a = el; a && a !== top && a !== document.body; a = a.parentElement) {
      const as = getComputedStyle(a);
      const b = a.getBoundingClientRect();
      const outX = text.left < b.left - 1 || text.right > b.right + 1;
      const outY = text.top < b.top - 1 || text.bottom > b.bottom + 1;
      // A row that scrolls sideways holds what lies beyond its sides.
      if (a !== el && scrolls(as.overflowX) && outX && !outY) break;
      if (a !== el && clipsX(as) && outX) {
        faults.push(`cut: ${said} runs past the edge of ${name(a)}`);
        break;
      }
      if (a !== el && clipsY(as) && !scrolls(as.overflowY) && outY) {
        faults.push(`cut: ${said} runs past the bottom of ${name(a)}`);
        break;
      }
      // A list that scrolls holds what lies above or below its view.
      if (a !== el && scrolls(as.overflowY)) break;
      if (boxLike(as)) {
        if (outX || (outY && !scrolls(as.overflowY))) faults.push(`spills: ${said} runs out of ${name(a)}`);
        break;
      }
    }
  }

  // Paths: a line breaks between two names, never inside a name that fits
  // on a line of its box (the cells that show paths, and every text the page
  // lets break after its separators).
  // A name the page keeps whole is a box of its own in the path's text
  // (`.path-name`): its text is the path's.
  const pathText = (el) => [...textOf(el), ...[...el.querySelectorAll(':scope > .path-name')].flatMap(textOf)];
  for (const el of all.filter((e) => !e.matches('.path-name') && (e.querySelector(':scope > wbr') !== null || paths.some((sel) => e.matches(sel))))) {
    const s = getComputedStyle(el);
    const room = el.clientWidth - px(s.paddingLeft) - px(s.paddingRight);
    for (const n of pathText(el))
      for (const part of n.textContent.matchAll(/[^/\\]+[/\\]?/g)) {
        if (/\s/.test(part[0]) || part[0].length < 2) continue;
        const range = document.createRange();
        range.setStart(n, part.index);
        range.setEnd(n, part.index + part[0].length);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        const width = rects.reduce((w, r) => w + r.width, 0);
        if (lines(rects) > 1 && width <= room)
          faults.push(`broken: "${short(part[0])}" of "${short(el.textContent)}" (${name(el)}) breaks inside a name of ${Math.ceil(width)} px, in ${Math.floor(room)} px`);
      }
  }

  // Fields and lists: what they show fits their width.
  const canvas = document.createElement('canvas').getContext('2d');
  for (const el of all.filter((e) => e.matches('input:not([type=checkbox]):not([type=radio]), select, textarea'))) {
    const s = getComputedStyle(el);
    const shown =
      el.tagName === 'SELECT' ? (el.selectedOptions[0]?.textContent ?? '') : el.value !== '' ? el.value : (el.placeholder ?? '');
    if (shown === '' || el.tagName === 'TEXTAREA') continue;
    canvas.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const need = canvas.measureText(shown).width;
    const arrow = el.tagName === 'SELECT' && s.appearance !== 'none' && s.webkitAppearance !== 'none' ? 20 : 0;
    const room = el.clientWidth - px(s.paddingLeft) - px(s.paddingRight) - arrow;
    if (el.type === 'number') continue;
    if (need > room + 1) faults.push(`cut: "${short(shown)}" in ${name(el)} needs ${Math.ceil(need)} px, has ${Math.floor(room)}`);
  }

  // Controls whose boxes cross. A bar that floats over the page (sticky or
  // fixed) lies over what scrolls under it by design: only controls of the
  // same floating box, or of none, are compared.
  const floating = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const p = getComputedStyle(a).position;
      if (p === 'sticky' || p === 'fixed') return a;
    }
    return null;
  };
  const controls = all
    .filter((el) => el.matches('button, input, select, textarea, a[href], [role=button], [role=tab], [role=menuitem]'))
    .map((el) => ({ el, r: clipped(el, el.getBoundingClientRect()), on: floating(el) }))
    .filter(({ r }) => r.width > 1 && r.height > 1);
  for (let i = 0; i < controls.length; i += 1)
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      if (a.el.contains(b.el) || b.el.contains(a.el) || a.on !== b.on) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1)
        faults.push(`overlap: ${name(a.el)} "${short(a.el.textContent || a.el.placeholder || a.el.value || '')}" and ${name(b.el)} "${short(b.el.textContent || b.el.placeholder || b.el.value || '')}"`);
    }

  // Badges and pills as wide as their text, not stretched into bars.
  for (const el of all.filter((e) => e.matches('.risk-badge, .status-pill, .soft-tag'))) {
    const s = getComputedStyle(el);
    const text = union(rangeRects([...el.querySelectorAll('*'), el].flatMap(textOf)));
    const room = el.getBoundingClientRect().width - px(s.paddingLeft) - px(s.paddingRight) - px(s.borderLeftWidth) - px(s.borderRightWidth);
    if (Number.isFinite(text.left) && room > text.right - text.left + 24)
      faults.push(`stretched: "${short(el.textContent)}" (${name(el)}) is ${Math.round(room)} px wide for ${Math.round(text.right - text.left)} px of text`);
  }

  // Icons keep the proportion of their size, whatever room their row has:
  // one squeezed to nothing is not drawn, and has no width to be seen by.
  const shownAtAll = (el) =>
    typeof el.checkVisibility !== 'function' || el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  for (const icon of (top === document.body ? document.body : top).querySelectorAll('svg.lucide[width][height]')) {
    if (!inTop(icon) || icon.closest('.visually-hidden') || !shownAtAll(icon)) continue;
    const [w, h] = ['width', 'height'].map((a) => Number(icon.getAttribute(a)));
    const r = icon.getBoundingClientRect();
    if (!(w > 0 && h > 0) || r.height <= 0) continue;
    if (Math.abs(r.width / r.height - w / h) > 0.1 * (w / h)) {
      const at = icon.parentElement ?? icon;
      faults.push(`squashed: an icon of ${w} × ${h} px is drawn ${Math.round(r.width)} × ${Math.round(r.height)} in ${name(at)} "${short(at.textContent)}"`);
    }
  }

  // Grids of figures: no card alone on the last row under a fuller one.
  for (const grid of all.filter((e) => e.matches('.metrics, .stat-grid'))) {
    const rows = new Map();
    for (const card of [...grid.children].filter(visible)) {
      const y = Math.round(card.getBoundingClientRect().top);
      rows.set(y, (rows.get(y) ?? 0) + 1);
    }
    const counts = [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, n]) => n);
    if (counts.length > 1 && counts[counts.length - 1] === 1 && counts[0] > 1)
      faults.push(`lone: the last figure of ${name(grid)} stands alone under ${counts[0]}`);
  }

  // Tables: the shown cells of every row reach the table's right edge.
  for (const table of all.filter((e) => e.tagName === 'TABLE')) {
    const box = table.getBoundingClientRect();
    for (const row of table.rows) {
      const cells = [...row.cells].filter(visible);
      if (cells.length === 0) continue;
      const gap = box.right - Math.max(...cells.map((c) => c.getBoundingClientRect().right));
      if (gap > 2) {
        faults.push(`short: a row of ${name(table)} ends ${Math.round(gap)} px before the table's edge`);
        break;
      }
    }
  }

  // Labels and their controls: their texts keep a gap.
  for (const label of all.filter((el) => el.tagName === 'LABEL')) {
    const control = label.control ?? label.querySelector('input, select, textarea');
    if (!control || !visible(control)) continue;
    const c = control.getBoundingClientRect();
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim() !== '' && !control.contains(n)) nodes.push(n);
    for (const r of rangeRects(nodes)) {
      const sameRow = r.bottom > c.top + 2 && r.top < c.bottom - 2;
      const sameColumn = r.right > c.left + 2 && r.left < c.right - 2;
      const gapX = Math.max(c.left - r.right, r.left - c.right);
      const gapY = Math.max(c.top - r.bottom, r.top - c.bottom);
      if ((sameRow && gapX < 4) || (!sameRow && sameColumn && gapY < 2)) {
        faults.push(`touches: "${short(label.textContent)}" is ${Math.round(sameRow ? gapX : gapY)} px from its ${name(control)}`);
        break;
      }
    }
  }
  return [...new Set(faults)];
}

// Texts that must stay on one line: captions, figures, badges, the heads of
// tables, buttons and tabs, dates.
const oneLine = [
  '.metric-label', '.metric strong', '.figure strong', '.risk-badge', '.head', 'th',
  // Full-width buttons of the properties panel may take two lines.
  // The AI box's text buttons wrap a long provider name.
  ':is(button.primary, button.secondary, button.danger-btn):not(.props-actions *)', '.text-btn:not(.ai-box *)', '.tabs button', '.nav-button span', '.crumb', '.trash-sweep', '.date', '.cell',
  // Captions of the search's fields and of the ring chart's legend.
  '.search-fields .number-field', '.donut-legend span',
];

// Captions that an ellipsis must not shorten either.
const whole = ['.metric-label'];

// Cells that show paths (among other texts): the dry run's and the report's,
// the selection drawer's.
const paths = ['.result-path span', '.result-notes', '.warning-line > span', '.selection-row .row-main > span'];

// The layout faults of what the page shows now (see pageLayoutFaults).
export const layoutFaults = (browser) => browser.execute(pageLayoutFaults, oneLine, whole, paths);
// Checks the layout of what is shown, under a name; lists the first faults.
export async function checkLayout(browser, what) {
  const faults = await layoutFaults(browser);
  check(faults.length === 0, `${what}: no layout fault${faults.length ? ` (${faults.length}: ${faults.slice(0, 6).join(' | ')})` : ''}`);
  return faults;
}

// ---- Accessibility check ----

// The rules of axe-core (the accessibility engine) that every screen and
// dialog must pass: those of WCAG 2.1 A and AA and axe's best practices.
export const axeTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
const axeSource = readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

// Runs inside the page: the colours of the theme's palette, as "#rrggbb".
// Only these may fall short of the contrast rule: a pair that the palette
// chose. The palette is what the theme defines as its custom properties
// (the stylesheet's `:root` rule and its dark theme's overrides); a colour
// a component's rule or the markup names on its own is not the palette's,
// nor is one made on the way (an element drawn translucent over another),
// and they must pass. A translucent colour of the palette laid over an
// opaque one of the palette (a scrim over the page) makes a colour of the
// palette too.
function pageColours() {
  const hex = (v) => Math.round(v).toString(16).padStart(2, '0');
  const named = ([r, g, b]) => `#${hex(r)}${hex(g)}${hex(b)}`;
  // The colours a value names, as [r, g, b, alpha].
  const coloursOf = (text) => {
    const found = [];
    for (const m of text.matchAll(/#([0-9a-f]{3,8})\b/gi)) {
      let h = m[1].toLowerCase();
      if (![3, 4, 6, 8].includes(h.length)) continue;
      if (h.length <= 4) h = [...h].map((c) => c + c).join('');
      const v = [0, 2, 4, 6].map((i) => Number.parseInt(h.slice(i, i + 2) || 'ff', 16));
      found.push([v[0], v[1], v[2], v[3] / 255]);
    }
    for (const m of text.matchAll(/rgba?\(\s*(\d+)[ ,]+(\d+)[ ,]+(\d+)\s*(?:[,/]\s*([\d.]+)(%?))?\s*\)/g)) {
      const alpha = m[4] === undefined ? 1 : Number.parseFloat(m[4]) / (m[5] ? 100 : 1);
      found.push([+m[1], +m[2], +m[3], Math.min(alpha, 1)]);
    }
    if (/\bwhite\b/.test(text)) found.push([255, 255, 255, 1]);
    if (/\bblack\b/.test(text)) found.push([0, 0, 0, 1]);
    return found;
  };
  const theme = /^(:root|\[data-theme=(['"])dark\2\])$/;
  const opaque = new Set();
  const translucent = [];
  const walk = (rules) => {
    for (const r of rules) {
      if (r.style && r.selectorText !== undefined && theme.test(r.selectorText.trim()))
        for (const property of r.style)
          if (property.startsWith('--'))
            for (const c of coloursOf(r.style.getPropertyValue(property)))
              if (c[3] >= 1) opaque.add(named(c));
              else if (c[3] > 0) translucent.push(c);
      if (r.cssRules) walk(r.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    try {
      walk(sheet.cssRules);
    } catch {
      // A sheet that cannot be read adds nothing.
    }
  }
  const out = new Set(opaque);
  const grounds = [...opaque].map((h) => [1, 3, 5].map((i) => Number.parseInt(h.slice(i, i + 2), 16)));
  for (const [r, g, b, a] of translucent)
    for (const u of grounds) out.add(named([r, g, b].map((v, i) => a * v + (1 - a) * u[i])));
  return [...out];
}

// The violations in what the page shows now, as short texts (rule: where);
// axe is put into the page first when it is not there yet. A contrast short
// of the rule between two of the palette's own colours is left out.
export async function axeFaults(browser) {
  if (!(await browser.execute(() => typeof window.axe === 'object'))) await browser.execute(axeSource);
  const colours = await browser.execute(pageColours);
  const found = await browser.executeAsync(
    (tags, own, done) => {
      const palette = new Set(own);
      window.axe
        .run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] })
        .then(
          (r) =>
            done(
              r.violations.flatMap((v) =>
                v.nodes
                  .filter((n) => {
                    if (v.id !== 'color-contrast') return true;
                    const d = n.any?.[0]?.data ?? {};
                    return !(palette.has(String(d.fgColor).toLowerCase()) && palette.has(String(d.bgColor).toLowerCase()));
                  })
                  .map((n) => {
                    const d = v.id === 'color-contrast' ? n.any?.[0]?.data : null;
                    const colours = d ? ` (${d.fgColor} on ${d.bgColor}, ${d.contrastRatio}:1)` : '';
                    return `${v.id}: ${n.target.join(' ')} ${n.html.slice(0, 80)}${colours}`;
                  }),
              ),
            ),
          (e) => done([`axe failed: ${String(e)}`]),
        );
    },
    axeTags,
    colours,
  );
  return found;
}
// The time the checks took, for the scenario's last line.
export const axeTime = { ms: 0, runs: 0 };
export async function checkAxe(browser, what) {
  const began = Date.now();
  const faults = await axeFaults(browser);
  axeTime.ms += Date.now() - began;
  axeTime.runs += 1;
  check(faults.length === 0, `${what}: no accessibility fault${faults.length ? ` (${faults.length}: ${faults.slice(0, 4).join(' | ')})` : ''}`);
  return faults;
}

// ---- Driving the page ----

// The session the helpers below drive, and how long their waits last unless
// told otherwise. A scenario hands over each session it opens:
//   browser = use(await session(args), { wait: 15000 });
// (the wait, once given, stays for the sessions after).
let current = null;
let patience = 20000;
export const use = (browser, { wait } = {}) => {
  current = browser;
  if (wait !== undefined) patience = wait;
  return browser;
};
const page = () => {
  if (current === null) throw new Error('no session to drive: use(browser) first');
  return current;
};
// A session on the program at its start page, once its shell is up.
export async function start({ args = [automationSwitch], wait } = {}) {
  const browser = use(await session(args), { wait });
  await browser.url(START);
  await shellUp(browser);
  return browser;
}

// A path of the home from its relative form ('Documents/a.txt'); one
// argument, so that it maps over a list.
export const at = (rel) => join(home, rel);
// The page's sizes in English: below 1024 whole "bytes" (1 "byte"), then
// KiB to TiB with at most one decimal.
export const en = (n, digits) => new Intl.NumberFormat('en-US', { maximumFractionDigits: digits }).format(n);
export function bytes(n) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${en(v, u === 0 ? 0 : 1)} ${u === 0 && n === 1 ? 'byte' : units[u]}`;
}

export const $ = (sel) => page().$(sel);
// A text quoted for an XPath expression or a CSS attribute selector.
export const q = (t) => (t.includes('"') ? `'${t}'` : `"${t}"`);
// An element by its exact visible text, below an XPath `scope`.
export const byText = (tag, t, scope = '') => $(`${scope}//${tag}[normalize-space()=${q(t)}]`);
export const exists = (sel) => $(sel).isExisting();
// The visible text of the first match, null when there is none.
export const text = async (sel) => ((await exists(sel)) ? $(sel).getText() : null);
// The text contents, or one attribute, of every match.
export const texts = (sel) => page().execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);
export const attrs = (sel, name) =>
  page().execute((s, n) => [...document.querySelectorAll(s)].map((e) => e.getAttribute(n)), sel, name);
// The figures of a block: label → value.
export const figures = (scope) =>
  page().execute(
    (s) =>
      Object.fromEntries(
        [...document.querySelectorAll(`${s} .figure`)].map((f) => [
          f.querySelector('.metric-label').textContent,
          f.querySelector('strong').textContent,
        ]),
      ),
    scope,
  );
export const row = (path) => $(`.file-row[data-path=${q(path)}]`);

// Polls `probe` (a probe that throws answers no) and checks that it answered
// yes within `ms`, under the name `what`.
export const waitFor = async (what, probe, ms = patience) => {
  const ok = await until(async () => {
    try {
      return Boolean(await probe());
    } catch {
      return false;
    }
  }, ms);
  check(ok, what);
  return ok;
};
// The element once it is displayed; throws when it is not within `ms`.
export const shown = async (sel, ms = patience) => {
  const ok = await until(async () => (await $(sel)).isDisplayed(), ms);
  if (!ok) throw new Error(`not shown: ${sel}`);
  return $(sel);
};
export const press = async (sel) => (await shown(sel)).click();
export const go = (screen) => $(`.nav-button[data-screen="${screen}"]`).click();
// A tab of the section shown, by its label or by its id.
export const tab = (label) => byText('button', label, '//*[contains(@class,"section-tabs")]').click();
export const tabById = (id) => $(`.section-tabs [data-tab="${id}"]`).click();
export const intoView = (sel, block = 'start') =>
  page().execute((s, b) => document.querySelector(s)?.scrollIntoView({ block: b }), sel, block);
// Typing as a person does into a field (a selector, waited for, or an
// element): focus, erase what is there, type. Answers the field's value.
export async function typeInto(field, value) {
  const el = typeof field === 'string' ? await shown(field) : field;
  await el.click();
  if ((await el.getValue()) !== '') {
    await page().keys(['Control', 'a']);
    await page().keys('Backspace');
  }
  if (value !== '') await el.addValue(value);
  return el.getValue();
}

// The theme as the page keeps it, applied at once without a reload.
export const setTheme = (theme) =>
  page().execute((t) => {
    localStorage.setItem('vontrel-theme', t);
    document.documentElement.setAttribute('data-theme', t);
    document.documentElement.style.colorScheme = t;
  }, theme);
// Screenshots NAME-light.png and NAME-dark.png of what is shown, each after
// `before` (when given) and with the layout check when `layout`; the light
// theme is back after.
export async function bothThemes(name, { layout = false, before } = {}) {
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    if (before) await before();
    await screenshot(page(), `${name}-${theme}.png`);
    if (layout) await checkLayout(page(), `${name} (${theme})`);
  }
  await setTheme('light');
}

// The native GTK file dialog titled `title`, driven through xdotool as a
// person would: `keys` pressed first (by default the home, Alt+Home, then the
// location field, Ctrl+L, its text selected), then `path` typed. The field
// may complete the name with a selected "/": Return would take that
// completion instead of answering, so Delete drops it first. Tried three
// times until `done` answers yes. The checks call the dialog `name`; `took`
// is the one that fails when it never took the path.
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const dialogWindow = (title) => {
  try {
    return xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
  } catch {
    return '';
  }
};
export async function chooseInDialog(
  title,
  path,
  done,
  { keys = ['alt+Home', 'ctrl+l', 'ctrl+a'], name = 'the chooser', took = `${name} took ${path}` } = {},
) {
  let win = '';
  const found = await until(() => {
    win = dialogWindow(title);
    return Promise.resolve(win !== '');
  }, 10000);
  check(found, `${name} "${title}" opens`);
  if (!found) return false;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    try {
      xdo('windowfocus', '--sync', win);
      for (const k of keys) xdo('key', '--clearmodifiers', k);
      xdo('type', '--delay', '15', path);
      await sleep(600);
      xdo('key', 'Delete');
      xdo('key', 'Return');
    } catch {
      // The dialog went away between two keys: the answer tells.
    }
    if (await until(done, 10000)) return true;
    // The dialog answered: the page is still taking its answer.
    if (dialogWindow(title) === '') return until(done, patience);
  }
  check(false, took);
  return false;
}
