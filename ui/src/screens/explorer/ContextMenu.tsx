import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { clampMenu } from './rows';

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

export type MenuEntry = MenuItem | 'separator';

interface Props {
  x: number;
  y: number;
  items: MenuEntry[];
  onClose: () => void;
}

// The item the arrows lead to from `at` among `count`, skipping the disabled
// ones and going round; `at` -1 starts before the first.
export function nextItem(disabled: boolean[], at: number, step: 1 | -1): number {
  const n = disabled.length;
  for (let k = 1; k <= n; k += 1) {
    const i = (((at + step * k) % n) + n) % n;
    if (!disabled[i]) return i;
  }
  return at;
}

// A menu of items: it takes the focus on its first item, the arrows, Home and
// End move between the items, Enter or Space chooses one, Escape and Tab close
// it; the focus then goes back to where it was.
export function ContextMenu({ x, y, items, onClose }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ x, y });
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (box) setAt(clampMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [x, y]);
  useLayoutEffect(() => {
    if (opener.current === undefined) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    buttons()[nextItem(disabledOf(), -1, 1)]?.focus();
    return () => {
      const back = opener.current;
      if (back && back.isConnected) back.focus({ preventScroll: true });
    };
    // Once, when the menu opens: its first item, and the focus back when it goes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', down);
    window.addEventListener('keydown', key);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  const buttons = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
  const disabledOf = () => buttons().map((b) => b.disabled);
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = buttons();
    const now = list.indexOf(document.activeElement as HTMLButtonElement);
    const disabled = list.map((b) => b.disabled);
    let to: number | null = null;
    if (e.key === 'ArrowDown') to = nextItem(disabled, now, 1);
    else if (e.key === 'ArrowUp') to = nextItem(disabled, now < 0 ? 0 : now, -1);
    else if (e.key === 'Home') to = nextItem(disabled, -1, 1);
    else if (e.key === 'End') to = nextItem(disabled, 0, -1);
    else if (e.key === 'Tab') {
      e.preventDefault();
      onClose();
      return;
    }
    if (to === null) return;
    e.preventDefault();
    list[to]?.focus();
  };

  return (
    <div ref={ref} className="context-menu" role="menu" style={{ left: at.x, top: at.y }} onKeyDown={onKey}>
      {items.map((item, i) =>
        item === 'separator' ? (
          <hr key={i} role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={item.danger ? 'menu-item danger' : 'menu-item'}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.onSelect();
            }}
          >
            <span className="menu-icon">{item.icon}</span>
            <span>{item.label}</span>
            {item.shortcut && <kbd>{item.shortcut}</kbd>}
          </button>
        ),
      )}
    </div>
  );
}
