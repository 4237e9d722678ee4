import { useEffect, type KeyboardEvent, type ReactNode } from 'react';

// Tab bars and one-of-many choices, each one Tab stop: the chosen option
// takes the focus, the arrow keys (and Home, End) move it to the next option
// that is not disabled and choose that one.

type Role = 'tab' | 'radio';

// The index an arrow, Home or End key leads to among `count` options, or null
// for any other key. Tabs run along one axis; radio options take both.
export function rovingTarget(key: string, role: Role, at: number, count: number): number | null {
  if (count === 0) return null;
  const back = key === 'ArrowLeft' || (role === 'radio' && key === 'ArrowUp');
  const forth = key === 'ArrowRight' || (role === 'radio' && key === 'ArrowDown');
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (back) return at <= 0 ? count - 1 : at - 1;
  if (forth) return at < 0 || at >= count - 1 ? 0 : at + 1;
  return null;
}

// The key handler of a group: moves the focus to the option the key leads
// to and chooses it (through its own click, so each option keeps its action).
export function rovingKeyDown(role: Role) {
  return (e: KeyboardEvent<HTMLElement>) => {
    const options = [...e.currentTarget.querySelectorAll<HTMLElement>(`[role="${role}"]`)].filter(
      (el) => !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true',
    );
    const at = options.findIndex((el) => el === document.activeElement);
    const next = rovingTarget(e.key, role, at, options.length);
    if (next === null || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    options[next].focus();
    if (next !== at) options[next].click();
  };
}

// Which option of a group is the one Tab stop: the chosen one when it can be
// reached, else the first that is not disabled.
export function tabStop<T>(options: Array<{ value: T; disabled?: boolean }>, chosen: T | null | undefined): T | undefined {
  const picked = options.find((o) => o.value === chosen && !o.disabled);
  return (picked ?? options.find((o) => !o.disabled))?.value;
}

type DataAttrs = { [k: `data-${string}`]: string | undefined };

export interface TabItem<T extends string> {
  id: T;
  label: ReactNode;
  attrs?: DataAttrs;
}

const tabId = (base: string, id: string) => `${base}-tab-${id}`;
const panelId = (base: string) => `${base}-panel`;

// A tab bar chosen from the keyboard may be drawn anew by the screen it
// shows (a section's screen draws its own header): the newly selected tab
// then takes the focus the old one had.
let focusAfterSwitch: string | null = null;

// A row of tabs over the one panel they show (`TabPanel` with the same base).
export function Tabs<T extends string>({
  base,
  tabs,
  selected,
  onSelect,
  label,
  className = 'tabs',
}: {
  base: string;
  tabs: Array<TabItem<T>>;
  selected: T | undefined;
  onSelect: (id: T) => void;
  label?: string;
  className?: string;
}) {
  const stop = tabStop(
    tabs.map((t) => ({ value: t.id })),
    selected,
  );
  useEffect(() => {
    if (focusAfterSwitch !== base || selected === undefined) return;
    focusAfterSwitch = null;
    document.getElementById(tabId(base, selected))?.focus();
  }, [base, selected]);
  const keys = rovingKeyDown('tab');
  return (
    <div
      className={className}
      role="tablist"
      aria-label={label}
      onKeyDown={(e) => {
        keys(e);
        // The selection is drawn after this handler: its tab takes the focus.
        if (e.defaultPrevented) focusAfterSwitch = base;
      }}
    >
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          id={tabId(base, t.id)}
          data-tab={t.id}
          {...t.attrs}
          aria-selected={t.id === selected}
          aria-controls={panelId(base)}
          tabIndex={t.id === stop ? 0 : -1}
          className={t.id === selected ? 'selected' : undefined}
          onClick={() => onSelect(t.id)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// The content of the selected tab, named by it.
export function TabPanel({
  base,
  selected,
  className,
  children,
}: {
  base: string;
  selected: string | undefined;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      role="tabpanel"
      id={panelId(base)}
      className={className}
      aria-labelledby={selected === undefined ? undefined : tabId(base, selected)}
    >
      {children}
    </div>
  );
}

export interface ChoiceItem<T> {
  value: T;
  label: ReactNode;
  disabled?: boolean;
  title?: string;
  className?: string;
  attrs?: DataAttrs;
}

// One of many, as a radio group of buttons: a segmented control by default,
// or cards (`optionClass` gives each option its classes, `selected` added).
export function RadioGroup<T>({
  label,
  options,
  value,
  onChange,
  disabled,
  className = 'segmented',
  optionClass,
  attrs,
}: {
  label: string;
  options: Array<ChoiceItem<T>>;
  value: T | null | undefined;
  onChange: (value: T) => void;
  disabled?: boolean;
  className?: string;
  optionClass?: string;
  attrs?: DataAttrs;
}) {
  const all = options.map((o) => ({ ...o, disabled: disabled || o.disabled }));
  const stop = tabStop(all, value);
  return (
    <div className={className} role="radiogroup" aria-label={label} {...attrs} onKeyDown={rovingKeyDown('radio')}>
      {all.map((o) => {
        const chosen = o.value === value;
        const classes = [optionClass, o.className, chosen ? 'selected' : ''].filter(Boolean).join(' ');
        return (
          <button
            key={String(o.value)}
            type="button"
            role="radio"
            aria-checked={chosen}
            tabIndex={o.value === stop ? 0 : -1}
            className={classes || undefined}
            disabled={o.disabled}
            title={o.title}
            {...o.attrs}
            onClick={() => {
              if (!chosen) onChange(o.value);
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}
