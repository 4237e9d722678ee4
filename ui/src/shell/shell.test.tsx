import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Entry } from '../foundations/items';
import { setUiLanguage } from '../foundations/language';
import { setPlatformInfo } from '../foundations/platform';
import { setProfile } from '../foundations/profile';
import { AppShell } from './AppShell';
import { donePaths, firstNav, initialNav, navigate, sidebarEntries, type ScreenId } from './navigation';
import { selectionOps } from '../selection/useSelection';
import { pendingPanelRequest } from '../hooks/usePanelRequest';
import { installBridge, settle } from '../testing/mockBridge';

afterEach(() => {
  cleanup();
  setUiLanguage('fr', '');
  history.replaceState(null, '');
  setPlatformInfo({});
  setProfile('dev');
  delete window.__VONTREL_IPC__;
  vi.useRealTimers();
});

describe('navigation', () => {
  it.each([
    ['cleanup opens the drawer and keeps the screen', ['global', 'cleanup'], { screen: 'global', drawerOpen: true }],
    ['explorer from the drawer closes it on the analysis screen', ['cleanup', 'explorer'], { screen: 'analysis', drawerOpen: false, tab: 'explorer' }],
    ['analysis shows the tab used last', ['large', 'settings', 'analysis'], { screen: 'analysis', tab: 'large' }],
    ['a first visit shows the first tab', ['history'], { screen: 'history', tab: 'journal' }],
  ])('%s', (_name, steps, expected) => {
    const state = (steps as string[]).reduce(navigate, initialNav);
    const { tab, ...rest } = expected as { tab?: string };
    expect(state).toMatchObject(rest);
    if (tab) expect(state.tabs[state.screen as 'analysis']).toBe(tab);
  });

  const offered: ScreenId[] = ['overview', 'analysis', 'search', 'settings'];
  it.each([
    ['a page loaded afresh starts on the dashboard', null, 'overview'],
    ['a reload made on the settings comes back to them', 'settings', 'settings'],
    ['a screen the sidebar does not offer', 'devtools', 'overview'],
    ['the drawer is not a screen', 'cleanup', 'overview'],
    ['a tab is not a screen of the sidebar', 'explorer', 'overview'],
  ])('%s', (_name, screen, shown) => {
    expect(firstNav(screen, offered)).toEqual({ ...initialNav, screen: shown });
  });

  it.each([
    ['linux', 'general', false, false],
    ['linux', 'dev', false, true],
    ['macos', 'dev', true, true],
  ] as const)('sidebar on %s with the %s profile: applications %s, developer tools %s', (os, profile, apps, dev) => {
    setPlatformInfo({ os, apps: os === 'macos' });
    setProfile(profile);
    const ids = sidebarEntries().map((e) => e.id);
    expect(ids.includes('apps')).toBe(apps);
    expect(ids.includes('devtools')).toBe(dev);
    expect(ids[0]).toBe('overview');
    expect(ids[ids.length - 1]).toBe('settings');
  });
});

describe('cleanup done and selection', () => {
  const entry = (path: string, level = 'personnel'): Entry =>
    ({ path, name: path, kind: 'file', allocated: 10, extension: '', fingerprint: 'f', risk: { level, reason: '', cloud: false } }) as Entry;

  it('removes exactly the done paths', () => {
    const report = {
      items: [
        { path: '/a', outcome: 'done' },
        { path: '/b', outcome: 'done' },
        { path: '/c', outcome: 'failed' },
        { path: '/d', outcome: 'done' },
      ],
    };
    let items = new Map<string, Entry>();
    for (const p of ['/a', '/b', '/c', '/d', '/e']) items = selectionOps.add(items, entry(p));
    items = selectionOps.removeMany(items, donePaths(report));
    expect([...items.keys()]).toEqual(['/c', '/e']);
  });

  it('refuses protected items and names that are no text, also through toggle', () => {
    let items = new Map<string, Entry>();
    items = selectionOps.add(items, entry('/sys', 'protege'));
    items = selectionOps.toggle(items, entry('/sys2', 'protege'));
    items = selectionOps.addMany(items, [{ ...entry('/caf\uFFFD'), unrepresentable: true }]);
    items = selectionOps.toggle(items, entry('/ok'));
    expect([...items.keys()]).toEqual(['/ok']);
    expect([...selectionOps.toggle(items, entry('/ok')).keys()]).toEqual([]);
  });
});

describe('application shell', () => {
  it('shows LOCAL · LINUX, an empty selection and the dashboard first, in English', async () => {
    setUiLanguage('en');
    setPlatformInfo({ os: 'linux', apps: false });
    render(<AppShell />);
    expect(screen.getByTestId('local-status').textContent).toBe(' LOCAL · LINUX');
    expect(screen.getByTestId('selection-button').textContent).toBe('Selection · 0');
    expect(screen.getByText('Your computer, under control.')).toBeTruthy();
    expect(screen.queryByText('Applications')).toBeNull();
    fireEvent.click(screen.getByText('Analysis'));
    expect(document.querySelector('.breadcrumbs')?.textContent).toBe('Vontrel/Analysis/Measure');
    fireEvent.click(screen.getByRole('tab', { name: 'Large files' }));
    expect(document.querySelector('.breadcrumbs')?.textContent).toBe('Vontrel/Analysis/Large files');
    fireEvent.click(screen.getByTestId('selection-button'));
    expect(screen.getByRole('dialog', { name: 'Selection' })).toBeTruthy();
    fireEvent.click(screen.getByText('Settings'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens the contact page about the beta from the sidebar, and says why when it cannot', async () => {
    setUiLanguage('en');
    let browser = true;
    const bridge = installBridge({
      open_site: () => {
        if (!browser) throw 'No web browser found: xdg-open is missing';
        return null;
      },
    });
    render(<AppShell />);
    await settle();
    const link = screen.getByRole('button', { name: 'Give feedback on the beta' });
    expect(link.classList.contains('feedback-link')).toBe(true);
    fireEvent.click(link);
    await settle();
    expect(bridge.sent('open_site')).toEqual([{ page: 'contact.html', subject: 'beta' }]);
    expect(screen.queryByRole('alert')).toBeNull();
    browser = false;
    fireEvent.click(link);
    await settle();
    // Said by the window's notice, over the screen, not in the sidebar.
    expect(screen.getByTestId('desktop-notice').textContent).toBe('No web browser found: xdg-open is missing');
    expect(document.querySelector('.sidebar')?.textContent).not.toContain('xdg-open');
    expect(link.title).toBe('Give feedback on the beta');
  });

  it('hands one overview measure to the dashboard and the developer tools', async () => {
    setUiLanguage('en');
    const bridge = installBridge({ 'plugin:window|is_visible': () => false });
    render(<AppShell />);
    await settle();
    fireEvent.click(screen.getByText('Developer tools'));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    const [start] = bridge.sent('start_overview_scan');
    expect(start?.deferHeavy).toBe(false);
    const scanId = start?.scanId;
    const folder = { key: 'npm', name: 'npm cache', path: '/h/.npm', bytes: 2 * 1024 ** 3, exists: true, partial: true, risk: 'cache', note: '' };
    bridge.emit('overview', { scanId, kind: 'started', total: 3 });
    bridge.emit('overview', { scanId, kind: 'folder', folder });
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: 'Known folders' }));
    expect(document.querySelector('[data-folder=npm] .folder-size')?.textContent).toBe('≥ 2 GiB');
    // The dashboard sees the same run, still going, and its events.
    fireEvent.click(screen.getByText('Dashboard'));
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(screen.getByTestId('measure-card').textContent).toContain('1 / 3');
  });

  it('hands the home folder the path service names to the screens', async () => {
    const documents = { key: 'documents', name: 'Documents', path: '/home/ana/Documents', kind: 'documents', exists: true, disk: null };
    const bridge = installBridge({ 'plugin:path|resolve_directory': () => '/home/ana/', list_locations: () => [documents] });
    render(<AppShell />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Analyser mon dossier personnel' }));
    expect(bridge.sent('start_tree_scan').map((args) => args.root)).toEqual(['/home/ana']);
    await settle();
    expect(document.querySelector('[data-path="/home/ana/Documents"] .muted')?.textContent).toBe('~/Documents');
  });

  it('closes the drawer on Escape, the focus back on its button; the skip link leads to the screen’s heading', async () => {
    setUiLanguage('en');
    render(<AppShell />);
    const button = screen.getByTestId('selection-button');
    act(() => button.focus());
    fireEvent.click(button);
    expect(screen.getByRole('dialog', { name: 'Selection' }).contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
    const skip = screen.getByRole('link', { name: 'Skip to content' });
    expect(document.querySelector('.shell')?.firstElementChild).toBe(skip);
    fireEvent.click(skip);
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
  });

  // Enter and Space click with no press of the pointer (detail 0).
  it.each(['overview', 'analysis', 'search', 'global', 'duplicates', 'free', 'disks', 'apps', 'startup', 'devtools', 'history', 'settings'])(
    'Enter on the %s entry gives the focus to its screen’s heading; a pointer’s click leaves it on the entry',
    async (id) => {
      setUiLanguage('en');
      render(<AppShell />);
      await settle();
      const entry = document.querySelector<HTMLElement>(`.nav-button[data-screen="${id}"]`)!;
      act(() => entry.focus());
      fireEvent.click(entry, { detail: 1 });
      await settle();
      expect(document.activeElement).toBe(entry);
      fireEvent.click(entry, { detail: 0 });
      await settle();
      expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
    },
  );

  // The page reloads after the change: a new shell stands for the new page.
  it.each([
    ['language', 'Language', 'English', 'set_language', () => setUiLanguage('en', 'en')],
    ['profile', 'Profile', 'Everyday use', 'set_profile', () => setProfile('general', 'general')],
  ])('after a change of %s the reloaded page shows the settings, the focus on the choice made', async (_what, group, choice, command, reloaded) => {
    setUiLanguage('en');
    const first = render(<AppShell />);
    fireEvent.click(screen.getByText('Settings'));
    const bridge = installBridge();
    fireEvent.click(within(screen.getByRole('radiogroup', { name: group })).getByRole('radio', { name: choice }));
    await settle();
    expect(bridge.sent(command)).toHaveLength(1);
    delete window.__VONTREL_IPC__;
    first.unmount();
    reloaded();
    render(<AppShell />);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    const made = within(screen.getByRole('radiogroup', { name: group })).getByRole('radio', { name: choice });
    expect([document.activeElement?.textContent, made.getAttribute('aria-checked')]).toEqual([choice, 'true']);
    // Once: a later page starts on the dashboard.
    cleanup();
    render(<AppShell />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).not.toBe('Settings');
  });

  it('a change of language that fails keeps the page, which a later load starts on the dashboard', async () => {
    setUiLanguage('en');
    render(<AppShell />);
    fireEvent.click(screen.getByText('Settings'));
    installBridge({
      set_language: () => {
        throw 'settings.json: read-only file system';
      },
    });
    fireEvent.click(within(screen.getByRole('radiogroup', { name: 'Language' })).getByRole('radio', { name: 'Français' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Could not change the language: settings.json: read-only file system');
    cleanup();
    render(<AppShell />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).not.toBe('Settings');
  });

  it('gives the focus to the progress of a scan started from a location, then to its result', async () => {
    const home = { key: 'home', name: 'Home', path: '/home/ana', kind: 'home', exists: true, disk: null };
    const bridge = installBridge({
      'plugin:path|resolve_directory': () => '/home/ana/',
      list_locations: () => [home],
      list_directory: () => ({ path: '/home/ana', entries: [], measured: true }),
    });
    render(<AppShell />);
    await settle();
    fireEvent.click(screen.getByText('Analyse'));
    await settle();
    const location = document.querySelector<HTMLElement>('.location[data-path="/home/ana"]')!;
    act(() => location.focus());
    fireEvent.click(location);
    await settle();
    expect(document.activeElement?.classList.contains('progress')).toBe(true);
    const [{ scanId }] = bridge.sent('start_tree_scan');
    const stats = { files: 1, dirs: 1, allocated: 10, logical: 10, denied: 0, cloudOnly: 0 };
    bridge.emit('tree-scan', { scanId, kind: 'done', summary: { root: '/home/ana', finishedUnix: 1, durationMs: 5, stats, extensions: [], largeFiles: 0 } });
    await settle();
    expect(document.activeElement?.closest('[data-testid="scan-result"]')).not.toBeNull();
  });

  // The trash's folder in the scanned home holds 36 MiB until the trash is
  // emptied; the native side then drops it from the index.
  it('redraws the dashboard’s map and last scan once the trash is emptied there', async () => {
    setUiLanguage('en');
    const MiB = 1024 * 1024;
    let emptied = false;
    const dir = (name: string, allocated: number): Entry => ({
      name,
      path: `/home/ana/${name}`,
      kind: 'dir',
      allocated,
      extension: '',
      modifiedUnix: 1,
      risk: { level: 'personnel', reason: '', cloud: false },
      fingerprint: 'f',
    });
    const stats = () => ({ allocated: emptied ? 12 * MiB : 48 * MiB, logical: 0, files: 3, dirs: 2, denied: 0, cloudOnly: 0 });
    installBridge({
      'plugin:path|resolve_directory': () => '/home/ana/',
      tree_summary: () => ({ root: '/home/ana', stats: stats(), extensions: [], largeFiles: 0, finishedUnix: 1714521600, durationMs: 1 }),
      list_directory: () => ({
        path: '/home/ana',
        parent: '/home',
        measured: true,
        unreadable: 0,
        entries: [dir('.local', emptied ? 512 * 1024 : 36 * MiB), dir('Work', 12 * MiB)],
      }),
      trash_info: () => (emptied ? { bytes: 0, items: 0 } : { bytes: 35.5 * MiB, items: 3 }),
      empty_trash: () => {
        emptied = true;
        return { freedBytes: 35.5 * MiB, items: 3 };
      },
    });
    render(<AppShell />);
    await settle();
    const tile = (name: string) => document.querySelector(`.disk-map .tile[title^="${name} — "]`)?.getAttribute('title');
    expect(tile('.local')).toBe('.local — 36 MiB');
    expect(screen.getByTestId('last-scan').textContent).toContain('~ · ');
    expect(screen.getByTestId('last-scan').textContent).toContain('48 MiB');
    fireEvent.click(screen.getByRole('button', { name: 'Empty the Trash…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Empty permanently' }));
    await settle();
    await settle();
    expect(tile('.local')).toBe('.local — 512 KiB');
    expect(screen.getByTestId('last-scan').textContent).toContain('12 MiB');
  });

  it('keeps the tray’s empty-trash request until the trash panel is shown, and answers history-changed', async () => {
    const bridge = installBridge({
      'plugin:path|resolve_directory': () => '/home/ana/',
      trash_info: () => ({ bytes: 2048, items: 2 }),
    });
    const { container } = render(<AppShell />);
    await settle();
    expect(container.querySelector('.shell')?.getAttribute('data-home')).toBe('/home/ana');
    fireEvent.click(screen.getByText('Paramètres'));
    expect(container.querySelector('#trash')).toBeNull();
    bridge.emit('trash-open', null);
    await settle();
    expect(screen.getByText('Tableau de bord', { selector: '.breadcrumbs span' })).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Vider la Corbeille\u202f?' })).toBeTruthy();
    expect(pendingPanelRequest('trash')).toBe(false);
    // The watch cleaned something: the tree is read again and the journal reloads.
    const summaries = bridge.sent('tree_summary').length;
    bridge.emit('history-changed', null);
    await settle();
    expect(bridge.sent('tree_summary')).toHaveLength(summaries + 1);
    expect(container.querySelector('.shell')?.getAttribute('data-history-version')).not.toBe('0');
  });
});
