import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../foundations/language';
import { setPlatformInfo } from '../foundations/platform';
import { AUTO_UPDATE_KEY, LAST_CHECK_KEY, checkDue, useUpdater } from '../hooks/useUpdater';
import { installBridge, settle } from '../testing/mockBridge';
import { bannerDetail, bannerShown, versionBox } from './updates';

afterEach(() => {
  cleanup();
  setUiLanguage('fr');
  setPlatformInfo({});
  window.localStorage.clear();
  delete window.__VONTREL_IPC__;
});

const update = { rid: 1, currentVersion: '0.9.0', version: '1.0.0', date: null, body: null, rawJson: {} };
const HOUR = 3_600_000;

describe('update views', () => {
  it.each([
    ['downloading', { done: 512 * 1024, total: 1024 * 1024 }, 'Downloading… 512 KiB of 1 MiB (50%)'],
    ['downloading', { done: 2048, total: null }, 'Downloading… 2 KiB'],
    ['ready', { done: 0, total: null }, 'Update installed: restart to use it.'],
    ['error', { done: 0, total: null }, 'Failed: boom'],
    ['available', { done: 0, total: null }, 'You are using version 0.9.0.'],
  ] as const)('the banner in %s reads %s', (status, progress, text) => {
    setUiLanguage('en');
    expect(bannerDetail(status, update, progress, 'boom', '0.9.0')).toBe(text);
  });

  it('shows the banner only for a known, undismissed update', () => {
    expect(bannerShown('available', update, false)).toBe(true);
    expect(bannerShown('available', update, true)).toBe(false);
    expect(bannerShown('none', update, false)).toBe(false);
    expect(bannerShown('error', null, false)).toBe(false);
  });

  it.each([
    ['idle', false, 'Version 0.9.0', 'Check for updates', 'check'],
    ['none', true, 'Vontrel is up to date', 'Version 0.9.0', null],
    ['none', false, 'Version 0.9.0', 'Check for updates', 'check'],
    ['available', false, 'Update', 'Version 1.0.0 available', 'install'],
    ['downloading', false, 'Downloading…', '5 KiB', null],
    ['ready', false, 'Restart', 'to finish the update', 'restart'],
    ['managed', false, 'Version 0.9.0', 'Updates managed by your administrator', null],
    ['off', false, 'Version 0.9.0', 'Updates turned off', null],
    ['error', false, 'Cannot check', 'Try again', 'check'],
  ] as const)('the version box in %s (up to date %s)', (status, upToDate, main, small, action) => {
    setUiLanguage('en');
    const view = versionBox(status, update, { done: 5 * 1024, total: null }, 'e', '', upToDate);
    expect([view.main, view.small, view.action]).toEqual([main, small, action]);
  });
});

describe('useUpdater', () => {
  it.each([
    [null, true],
    [String(Date.now() - 23 * HOUR), false],
    [String(Date.now() - 25 * HOUR), true],
    ['garbage', true],
  ])('a last check of %s is due: %s', (stored, due) => {
    expect(checkDue(Date.now(), stored)).toBe(due);
  });

  it('a silent check that fails leaves no trace; a requested one shows the message', async () => {
    const bridge = installBridge({
      'plugin:app|version': () => '0.9.0',
      'plugin:updater|check': () => Promise.reject('unreachable'),
    });
    const { result } = renderHook(() => useUpdater());
    await settle();
    expect(bridge.sent('plugin:updater|check')).toHaveLength(1);
    expect(result.current.status).toBe('idle');
    expect(result.current.error).toBe('');
    expect(window.localStorage.getItem(LAST_CHECK_KEY)).toBeNull();
    expect(result.current.version).toBe('0.9.0');
    result.current.checkNow(false);
    await settle();
    expect(result.current.status).toBe('error');
    expect(result.current.error).toBe('unreachable');
  });

  it('does not check at start when switched off or managed', async () => {
    window.localStorage.setItem(AUTO_UPDATE_KEY, 'off');
    let bridge = installBridge();
    renderHook(() => useUpdater());
    await settle();
    expect(bridge.sent('plugin:updater|check')).toHaveLength(0);
    cleanup();
    window.localStorage.clear();
    setPlatformInfo({ managed: true });
    bridge = installBridge();
    const { result } = renderHook(() => useUpdater());
    await settle();
    result.current.checkNow(false);
    await settle();
    expect(result.current.status).toBe('managed');
    expect(bridge.sent('plugin:updater|check')).toHaveLength(0);
  });

  it('in a build without updates, is off from the start and a requested check stays off', async () => {
    setPlatformInfo({ updates: false });
    const bridge = installBridge({ 'plugin:updater|check': () => Promise.reject('no feed') });
    const { result } = renderHook(() => useUpdater());
    await settle();
    result.current.checkNow(false);
    await settle();
    expect(result.current.status).toBe('off');
    expect(result.current.error).toBe('');
    expect(bridge.sent('plugin:updater|check')).toHaveLength(0);
  });

  it('installs what the check found, counting the progress of its channel', async () => {
    let finish: () => void = () => {};
    const bridge = installBridge({
      'plugin:updater|check': () => update,
      'plugin:updater|download_and_install': () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    });
    const { result } = renderHook(() => useUpdater());
    await settle();
    expect(result.current.status).toBe('available');
    expect(Number(window.localStorage.getItem(LAST_CHECK_KEY))).toBeGreaterThan(0);
    result.current.install();
    await settle();
    expect(result.current.status).toBe('downloading');
    const [args] = bridge.sent('plugin:updater|download_and_install');
    expect(args.rid).toBe(1);
    const channel = args.onEvent as number;
    bridge.toCallback(channel, { event: 'Started', data: { contentLength: 1000 } });
    bridge.toCallback(channel, { event: 'Progress', data: { chunkLength: 300 } });
    bridge.toCallback(channel, { event: 'Progress', data: { chunkLength: 200 } });
    expect(result.current.progress).toEqual({ done: 500, total: 1000 });
    finish();
    await settle();
    expect(result.current.status).toBe('ready');
  });
});
