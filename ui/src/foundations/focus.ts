// The keyboard focus never falls to the page's body after an action. When
// the control that has it goes away (removed, disabled, made inert), the
// focus moves to what the action shows next:
//   1. in a list, the row that took the place of the control's row (the next
//      one, else the one before), on the control at the same place in it;
//   2. else a place that marks itself as where the focus lands after an
//      action (`data-landing`: a progress, a result, a status line), the
//      first one in the nearest part of the page that is still shown;
//   3. else the dialog the control was in, or the screen's main heading.
// A list that keeps its own focus (`data-focus-own`: the explorer's grid,
// whose rows come and go as it scrolls) takes it back itself, without moving
// the view. The shell installs the keeper once (`keepFocus`); a modal layer
// that cannot give the focus back to its opener hands the opener's place
// over (`focusLostFrom`).

// What the keyboard can focus, shown or not.
export const focusableSelector =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The rows of a list: the focus moves along them when one goes.
const rowSelector = 'tr, li, [role="row"], [role="listitem"], [data-path], [data-focus-row]';

// Whether `el` can hold the focus now: in the page, enabled, not inert or
// hidden, and drawn.
export function canHoldFocus(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if (el.matches(':disabled') || el.closest('[inert], [hidden], [aria-hidden="true"]') !== null) return false;
  const drawn = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof drawn !== 'function' || drawn.call(el);
}

// The controls of a row that can take the focus, the row itself first when
// it takes the focus (a list moved by arrow keys).
function controlsOf(row: HTMLElement): HTMLElement[] {
  const own = row.hasAttribute('tabindex') ? [row] : [];
  return [...own, ...row.querySelectorAll<HTMLElement>(`${focusableSelector}, [tabindex="-1"]`)].filter(canHoldFocus);
}

const rowsOf = (parent: Element): HTMLElement[] =>
  [...parent.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.matches(rowSelector));

// Where an element sits: its ancestors, nearest first, and its place in the
// row of a list it belongs to.
export interface Place {
  el: HTMLElement;
  chain: HTMLElement[];
  row: { parent: HTMLElement; index: number; control: number } | null;
}

export function placeOf(el: HTMLElement): Place {
  const chain: HTMLElement[] = [];
  for (let at = el.parentElement; at; at = at.parentElement) chain.push(at);
  const row = el.closest<HTMLElement>(rowSelector);
  const parent = row?.parentElement ?? null;
  return {
    el,
    chain,
    row:
      row && parent
        ? { parent, index: rowsOf(parent).indexOf(row), control: Math.max(0, controlsOf(row).indexOf(el)) }
        : null,
  };
}

// Where the focus goes once the element of `place` cannot hold it, or null;
// `inPlace` when it goes there without the view moving.
export function focusTarget(place: Place): { el: HTMLElement; inPlace: boolean } | null {
  const own = place.chain.find((at) => at.isConnected && at.hasAttribute('data-focus-own'));
  if (own) return canHoldFocus(own) ? { el: own, inPlace: true } : null;
  const row = focusedRow(place);
  if (row) return { el: row, inPlace: true };
  const other = landing(place);
  return other ? { el: other, inPlace: false } : null;
}

// The control of the row that took the place of the one that went.
function focusedRow({ row }: Place): HTMLElement | null {
  if (row && row.parent.isConnected) {
    const rows = rowsOf(row.parent);
    const from = Math.min(row.index, rows.length - 1);
    const order = [...rows.slice(from), ...rows.slice(0, from).reverse()];
    for (const r of order) {
      const controls = controlsOf(r);
      if (controls.length > 0) return controls[Math.min(row.control, controls.length - 1)];
    }
  }
  return null;
}

// What the action shows next, else the dialog or the screen's heading.
function landing(place: Place): HTMLElement | null {
  for (const at of place.chain) {
    if (!at.isConnected) continue;
    const landing = [...at.querySelectorAll<HTMLElement>('[data-landing]')].find(canHoldFocus);
    if (landing) return landing;
  }
  const dialog = place.chain.find((at) => at.isConnected && at.getAttribute('role') === 'dialog');
  if (dialog) return canHoldFocus(dialog) ? dialog : null;
  const heading = document.querySelector('main h1');
  return canHoldFocus(heading) ? heading : null;
}

// The focus is nowhere (on the body), or on an element that can no longer
// hold it.
const focusLost = (place: Place): boolean => {
  const active = document.activeElement;
  if (active !== null && active !== document.body && active !== place.el) return false;
  return !canHoldFocus(place.el);
};

let last: Place | null = null;
let installed = 0;

function rescue(): void {
  if (last === null || !focusLost(last)) return;
  const target = focusTarget(last);
  if (target === null) return;
  last = placeOf(target.el);
  target.el.focus({ preventScroll: target.inPlace });
}

// A modal layer closed and its opener cannot take the focus back: the focus
// goes where the opener's place leads.
export function focusLostFrom(place: Place): void {
  if (installed === 0) return;
  last = place;
  queueMicrotask(rescue);
}

// Follows the focus and, whenever the page changes, brings it back from the
// body to where the last action leads. Answers the function that stops it.
export function keepFocus(): () => void {
  const onIn = (e: FocusEvent) => {
    if (e.target instanceof HTMLElement) last = placeOf(e.target);
  };
  // The user moved the focus away (a click beside every control, another
  // window): nothing is to be brought back.
  const onOut = (e: FocusEvent) => {
    if (e.relatedTarget !== null) return;
    const from = last;
    queueMicrotask(() => {
      if (last === from && from !== null && canHoldFocus(from.el) && document.activeElement !== from.el) last = null;
    });
  };
  const changes = new MutationObserver(rescue);
  changes.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'hidden', 'inert', 'aria-hidden'],
  });
  document.addEventListener('focusin', onIn);
  document.addEventListener('focusout', onOut);
  installed += 1;
  return () => {
    installed -= 1;
    changes.disconnect();
    document.removeEventListener('focusin', onIn);
    document.removeEventListener('focusout', onOut);
    if (installed === 0) last = null;
  };
}
