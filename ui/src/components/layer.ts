// Modal layers: a dialog or the selection drawer holds the keyboard while it
// is shown. The rest of the page is made inert (no focus, no click, hidden
// from assistive technology), Tab and Shift+Tab wrap inside the layer, and
// the focus goes back to where it was when the layer closes. Layers stack:
// a dialog opened from the drawer holds the keyboard until it closes, then
// the drawer holds it again.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { canHoldFocus, focusableSelector, focusLostFrom, placeOf, type Place } from '../foundations/focus';

interface Layer {
  el: HTMLElement;
  // The elements this layer made inert, given back when it closes.
  made: HTMLElement[];
}

const layers: Layer[] = [];

// Whether a modal layer is shown: keys then belong to it, not to a screen's
// own shortcuts.
export const modalOpen = (): boolean => layers.length > 0;

// Whether `el` belongs to the top layer (always true without one).
export const inTopLayer = (el: Element | null): boolean => {
  const top = layers[layers.length - 1];
  return top === undefined || (el !== null && top.el.contains(el));
};

// Every sibling of the layer and of each of its ancestors up to the body.
function outside(el: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let at: HTMLElement | null = el; at && at !== document.body; at = at.parentElement) {
    const parent: HTMLElement | null = at.parentElement;
    if (!parent) break;
    for (const sibling of [...parent.children])
      if (sibling !== at && sibling instanceof HTMLElement && !['SCRIPT', 'STYLE', 'LINK'].includes(sibling.tagName)) out.push(sibling);
  }
  return out;
}

function push(el: HTMLElement): Layer {
  const made = outside(el).filter((s) => !s.hasAttribute('inert'));
  for (const s of made) s.setAttribute('inert', '');
  const layer = { el, made };
  layers.push(layer);
  return layer;
}

function pop(layer: Layer) {
  const at = layers.indexOf(layer);
  if (at >= 0) layers.splice(at, 1);
  for (const s of layer.made) s.removeAttribute('inert');
}

// The controls of a layer that Tab reaches, in document order. A group of
// radio buttons is one stop: its checked button, else its first.
export function tabStops(root: HTMLElement): HTMLElement[] {
  const all = [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert], [hidden], [aria-hidden="true"]'),
  );
  return all.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || el.name === '') return true;
    const group = all.filter((o) => o instanceof HTMLInputElement && o.type === 'radio' && o.name === el.name) as HTMLInputElement[];
    const checked = group.find((o) => o.checked);
    return el === (checked ?? group[0]);
  });
}

// The stop a layer gives the focus to when it opens: its first control (a
// scrolled list that is a stop of its own comes after the controls), else
// its first stop.
const firstStop = (stops: HTMLElement[]): HTMLElement | undefined =>
  stops.find((el) => el.matches('button, input, select, textarea, a[href]')) ?? stops[0];

export interface LayerOptions {
  // The element that takes the focus when the layer opens; by default the
  // layer's first control, else the layer itself.
  initialFocus?: () => HTMLElement | null;
  // Where the focus goes when the layer closes and the element that had it
  // before is gone.
  returnFocus?: () => HTMLElement | null;
}

// Makes the element of `ref` a modal layer while the calling component is
// shown.
export function useModalLayer(ref: RefObject<HTMLElement>, options: LayerOptions = {}): void {
  const latest = useRef(options);
  latest.current = options;
  // The element that had the focus before the layer opened (a menu that
  // opened the layer has given the focus back by then).
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  // Where the opener stood, for when it is gone at closing.
  const openerPlace = useRef<Place | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    if (opener.current === undefined) {
      opener.current =
        document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
      openerPlace.current = opener.current ? placeOf(opener.current) : null;
    }
    const layer = push(el);
    const first = latest.current.initialFocus?.() ?? firstStop(tabStops(el)) ?? el;
    first.focus({ preventScroll: false });
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || layers[layers.length - 1] !== layer) return;
      const stops = tabStops(el);
      if (stops.length === 0) {
        e.preventDefault();
        el.focus();
        return;
      }
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
      e.preventDefault();
      stops[next].focus();
    };
    el.addEventListener('keydown', onKey);
    return () => {
      el.removeEventListener('keydown', onKey);
      pop(layer);
      const from = opener.current;
      const back = from && canHoldFocus(from) ? from : (latest.current.returnFocus?.() ?? null);
      if (back) back.focus({ preventScroll: true });
      else if (openerPlace.current) focusLostFrom(openerPlace.current);
    };
  }, [ref]);
}

// Runs `fn` when Escape is pressed anywhere while this layer is the top one.
export function useEscape(ref: RefObject<HTMLElement>, fn: () => void): void {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const top = layers[layers.length - 1];
      if (top !== undefined && top.el !== ref.current) return;
      latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [ref]);
}
