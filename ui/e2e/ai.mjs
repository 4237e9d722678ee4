// End-to-end road of the AI advisor in the real program, on an English page,
// against a loopback server that answers like a provider: the explorer's AI
// block asks for a setup first; the provider settings test the connection,
// keep the key in an unlocked keyring (never in settings.json) and save; an
// explanation of a personal file is sent only after its preview and the
// consent box, with the file's name masked, and comes back from the cache
// afterwards; an order of the context menu opens the dialog once, not again
// when the folder is opened and left or the view changed; the global
// cleanup's summary is previewed and shown; with the
// consent taken back, a sentence typed in the search screen asks for it
// again, comes back as filters and is searched for on this computer.
// Screenshots of each step in both themes go to OUT_DIR.
//
//   VONTREL_BIN=path/to/vontrel node e2e/ai.mjs OUT_DIR   (see lib.mjs)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  automationSwitch, bothThemes, byText, check, checkAxe, equal, go, home, intoView, main, readSettings, row, session, setTheme, shellUp,
  sleep, START, tab, text, typeInto, until, use, waitFor, writeSettings,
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
  await shownText('the test lists the provider’s models', '[data-testid=ai-info]', /^Connection successful: 3 models available\.$/);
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
  // The box not ticked yet is drawn: it has a size and an outline of its own.
  const box = await browser.execute(() => {
    const el = document.querySelector('.dialog input[type=checkbox]');
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return { w: Math.round(r.width), h: Math.round(r.height), shown: s.visibility === 'visible' && s.opacity !== '0' };
  });
  equal(box, { w: 15, h: 15, shown: true }, 'the consent box is drawn before it is ticked');
  // What would be sent scrolls within the dialog: the keys reach it.
  await checkAxe(browser, 'the sending dialog');
  await bothThemes('ai-explain-dialog-unticked', { before: pointerAway });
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
  // At 1280 px, the longest provider name: its stop button wraps inside the
  // panel instead of pushing the page sideways.
  await browser.setWindowSize(1280, 800).catch(() => {});
  const stopLabel = 'Stop sending to Other OpenAI-compatible service';
  await byText('button', stopLabel).waitForExist({ timeout: WAIT });
  await intoView(block, 'center');
  await waitFor('the window is 1280 px wide', async () => (await browser.execute(() => window.innerWidth)) === 1280);
  const stopBox = await browser.execute((l) => {
    const b = [...document.querySelectorAll('.ai-box button')].find((x) => x.textContent.trim() === l);
    const panel = b.closest('.explorer-side').getBoundingClientRect();
    const r = b.getBoundingClientRect();
    return { inside: r.left >= panel.left - 1 && r.right <= panel.right + 1, wide: document.documentElement.scrollWidth - window.innerWidth };
  }, stopLabel);
  check(
    stopBox.inside && stopBox.wide === 0,
    `the stop button stays inside the properties panel, the page as wide as the window (${JSON.stringify(stopBox)})`,
  );
  await bothThemes('ai-explanation-1280', { layout: true, before: pointerAway });
  await browser.setWindowSize(1440, 900).catch(() => {});

  // Another folder and back: the saved answer comes at once, nothing is sent.
  await browser.$('.crumbs .icon-btn').click();
  await waitFor('the parent folder is listed', async () => row(join(home, 'Documents', 'Taxes')).isExisting());
  await openFolder(join(home, 'Documents', 'Taxes'));
  await row(secretFile).click();
  await shownText('the saved explanation comes back', block, /Saved explanation · /);
  equal(requests().length, before + 1, 'without a new request');

  // The context menu, naming the provider in use, asks again through the
  // same dialog, now without the box.
  await row(secretFile).click({ button: 'right' });
  await byText('button', 'Explain with Other OpenAI-compatible service…', '//*[@role="menu"]').click();
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  check(!(await browser.$('.dialog input[type=checkbox]').isExisting()), 'consent given: no box in the dialog');
  await byText('button', 'Cancel').click();
}

// Whether the sending dialog shows at any moment from now on (a mutation
// observer, so that a dialog shown and closed in between is seen too).
const watchDialog = () =>
  browser.execute(() => {
    window.__dialogSeen = Boolean(document.querySelector('[data-testid=ai-preview]'));
    window.__dialogWatch?.disconnect();
    window.__dialogWatch = new MutationObserver(() => {
      if (document.querySelector('[data-testid=ai-preview]')) window.__dialogSeen = true;
    });
    window.__dialogWatch.observe(document.body, { subtree: true, childList: true });
  });
const dialogSeen = () => browser.execute(() => window.__dialogSeen);

// An order of the context menu is used once: after one explanation was
// sent, opening the folder and coming back, or the size map and back, show
// the answer given, and the dialog never opens by itself.
async function explainedOnce() {
  const block = '[data-testid=ai-explanation]';
  const taxes = join(home, 'Documents', 'Taxes');
  await browser.$('.crumbs .icon-btn').click();
  await waitFor('the parent folder is listed', async () => row(taxes).isExisting());
  await row(taxes).click();
  await shownText('the folder is in the properties panel', '[data-testid=properties] h2', /^Taxes$/);
  await browser.keys(['Shift', 'F10']);
  await byText('button', 'Explain with Other OpenAI-compatible service…', '//*[@role="menu"]').click();
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  const before = requests().length;
  await browser.$('[data-testid=ai-send]').click();
  await shownText('the folder’s explanation is shown', block, /Un cache de vignettes\./);
  equal(requests().length, before + 1, 'one request for the folder');

  const backs = [
    [
      'the folder opened, then left with Backspace',
      async () => {
        // The keyboard on the row, not on a button of the panel.
        await row(taxes).click();
        await browser.keys('Enter');
        await waitFor('the folder opens', async () => row(secretFile).isExisting());
        await browser.keys('Backspace');
        await waitFor('back in its parent', async () => row(taxes).isExisting());
      },
    ],
    [
      'the size map and back to the list',
      async () => {
        await byText('button', 'Size map').click();
        // Without a scan the map says it has no sizes; the view changed all the same.
        await waitFor('the size map is shown', async () => (await byText('button', 'Size map').getAttribute('aria-checked')) === 'true');
        await waitFor('and the list is gone', async () => !(await row(taxes).isExisting()));
        await byText('button', 'List').click();
        await waitFor('the list is back', async () => row(taxes).isExisting());
      },
    ],
  ];
  for (const [what, back] of backs) {
    await watchDialog();
    await back();
    await shownText(`${what}: the answer given is shown`, block, /Un cache de vignettes\./);
    // The dialog would follow the panel's status at once; a moment more
    // gives it every chance.
    await sleep(1500);
    check(!(await dialogSeen()), `${what}: the sending dialog did not open by itself`);
  }
  equal(requests().length, before + 1, 'nothing more was sent');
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

// The loopback provider reads any sentence as big videos (mp4, mkv) of the
// downloads, at least 100 MiB and untouched for a year.
async function sentenceSearch() {
  // The consent taken back in the settings: the search asks for it again.
  await go('settings');
  const consent = browser.$('[data-testid=ai-consent]');
  await consent.waitForExist({ timeout: WAIT });
  if (await consent.isSelected()) await consent.click();
  await waitFor('the consent is taken back', async () => readSettings().aiConsent === false);

  const downloads = join(home, 'Downloads');
  const film = join(downloads, 'old-holiday.mkv');
  mkdirSync(downloads, { recursive: true });
  execFileSync('fallocate', ['-l', '120M', film]);
  writeFileSync(join(downloads, 'trailer.mkv'), Buffer.alloc(4096, 0x43));
  writeFileSync(join(downloads, 'notes.txt'), Buffer.alloc(4096, 0x44));
  const twoYearsAgo = Date.now() / 1000 - 2 * 365 * 86400;
  for (const f of [film, join(downloads, 'trailer.mkv'), join(downloads, 'notes.txt')]) utimesSync(f, twoYearsAgo, twoYearsAgo);
  const big = join(downloads, 'new-film.mp4');
  execFileSync('fallocate', ['-l', '120M', big]);

  await go('search');
  const field = browser.$('input[aria-label="Your search"]');
  await field.waitForExist({ timeout: WAIT });
  check(!(await browser.$('[data-testid=search-filters]').isExisting()), 'the filters wait for a sentence');
  // Typed in lower case: mixed-case text typed into this field came out all
  // in lower case.
  const sentence = 'old videos over 100 mb in my downloads';
  await typeInto(field, sentence);
  const before = requests().length;
  await browser.keys('Enter');
  await browser.$('[data-testid=ai-preview]').waitForExist({ timeout: WAIT });
  equal(await text('[data-testid=ai-preview]'), sentence, 'the dialog shows the question, and only it');
  check(
    (await text('.dialog')).includes('no file names, no paths, no contents'),
    'and says that nothing of the disk goes',
  );
  check(!(await browser.$('[data-testid=ai-send]').isEnabled()), 'Send waits for the consent box');
  equal(requests().length, before, 'nothing was sent before Send');
  await browser.$('.dialog input[type=checkbox]').click();
  await bothThemes('ai-search-consent', { layout: true, before: pointerAway });
  await browser.$('[data-testid=ai-send]').click();

  await browser.$('[data-testid=search-results]').waitForExist({ timeout: 60000 });
  const filters = '[data-testid=search-filters]';
  check(
    (await text(filters)).includes('Les grosses vidéos anciennes des téléchargements.'),
    'the filters show the model’s explanation',
  );
  const value = (name) => browser.$(`${filters} [data-field="${name}"]`).getValue();
  equal(
    [await value('location'), await value('kind'), await value('minSizeMib'), await value('olderThanDays'), await value('extensions')],
    ['downloads', 'any', '100', '365', 'mp4, mkv'],
    'the filters are filled from the answer',
  );
  equal(
    JSON.stringify(await browser.execute(() => [...document.querySelectorAll('.search-hits .file-row')].map((r) => r.dataset.path))),
    JSON.stringify([film]),
    'the old big video of the downloads is found, and only it',
  );
  equal(await text('.search-results h2'), '1 result', 'the heading counts it');
  const sent = requests().slice(before);
  equal(sent.length, 1, 'one request went to the provider');
  check(sent[0]?.body.includes(sentence), 'it holds the question');
  check(!sent[0]?.body.includes(home) && !sent[0]?.body.includes('old-holiday'), 'and nothing of the disk');
  check(readSettings().aiConsent === true, 'the consent is recorded again');
  await intoView('.search-screen', 'start');
  await bothThemes('ai-search', { layout: true, before: pointerAway });

  await byText('button', 'Search again with these filters').click();
  await waitFor('the same filters search again', async () =>
    (await byText('button', 'Search again with these filters').isExisting()) && (await text('.search-results h2')) === '1 result',
  );
  equal(requests().length, before + 1, 'without a new AI request');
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
    await explainedOnce();
    await summary();
    await sentenceSearch();
  } finally {
    await browser.deleteSession().catch(() => {});
    provider.kill();
  }
}

await main('e2e_ai', scenario);
