// End-to-end road of the startup programs in the real program, on an English
// page, and of the applications, which this system does not list. The
// fixture gives a system autostart folder, a launcher and a stand-in
// systemctl first on the search path, so the machine's own entries and
// services are never read or changed. A system entry is turned off in the
// page and found off on disk (the user's copy hides it; the system's file is
// untouched), then on again; a user service is switched through systemctl.
// The sidebar offers no applications screen, and the listing refuses with
// its message. The screen in both themes, its layout checked.
//
//   VONTREL_BIN=path/to/vontrel node e2e/startup-apps.mjs OUT_DIR   (see lib.mjs)
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

// What the program reads besides the home must be in place before the driver
// starts (it hands its environment to the program).
const fixture = mkdtempSync(join(tmpdir(), 'vontrel-e2e-fixture-'));
const bin = join(fixture, 'bin');
const systemAutostart = join(fixture, 'etc-xdg', 'autostart');
const share = join(fixture, 'share');
const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};
const entry = (name, exec, extra = '') => `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\n${extra}`;
// The user's service manager as far as the screen asks it: units and their
// states in "units", every call appended to "calls".
write(
  join(bin, 'systemctl'),
  `#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
[ "$1" = "--user" ] || exit 1
case "$2" in
  list-unit-files)
    state=\${4#--state=}
    while read -r unit s; do [ "$s" = "$state" ] && echo "$unit $s enabled"; done < "$dir/units"
    exit 0 ;;
  enable|disable)
    [ "$3" = "--" ] || exit 1
    grep -v "^$4 " "$dir/units" > "$dir/units.new"
    echo "$4 \${2}d" >> "$dir/units.new"
    mv "$dir/units.new" "$dir/units"
    exit 0 ;;
esac
exit 1
`,
);
chmodSync(join(bin, 'systemctl'), 0o755);
write(join(bin, 'units'), 'sync.service enabled\n');
const clockText = entry('Clock', 'clock-applet');
write(join(systemAutostart, 'clock.desktop'), clockText);
write(join(systemAutostart, 'ibus-setup.desktop'), entry('Input method', 'ibus-daemon'));
write(join(share, 'applications', 'fixture-editor.desktop'), entry('Fixture Editor', 'fixture-editor %F'));
Object.assign(process.env, {
  PATH: `${bin}:${process.env.PATH}`,
  XDG_CONFIG_DIRS: join(fixture, 'etc-xdg'),
  XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share`,
  LANGUAGE: 'en',
});

const {
  $, appBin, automationSwitch, bothThemes, check, equal, invoke, main, press, session, shellUp, START, texts, until, use,
  writeSettings,
} = await import('./lib.mjs');

const WAIT = 20000;
const userAutostart = join(process.env.XDG_CONFIG_HOME, 'autostart');
write(join(userAutostart, 'notes.desktop'), entry('Notes', 'notes --tray'));
// The program's own start-at-login entry (the name the watch gives it) is
// never listed; one whose name merely contains the program's name is.
write(join(userAutostart, 'com.vontrel.desktop.desktop'), entry('Vontrel', 'vontrel --background'));
write(join(userAutostart, 'vontrel-helper.desktop'), entry('Vontrel helper', 'vontrel-helper'));

let browser;
const startupRow = (id) => `.startup-row[data-id="${id}"]`;
const buttonOf = async (id) => (await $(`${startupRow(id)} button`)).getText();

async function startup() {
  await press('.nav-button[data-screen=startup]');
  await until(async () => (await $('[data-testid=startup-heading]').getText()).includes(' of '), WAIT);
  const names = await texts('.startup-row .startup-name');
  equal(names, ['Clock', 'Notes', 'sync', 'Vontrel helper', 'Input method'], 'the fixture items, protected last; the own entry hidden');
  equal(await $('[data-testid=startup-heading]').getText(), '5 of 5 programs on', 'the heading counts the items on');
  check((await $(startupRow('xdg|clock.desktop')).getText()).includes('All users · clock-applet'), 'a system entry says it is for all users');
  const input = await $(startupRow('xdg|ibus-setup.desktop')).getText();
  check(input.includes('Desktop session component: leave it on.') && input.includes('Protected'), 'the protected entry, with its reason');
  equal(await $(`${startupRow('xdg|ibus-setup.desktop')} button`).isExisting(), false, 'a protected entry has no button');
  await bothThemes('01-startup', { layout: true });

  // Off in the page, off on disk: the user's copy hides the system entry.
  equal(await buttonOf('xdg|clock.desktop'), 'Turn off', 'the entry is on');
  await press(`${startupRow('xdg|clock.desktop')} button`);
  check(await until(async () => (await buttonOf('xdg|clock.desktop')) === 'Turn on', WAIT), 'the button turns to "Turn on"');
  const copy = join(userAutostart, 'clock.desktop');
  const written = existsSync(copy) ? readFileSync(copy, 'utf8') : '';
  equal(
    written,
    '[Desktop Entry]\nHidden=true\nX-Vontrel-Override=true\nType=Application\nName=Clock\nExec=clock-applet\n',
    'the user copy switches the system entry off',
  );
  equal(readFileSync(join(systemAutostart, 'clock.desktop'), 'utf8'), clockText, 'the system file is untouched');
  check(
    await until(async () => (await texts('[data-testid=startup-changes] .startup-change'))[0]?.startsWith('Clock'), WAIT),
    'the change heads the recent changes',
  );
  check((await texts('[data-testid=startup-changes] .startup-change'))[0].endsWith('Turned off'), 'recorded as turned off');
  equal(await $('[data-testid=startup-heading]').getText(), '4 of 5 programs on', 'the heading follows');
  await bothThemes('02-startup-off', { layout: true });

  // The user service through systemctl.
  await press(`${startupRow('systemd|sync.service')} button`);
  check(await until(async () => (await buttonOf('systemd|sync.service')) === 'Turn on', WAIT), 'the service is off');
  check(readFileSync(join(bin, 'calls'), 'utf8').includes('--user disable -- sync.service'), 'systemctl disabled the unit');

  // Back on: the copy made for the switch goes, the system file rules again.
  await press(`${startupRow('xdg|clock.desktop')} button`);
  check(await until(async () => (await buttonOf('xdg|clock.desktop')) === 'Turn off', WAIT), 'the entry is on again');
  check(!existsSync(copy), 'the copy made to switch it off is gone');
  // A refresh still shows the service switched off here.
  await press('.heading-actions button.secondary');
  check(await until(async () => (await $(startupRow('systemd|sync.service')).isExisting()), WAIT), 'the switched-off service stays listed');
  equal(await buttonOf('systemd|sync.service'), 'Turn on', 'and off');
}

// No applications screen: a launcher is installed, and still the sidebar has
// no entry for it and the listing refuses at once.
async function apps() {
  const labels = await texts('.sidebar .nav-button');
  check(labels.length > 0 && !labels.includes('Applications'), `the sidebar has no applications entry (${labels.join(', ')})`);
  equal(await $('.nav-button[data-screen=apps]').isExisting(), false, 'no entry leads to the screen');
  equal(
    await invoke(browser, 'list_apps'),
    { err: 'Uninstalling applications is available on macOS and Windows.' },
    'the listing refuses with its message',
  );
  equal(await invoke(browser, 'run_uninstaller', { key: 'fixture-editor' }), { err: 'Developer uninstaller: Windows only.' }, 'so does the uninstaller');
}

await main('startup-apps', async () => {
  try {
    if (!appBin) {
      check(false, 'VONTREL_BIN names the program: this scenario needs the real program');
      return;
    }
    writeSettings({ language: 'en' });
    browser = use(await session([automationSwitch]), { wait: WAIT });
    try {
      await browser.url(START);
      await shellUp(browser);
      await browser.setWindowSize(1320, 850).catch(() => {});
      await startup();
      await apps();
    } finally {
      await browser?.deleteSession().catch(() => {});
    }
  } finally {
    rmSync(fixture, { recursive: true, force: true });
  }
});
