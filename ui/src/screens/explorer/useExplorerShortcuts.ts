import { useEffect, useRef } from 'react';
import { modalOpen } from '../../components/layer';
import { explorerKey, isControl, isInList, keepsDefault, type KeyAction } from './keys';

export interface ShortcutState {
  // The context menu or the cleanup dialog is open.
  blocked: boolean;
  // Whether a listed row is focused.
  focused: boolean;
  run: (action: KeyAction) => void;
}

// One key listener on the window while the screen is shown. The latest state
// handed in is the one that answers each key; a key aimed at a control, or
// pressed while a dialog holds the keyboard, is not the screen's.
export function useExplorerShortcuts(state: ShortcutState): void {
  const latest = useRef(state);
  latest.current = state;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = latest.current;
      const action = explorerKey(e, {
        blocked: s.blocked || modalOpen(),
        inControl: isControl(e.target),
        focused: s.focused,
        inList: isInList(e.target),
      });
      if (action === null) return;
      if (!keepsDefault(action)) e.preventDefault();
      s.run(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
