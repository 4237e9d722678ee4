// End-to-end road of the AI advisor in the real program, on an English page,
// against a loopback server that answers like a provider: the explorer's AI
// block asks for a setup first; the provider settings test the connection,
// keep the key in an unlocked keyring (never in settings.json) and save; an
// explanation of a personal file is sent only after its preview and the
// consent box, with the file's name masked, and comes back from the cache
// afterwards; the global cleanup's summary is previewed and shown.
// Screenshots of each step in both themes go to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/ai.mjs OUT_DIR   (see lib.mjs)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  automationSwitch, bothThemes, byText, check, equal, go, home, intoView, main, readSettings, row, session, setTheme, shellUp,
  START, tab, text, until, use, waitFor, writeSettings,
} from './lib.mjs';

const WAIT = 20000;
const KEY = 'sk-e2e-secret-4321';

// ---- The fixture and the services around the program ----

const secretFile = join(home, 'Documents', 'Taxes', 'secret-report-2023.pdf');
const cacheDir = join(home, '.cache', 'fixture-thumbs');
mkdirSync(join(secretFile, '..'), { recursive: true });
writeFileSync(secretFile, Buffer.alloc(20000, 0x41));
mkdirSync(cacheDir, { recursive: true });
writeFileSync(join(cacheDir, 'thumb-a.png'), Buffer.alloc(30000, 0x42));
// Documents is the user's documents folder: what lies in it is personal.
mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
writeFileSync(join(process.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');

// The secret store of this session bus: an unlocked keyring in the home.
execFileSync('sh', ['-c', 'printf "\\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null'], {
  timeout: 15000,
});

// The loopback provider, on a free port of its own.
const serverDir = join(home, 'fake-provider');
mkdirSync(serverDir);
const portFile = join(serverDir, 'port');
const logFile = join(serverDir, 'log');
const script = fileURLToPath(new URL('../../tests/ai/fake_provider.py', import.meta.url));
const provider = spawn('python3', [script, portFile, logFile], { stdio: ['ignore', 'inherit', 'inherit'] });
await until(async () => existsSync(portFile), 60000);
const base = `http://127.0.0.1:${readFileSync(portFile, 'utf8')}/ok/v1`;
const requests = () =>
  existsSync(logFile)
    ? readFileSync(logFile, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

// ---- Driving the page ----

let browser;
const shownText = (what, sel, pattern) =>
  waitFor(what, async () => pattern.test((await text(sel)) ?? ''));
// The pointer out of the way: no tooltip over what is shown.
const pointerAway = () => browser.action('pointer').move({ x: 2, y: 2, origin: 'viewport' }).perform().catch(() => {});

async function openFolder(path) {
  await row(path).doubleClick();
  await waitFor(`the explorer opens ${path.replace(home, '~')}`, async () =>
    (await browser.execute(() => [...document.querySelectorAll('.file-row[data-path]')].map((r) => r.dataset.path))).some(
      (p) => p.startsWith(`${path}/`),
    ),
  );
}

async function focusSecretFile() {
  await go('analysis');
  await tab('Explorer');
  await waitFor('the explorer lists the home', async () => row(join(home, 'Documents')).isExisting());
  await openFolder(join(home, 'Documents'));
  await openFolder(join(home, 'Documents', 'Taxes'));
  await row(secretFile).click();
  await browser.$('[data-testid=properties]').waitForExist({ timeout: WAIT });
}

// ---- The road ----

async function unconfigured() {
  await focusSecretFile();
  await shownText(
    'without a provider the AI block only says where to set one up',
    '[data-testid=ai-explanation]',
    /To get an AI opinion, choose a provider and a model in Settings › AI assistant\./,
  );
  check(!(await byText('button', 'Explain with AI').isExisting()), 'and offers nothing to send');
}

async function providerSettings() {
  await go('settings');
  const section = '[data-testid=ai-settings]';
  await browser.$(section).waitForExist({ timeout: WAIT });
  await browser.$('[data-testid=ai-provider]').selectByAttribute('value', 'custom');
  await waitFor('the custom service asks for its address', async () => browser.$('[data-testid=ai-address]').isExisting());
  check(
    (await text(section)).includes('Custom service: check where it processes your data.'),
    'the region note of the custom service is shown',
  );
  await browser.$('[data-testid=ai-address]').setValue(base);
  await browser.$('[data-testid=ai-key]').setValue(KEY);
  await byText('button', 'Test connection').click();
  await shownText('the test lists the provider’s models', '[data-testid=ai-info]', /^Connection successful: 3 model\(s\) available\.$/);
  equal(
    await browser.$('select[data-testid=ai-model]').getValue(),
    'a-model',
    'the first listed model is taken when none was typed',
  );
  await byText('button', 'Save').click();
  await shownText('the settings are saved', '[data-testid=ai-info]', /^Settings saved\.$/);
  await waitFor('the consent switch appears once the provider is set up', async () =>
    browser.$('[data-testid=ai-consent]').isExisting(),
  );
  check(!(await browser.$('[data-testid=ai-consent]').isSelected()), 'sending is not allowed yet');
  check(await browser.$('[data-testid=ai-mask]').isSelected(), 'personal names are masked by default');
  equal(
    await browser.$('[data-testid=ai-key]').getAttribute('placeholder'),
    `Saved ••••${KEY.slice(-4)}`,
    'the key field shows only the saved key’s hint',
  );
  const stored = readSettings();
  equal([stored.aiProvider, stored.aiBaseUrl, stored.aiModel], ['custom', base, 'a-model'], 'settings.json holds the provider');
  check(!JSON.stringify(stored).includes(KEY), 'settings.json never holds the key');
  const secret = execFileSync('secret-tool', ['lookup', 'service', 'com.vontrel.desktop', 'account', 'ai-custom', 'address', base], {
    encoding: 'utf8',
  });
  equal(secret, KEY, 'the key is in the keyring, for that provider at that address');
  await intoView(section, 'center');
  await bothThemes('ai-settings', { before: pointerAway });
}

async function explanation() {
  await focusSecretFile();
  const block = '[data-testid=ai-explanation]';
  await byText('button', 'Explain with AI').waitForExist({ timeout: WAIT });
  const before = requests().length;
  await byText('button', 'Explain with AI').click();
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  const preview = JSON.parse(await text('[data-testid=ai-preview]'));
  equal(preview.path, '~/Documents/…/file.pdf', 'the preview masks the personal file’s names');
  check(!(await browser.$('[data-testid=ai-send]').isEnabled()), 'Send waits for the consent box');
  equal(requests().length, before, 'nothing was sent for the preview');
  await browser.$('.dialog input[type=checkbox]').click();
  check(await browser.$('[data-testid=ai-send]').isEnabled(), 'the ticked box enables Send');
  await bothThemes('ai-explain-dialog', { before: pointerAway });
  await browser.$('[data-testid=ai-send]').click();
  await shownText('the answer is shown with its recommendation', block, /Can delete\s+high confidence/);
  check((await text(block)).includes('Un cache de vignettes.'), 'and what the item is');
  check((await text(block)).includes('fake-model-1 · '), 'and the model that answered');
  const sent = requests().slice(before);
  equal(sent.length, 1, 'one request went to the provider');
  equal(sent[0]?.headers?.authorization, `Bearer ${KEY}`, 'with the key from the keyring');
  check(!sent[0]?.body.includes('secret-report') && !sent[0]?.body.includes('Taxes'), 'no masked name left the machine');
  const settings = readSettings();
  check(settings.aiConsent === true && settings.aiConsentBaseUrl === base, 'the consent is recorded for this address');
  await intoView(block, 'center');
  await bothThemes('ai-explanation', { before: pointerAway });

  // Another folder and back: the saved answer comes at once, nothing is sent.
  await browser.$('.crumbs .icon-btn').click();
  await waitFor('the parent folder is listed', async () => row(join(home, 'Documents', 'Taxes')).isExisting());
  await openFolder(join(home, 'Documents', 'Taxes'));
  await row(secretFile).click();
  await shownText('the saved explanation comes back', block, /Saved explanation · /);
  equal(requests().length, before + 1, 'without a new request');

  // The context menu asks again through the same dialog, now without the box.
  await row(secretFile).click({ button: 'right' });
  await byText('button', 'Explain with Claude…', '//*[@role="menu"]').click();
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  check(!(await browser.$('.dialog input[type=checkbox]').isExisting()), 'consent given: no box in the dialog');
  await byText('button', 'Cancel').click();
}

async function summary() {
  await go('global');
  await browser.$('[data-mode="quick"]').waitForExist({ timeout: WAIT });
  await byText('button', 'Find items to clean').click();
  await browser.$('[data-testid=ai-summary]').waitForExist({ timeout: 60000 });
  const before = requests().length;
  await byText('button', 'Summarize with AI').click();
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  const listed = JSON.parse(await text('[data-testid=ai-preview]'));
  check(Array.isArray(listed) && listed.length > 0, `the preview lists the categories (${listed.length})`);
  check(
    listed.every((c) => c.examples.every((e) => !e.includes('/'))),
    'examples are bare names, never paths',
  );
  check(await browser.$('[data-testid=ai-send]').isEnabled(), 'consent given: Send is enabled at once');
  await bothThemes('ai-summary-dialog', { before: pointerAway });
  await browser.$('[data-testid=ai-send]').click();
  await shownText('the summary is shown', '[data-testid=ai-summary]', /Beaucoup de caches\./);
  equal(
    await browser.execute(() => document.querySelectorAll('[data-testid=ai-summary] li').length),
    3,
    'at most three actions',
  );
  const sent = requests().slice(before);
  equal(sent.length, 1, 'one summary request went out');
  const message = sent[0] ? JSON.parse(sent[0].body).messages[1].content : '';
  check(message.includes(JSON.stringify(listed, null, 2)), 'it holds the previewed list, member for member');
  await intoView('[data-testid=ai-summary]', 'center');
  await bothThemes('ai-summary', { before: pointerAway });
}

async function scenario() {
  writeSettings({ language: 'en', profile: 'dev' });
  browser = use(await session([automationSwitch]), { wait: WAIT });
  try {
    await browser.url(START);
    await shellUp(browser);
    await browser.setWindowSize(1440, 900).catch(() => {});
    await setTheme('light');
    await unconfigured();
    await providerSettings();
    await explanation();
    await summary();
  } finally {
    await browser.deleteSession().catch(() => {});
    provider.kill();
  }
}

await main('e2e_ai', scenario);
