import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { previewFile, revealInFileManager } from '../foundations/desktop';
import { PREVIEW_NOTICE_MS } from '../hooks/usePreview';
import { installBridge, settle } from '../testing/mockBridge';
import { DesktopNotice } from './DesktopNotice';

afterEach(() => {
  cleanup();
  delete window.__VONTREL_IPC__;
  vi.useRealTimers();
});

const missing = 'The file manager could not be opened: the xdg-open program was not found.';
const noViewer = 'The file could not be opened: the xdg-open program was not found.';

// Show in the file manager and a preview asked from a row with no notice of
// its own: the native failure is said for a while, a success says nothing.
describe('desktop notice', () => {
  it.each([
    ['show in the file manager', () => revealInFileManager('/h/Documents'), 'reveal_in_file_manager', missing],
    ['a preview', () => previewFile('/h/notes.txt'), 'quick_look', noViewer],
  ] as const)('%s that fails is said', async (_name, act$, command, message) => {
    const bridge = installBridge({
      [command]: () => {
        throw message;
      },
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<DesktopNotice />);
    await act(async () => {
      act$();
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(bridge.sent(command)).toHaveLength(1);
    act(() => vi.advanceTimersByTime(PREVIEW_NOTICE_MS));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['show in the file manager', () => revealInFileManager('/h/Documents'), 'reveal_in_file_manager'],
    ['a preview', () => previewFile('/h/notes.txt'), 'quick_look'],
  ] as const)('%s that works says nothing', async (_name, act$, command) => {
    const bridge = installBridge({ [command]: () => null });
    render(<DesktopNotice />);
    await act(async () => {
      act$();
      await settle();
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(bridge.sent(command)).toHaveLength(1);
  });
});
