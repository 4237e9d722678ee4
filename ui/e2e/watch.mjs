// End-to-end road of the background watch in the real program: the watch is
// on in the settings, the program starts with "--background" hidden and its
// tray on the session bus (menu texts in French, then in English after a
// change of language); the dashboard's watch panel has no report until
// "Vérifier maintenant" runs a check over a fixture home; cleaning from the
// panel goes through the native dry run and its confirmation, and the cache
// goes to the trash; the tray's "clean" entry brings the panel back; turning
// the watch off takes the tray away. Screenshots in both themes.
//
//   VONTREL_BIN=path/to/vontrel node e2e/watch.mjs OUT_DIR   (see lib.mjs)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

process.env.VONTREL_E2E_BARE_HOME = '1';
const {
  automationSwitch, bothThemes, check, equal, home, invoke, main, press, session, shellUp, shown, START, until, use, writeSettings,
} = await import('./lib.mjs');

const WAIT = 30000;
const MiB = 1048576;

// A cache of 120 MiB that the quick preset proposes: above the least
// threshold (100 MiB), so the tray asks for attention.
const cache = join(home, '.cache', 'e2e-app');
mkdirSync(cache, { recursive: true });
writeFileSync(join(cache, 'blob.bin'), Buffer.alloc(120 * MiB, 7));

// ------------------------------------------------------------ the tray on the bus

const gdbus = (...args) => execFileSync('gdbus', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const ITEM = '/org/ayatana/NotificationItem/com_vontrel_desktop';
// The bus name and menu path of the program's tray item, if it has one now.
function trayOnBus() {
  const names = gdbus('call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames').match(/':[0-9.]+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    try {
      const menu = gdbus('call', '--session', '--dest', name, '--object-path', ITEM, '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu');
      const path = /objectpath '([^']+)'/.exec(menu)?.[1];
      if (path) return { name, path };
    } catch {
      // not this one
    }
  }
  return null;
}
// The menu's entries: [id, label] for each item with a label, in order.
function trayMenu(tray) {
  const layout = gdbus('call', '--session', '--dest', tray.name, '--object-path', tray.path, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '@as []');
  return [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)]
    .map(([, id, props]) => [Number(id), /'label': <'([^']*)'>/.exec(props)?.[1]])
    .filter(([, label]) => label !== undefined);
}
// A property of the tray item.
const trayProperty = (tray, name) =>
  gdbus('call', '--session', '--dest', tray.name, '--object-path', ITEM, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
const textOf = (reply) => /<'([^']*)'>/.exec(reply)?.[1] ?? '';
// The colour of one pixel of a PNG file, as "r,g,b,a".
const pixel = (file, x, y) =>
  /\((\d+),(\d+),(\d+)(?:,(\d+))?\)/
    .exec(execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' }))
    ?.slice(1, 5)
    .map((v) => v ?? '255')
    .join(',');
const clickTray = (tray, id) =>
  gdbus('call', '--session', '--dest', tray.name, '--object-path', tray.path, '--method', 'com.canonical.dbusmenu.Event',
    String(id), 'clicked', '<0>', '0');

// ------------------------------------------------------------ page helpers

let browser;
const pressText = async (text) => press(`//button[normalize-space()="${text}"]`);
const statusText = () => browser.execute(() => document.querySelector('[data-testid=watch-status]')?.textContent ?? '');

async function scenario() {
  writeSettings({ language: 'fr', watch: { enabled: true, thresholdMib: 100, intervalHours: 6, autoClean: false } });
  browser = use(await session([automationSwitch, '--background']), { wait: WAIT });
  try {
    await browser.url(START);
    await shellUp(browser);

    // 1. Hidden at start, the tray on the bus with its French texts.
    const hidden = await invoke(browser, 'plugin:window|is_visible', { label: 'main' });
    equal(hidden.ok, false, '"--background" with the watch on starts hidden');
    let tray = null;
    await until(async () => (tray = trayOnBus()) !== null, 30000);
    check(tray !== null, 'the tray item is on the session bus');
    if (tray) {
      // The dashboard checks once on its first visit, even hidden: the first
      // two entries may already tell that check's report.
      const labels = trayMenu(tray).map(([, l]) => l);
      check(
        labels.length === 7 &&
          /^(Veille active · première vérification à venir|.+ récupérables sans risque)$/.test(labels[0]) &&
          /^Nettoyer( .+)?…$/.test(labels[1]),
        `the tray menu's status entries in French (${JSON.stringify(labels)})`,
      );
      equal(labels.slice(2), ['Vider la Corbeille…', 'Vérifier maintenant', 'Ouvrir Vontrel',
        'Rechercher les mises à jour', 'Quitter Vontrel'], 'the tray menu in French');
    }
    // The tray's "Ouvrir Vontrel" shows the window.
    if (tray) {
      const open = trayMenu(tray).find(([, l]) => l === 'Ouvrir Vontrel');
      if (open) clickTray(tray, open[0]);
      const up = await until(async () => (await invoke(browser, 'plugin:window|is_visible', { label: 'main' })).ok === true, 30000);
      check(up, 'the tray\'s open entry shows the window');
    }
    await browser.setWindowSize(1440, 900).catch(() => {});

    // 2. The panel before any check, then "Vérifier maintenant".
    await shown('#watch');
    const first = await until(async () => (await statusText()).startsWith('Vérifié le'), 60000);
    check(first, `the dashboard's first visit checks once (${await statusText()})`);
    await bothThemes('01-watch-first-check');
    await pressText('Vérifier maintenant');
    const reported = await until(async () => (await statusText()).startsWith('Vérifié le'), 60000);
    check(reported, `the check's report replaces the status (${await statusText()})`);
    const figures = await browser.execute(() =>
      Object.fromEntries([...document.querySelectorAll('.watch-figure')].map((f) => [f.children[0].textContent, f.children[1].textContent])));
    check((figures['Récupérable'] ?? '').endsWith('Mio'), `the recoverable figure (${JSON.stringify(figures)})`);
    // Above the threshold the tray asks for attention with the badged icon.
    if (tray) {
      await until(async () => textOf(trayProperty(tray, 'Status')) === 'NeedsAttention', 30000);
      equal(textOf(trayProperty(tray, 'Status')), 'NeedsAttention', 'the tray asks for attention');
      const folder = textOf(trayProperty(tray, 'IconThemePath'));
      const plainIcon = join(folder, `${textOf(trayProperty(tray, 'IconName'))}.png`);
      const badgedIcon = join(folder, `${textOf(trayProperty(tray, 'AttentionIconName'))}.png`);
      check(existsSync(plainIcon) && existsSync(badgedIcon), `the tray's two icons are written (${plainIcon}, ${badgedIcon})`);
      equal(pixel(badgedIcon, 22, 22), '42,197,164,255', 'the attention icon carries the teal badge');
      equal(pixel(badgedIcon, 28, 22), '6,32,34,255', 'in its dark ring');
      check(pixel(plainIcon, 22, 22) !== '42,197,164,255', 'the plain icon has no badge');
      equal(pixel(badgedIcon, 4, 4), pixel(plainIcon, 4, 4), 'the rest of the icon is the window icon');
    }
    await bothThemes('02-watch-report');

    // 3. Cleaning: the dry run and its confirmation, then the trash.
    await press('#watch .button-row button.primary');
    const dialog = await shown('[role=dialog]');
    await shown('[data-testid=dialog-allowed]', 60000);
    check((await dialog.getText()).includes('autorisé'), 'the dry run answers in the dialog before anything moves');
    check(existsSync(cache), 'nothing moved before the confirmation');
    await bothThemes('03-watch-dry-run');
    await press('[role=dialog] button.primary');
    const gone = await until(async () => !existsSync(cache), 60000);
    check(gone, 'the cache went once confirmed');
    const trash = join(process.env.XDG_DATA_HOME, 'Trash', 'files');
    check(existsSync(trash) && readdirSync(trash).includes('e2e-app'), 'it is in the trash');
    await pressText('Fermer').catch(() => {});
    await shown('[data-testid=watch-cleaned]', 60000);
    if (tray) {
      const calm = await until(async () => textOf(trayProperty(tray, 'Status')) === 'Active', 30000);
      check(calm, 'once cleaned, the tray no longer asks for attention');
    }
    await bothThemes('04-watch-cleaned');

    // 4. The tray follows the language; its "clean" entry brings the panel back.
    await invoke(browser, 'set_language', { choice: 'en' });
    if (tray) {
      let labels = [];
      await until(async () => {
        tray = trayOnBus() ?? tray;
        labels = trayMenu(tray).map(([, l]) => l);
        return labels.includes('Open Vontrel');
      }, 10000);
      equal(labels.slice(3), ['Check now', 'Open Vontrel', 'Check for updates', 'Quit Vontrel'], 'the tray menu in English');
      await press('.nav-button[data-screen=settings]');
      const clean = trayMenu(tray).find(([, l]) => l.startsWith('Clean up') || l.startsWith('Nettoyer'));
      if (clean) clickTray(tray, clean[0]);
      const back = await until(async () => browser.execute(() => document.getElementById('watch') !== null), 30000);
      check(back, 'the tray\'s clean entry shows the watch panel');
    }

    // 5. The watch off: no tray any more.
    const off = await invoke(browser, 'set_watch', { settings: { enabled: false, thresholdMib: 100, intervalHours: 6, autoClean: false } });
    check(off.ok === null, `set_watch off answers (${JSON.stringify(off)})`);
    const removed = await until(async () => trayOnBus() === null, 30000);
    check(removed, 'turning the watch off removes the tray');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

await main('watch', scenario);
