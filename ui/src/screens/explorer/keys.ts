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
  | 'previous'
  | 'first'
  | 'last'
  | 'menu';

export interface KeyContext {
  // The context menu or the cleanup dialog is open: the keys are theirs.
  blocked: boolean;
  // The key's target is a control that takes keys itself (see
  // `isControl`): the key is that control's.
  inControl: boolean;
  // A listed row is focused.
  focused: boolean;
  // The key's target lies in the list of rows: Home and End are the list's
  // there, and scroll the page elsewhere.
  inList: boolean;
}

export function explorerKey(e: KeyLike, at: KeyContext): KeyAction | null {
  if (at.blocked) return null;
  // The search shortcut works from inside a field too.
  if (shortcuts.mod(e) && (e.key === 'f' || e.key === 'F')) return 'search';
  if (at.inControl) return null;
  if (shortcuts.isDelete(e)) return 'delete';
  if (shortcuts.isTrash(e)) return 'trash';
  if (shortcuts.isUp(e) || e.key === 'Backspace') return 'up';
  if (e.key === 'Enter') return at.focused ? 'open' : null;
  if (e.key === ' ') return at.focused ? 'quickLook' : null;
  if ((e.key === 'x' || e.key === 'X') && !shortcuts.mod(e)) return at.focused ? 'toggle' : null;
  if (e.key === 'ArrowDown') return 'next';
  if (e.key === 'ArrowUp') return 'previous';
  if (e.key === 'Home' || e.key === 'End') return at.inList ? (e.key === 'Home' ? 'first' : 'last') : null;
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) return at.focused ? 'menu' : null;
  return null;
}

// Controls that take keys themselves: buttons, links, tabs, menu items,
// fields, check boxes and drop-down lists.
const controls =
  'button, a[href], input, select, textarea, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="link"], [role="tab"], [role="menuitem"], [role="radio"], [role="checkbox"], [role="switch"], [role="option"], [role="textbox"], [role="combobox"], [role="slider"], [role="spinbutton"]';

export function isControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(controls) !== null;
}

// Whether a key's target lies in the list of rows (the list view's grid).
export function isInList(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[role="grid"]') !== null;
}

// Keys that act but leave the browser's own handling in place.
export const keepsDefault = (action: KeyAction): boolean => action === 'open';
