// The keyboard focus never falls to the page's body after an action. When
// the control that has it goes away (removed, disabled, made inert), the
// focus moves to what the action shows next:
//   1. in a list, the row that took the place of the control's row (the next
//      one, else the one before), on the control at the same place in it;
//   2. else a place that marks itself as where the focus lands after an
//      action (`data-landing`: a progress, a result, a status line), in the
//      nearest part of the page that is still shown: one the change has just
//      drawn before one already there, and, among those, the first after the
//      control's place before the nearest one above it;
//   3. else the dialog the control was in, or the screen's main heading.
// A list that keeps its own focus (`data-focus-own`: the explorer's grid,
// whose rows come and go as it scrolls) takes it back itself, without moving
// the view. After an action of the pointer the view never moves: the focus
// goes there for the keys that may follow. The shell installs the keeper
// once (`keepFocus`); a modal layer that cannot give the focus back to its
// opener hands the opener's place over (`focusLostFrom`).
//
// A change that reloads the page (its language, its profile) brings the
// focus back to the control that made it (`keepForReload`, `returnFocus`).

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
  // For each ancestor, the element before the one on the way down to `el`
  // (null for a first child): where `el` stood once it has gone.
  before: Array<Element | null>;
  row: { parent: HTMLElement; index: number; control: number } | null;
}

export function placeOf(el: HTMLElement): Place {
  const chain: HTMLElement[] = [];
  const before: Array<Element | null> = [];
  for (let child: HTMLElement = el, at = el.parentElement; at; child = at, at = at.parentElement) {
    chain.push(at);
    before.push(child.previousElementSibling);
  }
  const row = el.closest<HTMLElement>(rowSelector);
  const parent = row?.parentElement ?? null;
  return {
    el,
    chain,
    before,
    row:
      row && parent
        ? { parent, index: rowsOf(parent).indexOf(row), control: Math.max(0, controlsOf(row).indexOf(el)) }
        : null,
  };
}

// Where the focus goes once the element of `place` cannot hold it, or null;
// `inPlace` when it goes there without the view moving.
// `drawn`: what the change that lost the focus has just added to the page.
export function focusTarget(place: Place, drawn: ReadonlySet<Node> = new Set()): { el: HTMLElement; inPlace: boolean } | null {
  const own = place.chain.find((at) => at.isConnected && at.hasAttribute('data-focus-own'));
  if (own) return canHoldFocus(own) ? { el: own, inPlace: true } : null;
  const row = focusedRow(place);
  if (row) return { el: row, inPlace: true };
  const other = landing(place, drawn);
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

const isNew = (el: Node, drawn: ReadonlySet<Node>): boolean => {
  for (let at: Node | null = el; at; at = at.parentNode) if (drawn.has(at)) return true;
  return false;
};

// Whether `el` comes after the place `place` had in its ancestor `level`.
function after(el: Element, place: Place, level: number): boolean {
  const mark = level === 0 ? place.el : place.chain[level - 1];
  if (mark.isConnected) return (mark.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !mark.contains(el);
  const prior = place.before[level];
  if (!prior || !prior.isConnected || prior.parentElement !== place.chain[level]) return true;
  return (prior.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !prior.contains(el);
}

// What the action shows next, else the dialog or the screen's heading.
function landing(place: Place, drawn: ReadonlySet<Node>): HTMLElement | null {
  for (let level = 0; level < place.chain.length; level += 1) {
    const at = place.chain[level];
    if (!at.isConnected) continue;
    const all = [...at.querySelectorAll<HTMLElement>('[data-landing]')].filter(canHoldFocus);
    if (all.length === 0) continue;
    const rank = (el: HTMLElement) => (isNew(el, drawn) ? 0 : 2) + (after(el, place, level) ? 0 : 1);
    const best = Math.min(...all.map(rank));
    const ranked = all.filter((el) => rank(el) === best);
    // After the place, the first; before it, the nearest.
    return best % 2 === 0 ? ranked[0] : ranked[ranked.length - 1];
  }
  const dialog = place.chain.find((at) => at.isConnected && at.getAttribute('role') === 'dialog');
  if (dialog) return canHoldFocus(dialog) ? dialog : null;
  const heading = screenHeading();
  return canHoldFocus(heading) ? heading : null;
}

// The screen's main heading: where the skip link leads, where a screen
// chosen from the keys puts the focus, and the last place the keeper gives
// it.
export const screenHeading = (): HTMLElement | null => document.querySelector<HTMLElement>('main h1');

// The focus is nowhere (on the body), or on an element that can no longer
// hold it.
const focusLost = (place: Place): boolean => {
  const active = document.activeElement;
  if (active !== null && active !== document.body && active !== place.el) return false;
  return !canHoldFocus(place.el);
};

let last: Place | null = null;
let installed = 0;
// The last action came from the keys (else from the pointer).
let byKeys = false;

function rescue(drawn: ReadonlySet<Node> = new Set()): void {
  if (last === null || !focusLost(last)) return;
  const target = focusTarget(last, drawn);
  if (target === null) return;
  last = placeOf(target.el);
  target.el.focus({ preventScroll: target.inPlace || !byKeys });
}

// A modal layer closed and its opener cannot take the focus back: the focus
// goes where the opener's place leads.
export function focusLostFrom(place: Place): void {
  if (installed === 0) return;
  last = place;
  queueMicrotask(() => rescue());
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
  const changes = new MutationObserver((records) => {
    if (last === null || !focusLost(last)) return;
    rescue(new Set(records.flatMap((r) => [...r.addedNodes])));
  });
  const onKey = () => {
    byKeys = true;
  };
  const onPointer = () => {
    byKeys = false;
  };
  changes.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'hidden', 'inert', 'aria-hidden'],
  });
  document.addEventListener('focusin', onIn);
  document.addEventListener('focusout', onOut);
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointer, true);
  installed += 1;
  return () => {
    installed -= 1;
    changes.disconnect();
    document.removeEventListener('focusin', onIn);
    document.removeEventListener('focusout', onOut);
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('pointerdown', onPointer, true);
    if (installed === 0) last = null;
  };
}

// Where a reload brings the focus back: the screen to show, and the name of
// the control (its `data-return-point`; for a group, such as a radio group,
// its Tab stop takes the focus). The part of the page marked
// `data-return-view` around it (the control with its label and its
// explanation) is what is brought into view with it.
export interface ReturnPoint {
  screen: string;
  control: string;
}

// The page's entry in the session history holds the place: a reload keeps
// it, and it goes with the page's window, nowhere else.
const RETURN_KEY = 'returnPoint';

// What else the page holds that a reload keeps (the selection), under its
// key in the same entry: each keeper gives its value when the place is kept.
const keepers = new Map<string, () => unknown>();

// Registers what `value` gives to be kept under `key` by the next reload;
// the answer unregisters it.
export function keepAcrossReload(key: string, value: () => unknown): () => void {
  keepers.set(key, value);
  return () => {
    if (keepers.get(key) === value) keepers.delete(key);
  };
}

function writeState(changes: Record<string, unknown>): void {
  try {
    const state: unknown = history.state;
    const own = state !== null && typeof state === 'object' ? state : {};
    history.replaceState({ ...own, ...changes }, '');
  } catch {
    // Nothing kept: the page starts as a new page starts.
  }
}

// What the reload that made this page kept under `key`, or undefined.
export function keptAcrossReload(key: string): unknown {
  try {
    const state: unknown = history.state;
    return state !== null && typeof state === 'object' ? (state as Record<string, unknown>)[key] : undefined;
  } catch {
    return undefined;
  }
}

// Forgets what was kept under `key`, once the new page took it back.
export function forgetKept(key: string): void {
  writeState({ [key]: undefined });
}

// Keeps `point` for the reload that follows, and what every keeper holds
// now (null forgets them all: the change failed and nothing reloads). A
// history that cannot be written keeps none.
export function keepForReload(point: ReturnPoint | null): void {
  const changes: Record<string, unknown> = { [RETURN_KEY]: point };
  for (const [key, value] of keepers) changes[key] = point === null ? undefined : value();
  writeState(changes);
}

// The place the reload that made this page came from, or null.
export function returnPoint(): ReturnPoint | null {
  let state: unknown;
  try {
    state = history.state;
  } catch {
    return null;
  }
  const point = state !== null && typeof state === 'object' ? (state as Record<string, unknown>)[RETURN_KEY] : null;
  if (point === null || typeof point !== 'object') return null;
  const { screen, control } = point as Record<string, unknown>;
  return typeof screen === 'string' && typeof control === 'string' ? { screen, control } : null;
}

// Gives the focus to the control the reload came from, once the new page
// shows it, and forgets the place. Answers whether the control took it.
export function returnFocus(): boolean {
  const point = returnPoint();
  if (point === null) return false;
  keepForReload(null);
  const mark = [...document.querySelectorAll<HTMLElement>('[data-return-point]')].find(
    (el) => el.getAttribute('data-return-point') === point.control,
  );
  if (!mark) return false;
  const el = mark.matches(focusableSelector) ? mark : mark.querySelector<HTMLElement>('[tabindex="0"]') ?? mark.querySelector<HTMLElement>(focusableSelector);
  if (!canHoldFocus(el)) return false;
  el.focus({ preventScroll: true });
  if (document.activeElement !== el) return false;
  keepInView(el, mark.closest<HTMLElement>('[data-return-view]') ?? el);
  return true;
}

// What the user does that ends the page's own scrolling to the control.
const userInputs = ['keydown', 'pointerdown', 'wheel', 'touchstart'] as const;

// The new page goes on drawing what it loads once the focus is back (the
// sections above the control grow and push it down): the control, with what
// explains it (`view`), is brought into view at once, and again after each
// change of the page, until the user acts or the focus leaves it.
function keepInView(el: HTMLElement, view: HTMLElement): void {
  const show = () => view.scrollIntoView?.({ block: 'nearest' });
  const changes = new MutationObserver(() => {
    if (document.activeElement === el) show();
    else stop();
  });
  const stop = () => {
    changes.disconnect();
    for (const input of userInputs) document.removeEventListener(input, stop, true);
  };
  show();
  changes.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  for (const input of userInputs) document.addEventListener(input, stop, true);
}
