import { cleanup as unmount, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../foundations/language';
import type { GitProject } from '../../foundations/records';
import type { Cleanup, GitProjects } from '../../hooks';
import { GitProjectsTab } from './GitProjectsTab';
import { InShell } from '../../testing/shell';

afterEach(() => {
  unmount();
  setUiLanguage('fr');
});

const YEAR = 365 * 86400;
const project = (name: string, synced: boolean): GitProject => ({
  name,
  path: `/h/Projects/${name}`,
  kind: 'dir',
  allocated: 4096,
  extension: '',
  risk: { level: 'prudence', reason: '', cloud: false },
  fingerprint: `f-${name}`,
  lastCommitUnix: Math.floor(Date.now() / 1000) - YEAR,
  branch: 'main',
  hasRemote: true,
  dirty: 0,
  untracked: synced ? 0 : 1,
  ignored: 0,
  unpushed: 0,
  stashes: 0,
  synced,
  warnings: synced ? [] : ['1 file not tracked by Git, so never backed up.'],
  rebuildable: [],
  rebuildableBytes: 0,
});
const gitStub = (projects: GitProject[]): GitProjects => ({
  projects,
  progress: null,
  gitAvailable: true,
  error: '',
  extra: [],
  running: false,
  start: vi.fn(),
  cancel: () => {},
  addFolder: () => {},
});
const cleanupStub = (): Cleanup => ({ running: null, report: null, error: '', start: () => {}, cancel: () => {}, clear: () => {} });

describe('git projects tab', () => {
  it('hands the projects left out of a whole-project cleanup to the archive', () => {
    setUiLanguage('en');
    const synced = project('pushed', true);
    const local = project('mine', false);
    const other = project('other', false);
    const onArchive = vi.fn();
    render(<InShell home="/h"><GitProjectsTab git={gitStub([synced, local, other])} cleanup={cleanupStub()} onArchive={onArchive} /></InShell>);
    for (const name of ['pushed', 'mine']) fireEvent.click(screen.getByRole('checkbox', { name: `Select ${name}` }));
    fireEvent.click(screen.getByRole('radio', { name: 'Whole projects (synced)' }));
    expect(screen.getByText(/1 project left out: their work only exists on this computer/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Archive these projects' }));
    expect(onArchive).toHaveBeenCalledTimes(1);
    expect(onArchive.mock.calls[0][0].map((p: GitProject) => p.path)).toEqual([local.path]);
    // Dependencies and builds leave nothing out: no archive offer.
    fireEvent.click(screen.getByRole('radio', { name: 'Dependencies and builds' }));
    expect(screen.queryByRole('button', { name: 'Archive these projects' })).toBeNull();
  });
});
