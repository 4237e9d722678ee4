// The explorer's keyboard: which action a key press asks for. The listener
// (useExplorerShortcuts) runs the action; every action but `open` also keeps
// the browser from acting on the key.
import { shortcuts, type KeyLike } from '../../foundations/platform';

export type KeyAction =
  | 'search'
  | 'delete'
  | 'trash'
  | 'up'
  | 'open'
  | 'quickLook'
  | 'toggle'
  | 'next'
  | 'previous';

export interface KeyContext {
  // The context menu or the cleanup dialog is open: the keys are theirs.
  blocked: boolean;
  // The keyboard focus is in a text field, a check box or a drop-down list.
  inField: boolean;
  // A listed row is focused.
  focused: boolean;
}

export function explorerKey(e: KeyLike, at: KeyContext): KeyAction | null {
  if (at.blocked) return null;
  // The search shortcut works from inside a field too.
  if (shortcuts.mod(e) && (e.key === 'f' || e.key === 'F')) return 'search';
  if (at.inField) return null;
  if (shortcuts.isDelete(e)) return 'delete';
  if (shortcuts.isTrash(e)) return 'trash';
  if (shortcuts.isUp(e) || e.key === 'Backspace') return 'up';
  if (e.key === 'Enter') return at.focused ? 'open' : null;
  if (e.key === ' ') return at.focused ? 'quickLook' : null;
  if ((e.key === 'x' || e.key === 'X') && !shortcuts.mod(e)) return at.focused ? 'toggle' : null;
  if (e.key === 'ArrowDown') return 'next';
  if (e.key === 'ArrowUp') return 'previous';
  return null;
}

// Keys that act but leave the browser's own handling in place.
export const keepsDefault = (action: KeyAction): boolean => action === 'open';
