import { cleanup as unmount, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { Cleanup, GitProjects, Overview } from '../../hooks';
import { emptyReport } from '../../hooks/useOverview';
import { installBridge, settle } from '../../testing/mockBridge';
import { DevToolsScreen } from './DevToolsScreen';
import { InShell } from '../../testing/shell';

afterEach(() => {
  unmount();
  setUiLanguage('fr');
  delete window.__VONTREL_IPC__;
});

const image = `sha256:${'c'.repeat(64)}`;
const overview = (): Overview => ({
  report: { ...emptyReport(), dockerAvailable: true, images: [{ id: image, name: 'web:1', size: '12MB', referenced: false }] },
  loading: false,
  deep: false,
  error: '',
  warnings: [],
  progress: 100,
  refresh: vi.fn(),
  cancel: vi.fn(),
});
const git = { projects: [], progress: null, gitAvailable: true, error: '', extra: [], running: false, start: vi.fn(), cancel: vi.fn(), addFolder: vi.fn() } as GitProjects;
const cleanupOp = { running: null, report: null, error: '', start: vi.fn(), cancel: vi.fn(), clear: vi.fn() } as Cleanup;
const npm = { id: 'npm', command: 'npm cache clean --force', available: true, cachePath: '/h/.npm/_cacache', cacheBytes: 4096 };

describe('developer tools actions', () => {
  it.each([
    ['a cache clean reloads the caches', 'packages', 'Clean', { kind: 'tool', target: 'npm' }, 2, 0],
    ['an image deletion measures again', 'docker', 'Delete this image', { kind: 'docker', target: image }, 0, 1],
  ])('%s', async (_name, tab, button, args, statuses, refreshes) => {
    setUiLanguage('en');
    const bridge = installBridge({ tool_status: () => [npm], run_dev_action: () => ({ freedBytes: 0, output: '', ran: true, review: [] }) });
    const measure = overview();
    render(<InShell home="/h"><DevToolsScreen overview={measure} git={git} cleanup={cleanupOp} archiveProjects={() => {}} /></InShell>);
    fireEvent.click(screen.getByRole('tab', { name: tab === 'docker' ? 'Docker' : 'npm, pnpm, Yarn' }));
    await settle();
    // Cancel and Escape close the confirmation; only Confirm runs the action.
    fireEvent.click(screen.getByRole('button', { name: button }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.sent('run_dev_action')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: button }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await settle();
    expect(bridge.sent('run_dev_action')).toEqual([args]);
    expect(bridge.sent('tool_status')).toHaveLength(statuses);
    expect(measure.refresh).toHaveBeenCalledTimes(refreshes);
    expect(screen.getByTestId('action-result').textContent).toMatch(/: done\.$/);
  });

  it('shows a refusal after the title, unchanged', async () => {
    setUiLanguage('fr');
    installBridge({
      run_dev_action: () => {
        throw 'Un conteneur utilise cette image : elle est conservée.';
      },
    });
    render(<InShell home="/h"><DevToolsScreen overview={overview()} git={git} cleanup={cleanupOp} archiveProjects={() => {}} /></InShell>);
    fireEvent.click(screen.getByRole('tab', { name: 'Docker' }));
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer cette image' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirmer' }));
    await settle();
    expect(screen.getByTestId('action-result').textContent).toBe('Image web:1\u00a0: Un conteneur utilise cette image\u00a0: elle est conservée.');
  });
});
