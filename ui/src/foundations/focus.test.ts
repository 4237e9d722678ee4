import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusLostFrom, keepFocus, keepForReload, placeOf, returnFocus, returnPoint } from './focus';

// A screen with its heading, a list of two rows with two buttons each, a
// button that starts something, and room for what it shows next.
const screen = `
  <main>
    <h1 tabindex="-1" id="heading">Screen</h1>
    <section id="screen">
      <div id="list">
        <div data-path="/a"><button id="a1">Open</button><button id="a2">Restore</button></div>
        <div data-path="/b"><button id="b1">Open</button><button id="b2">Restore</button></div>
      </div>
      <div id="panel"><button id="start">Start</button></div>
      <div id="shown"></div>
    </section>
  </main>`;

const $ = (id: string) => document.getElementById(id)!;
const add = (html: string) => $('shown').insertAdjacentHTML('beforeend', html);
const settled = () => new Promise((ok) => setTimeout(ok, 0));
const focused = () => (document.activeElement === document.body ? 'body' : document.activeElement?.id);

let stop: () => void;
beforeEach(() => {
  document.body.innerHTML = screen;
  stop = keepFocus();
});
afterEach(() => stop());

describe('the focus after an action', () => {
  it.each([
    ['a row that goes gives the focus to the next row, on the same control', 'a2', () => $('list').firstElementChild!.remove(), 'b2'],
    ['the last row that goes gives it to the row before', 'b1', () => $('list').lastElementChild!.remove(), 'a1'],
    [
      'a control disabled by the start of a run gives it to the run’s progress',
      'start',
      () => {
        ($('start') as HTMLButtonElement).disabled = true;
        add('<div data-landing tabindex="-1" id="progress">Copying…</div>');
      },
      'progress',
    ],
    [
      'a progress that ends gives it to the result it leaves',
      'start',
      async () => {
        add('<div data-landing tabindex="-1" id="progress">Copying…</div>');
        $('progress').focus();
        await settled();
        $('progress').remove();
        add('<h2 data-landing tabindex="-1" id="result">Report</h2>');
      },
      'result',
    ],
    ['a control that goes with nothing shown after it gives it to the heading', 'start', () => $('start').remove(), 'heading'],
    [
      'a control of a dialog that goes gives it to the dialog',
      'start',
      async () => {
        document.body.insertAdjacentHTML('beforeend', '<div role="dialog" tabindex="-1" id="dialog"><button id="ok">OK</button></div>');
        $('ok').focus();
        await settled();
        $('ok').remove();
      },
      'dialog',
    ],
    [
      'what the change has just drawn comes before what was there',
      'start',
      async () => {
        add('<h2 data-landing tabindex="-1" id="old">Last result</h2>');
        await settled();
        ($('start') as HTMLButtonElement).disabled = true;
        $('list').insertAdjacentHTML('beforebegin', '<div data-landing tabindex="-1" id="progress">Scanning…</div>');
      },
      'progress',
    ],
    [
      'among what is drawn, what follows the control’s place before what lies above it',
      'start',
      async () => {
        $('panel').insertAdjacentHTML('beforebegin', '<div id="measure"></div>');
        await settled();
        $('start').remove();
        $('measure').innerHTML = '<div data-landing tabindex="-1" id="measuring">Measuring…</div>';
        $('panel').innerHTML = '<div data-landing tabindex="-1" id="done">Done.</div>';
      },
      'done',
    ],
    [
      'a list that keeps its own focus takes it back itself when its row goes',
      'start',
      async () => {
        add('<div data-focus-own tabindex="-1" id="grid"><div role="row" tabindex="0" id="r1">1</div><div role="row" tabindex="-1" id="r2">2</div></div>');
        $('r1').focus();
        await settled();
        $('r1').remove();
      },
      'grid',
    ],
    [
      'a control made inert gives it away too',
      'a1',
      () => $('list').firstElementChild!.setAttribute('inert', ''),
      'b1',
    ],
  ])('%s', async (_what, from, act, want) => {
    $(from).focus();
    await act();
    await settled();
    expect(focused()).toBe(want);
  });

  it.each([
    ['keys', false, () => new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })],
    ['pointer', true, () => new PointerEvent('pointerdown', { bubbles: true })],
  ])('after an action of the %s, the view is kept still: %s', async (_by, still, event) => {
    const focus = vi.spyOn(HTMLElement.prototype, 'focus');
    $('start').focus();
    $('start').dispatchEvent(event());
    $('start').remove();
    await settled();
    expect(focus.mock.calls.at(-1)).toEqual([{ preventScroll: still }]);
    focus.mockRestore();
  });

  it('leaves the focus alone where the user put it down', async () => {
    $('start').focus();
    $('start').blur();
    await settled();
    $('start').remove();
    add('<div data-landing tabindex="-1" id="progress">Copying…</div>');
    await settled();
    expect(focused()).toBe('body');
  });

  it('moves nothing while the focused control stays usable', async () => {
    $('a1').focus();
    add('<div data-landing tabindex="-1" id="progress">Copying…</div>');
    await settled();
    expect(focused()).toBe('a1');
  });

  it('takes a closed dialog’s opener place: the row that replaced the opener’s', async () => {
    const place = placeOf($('a2'));
    document.body.insertAdjacentHTML('beforeend', '<div role="dialog" tabindex="-1" id="dialog"><button id="ok">OK</button></div>');
    $('ok').focus();
    await settled();
    $('list').firstElementChild!.remove();
    $('dialog').remove();
    focusLostFrom(place);
    await settled();
    expect(focused()).toBe('b2');
  });
});

describe('the focus over a reload', () => {
  afterEach(() => history.replaceState(null, ''));

  it.each([
    ['nothing kept', null, null],
    ['a place', { returnPoint: { screen: 'settings', control: 'language' } }, { screen: 'settings', control: 'language' }],
    ['a place forgotten', { returnPoint: null }, null],
    ['a place of another shape', { returnPoint: { screen: 'settings', control: 3 } }, null],
    ['a state of another kind', 'settings', null],
  ])('reads %s', (_name, state, point) => {
    history.replaceState(state, '');
    expect(returnPoint()).toEqual(point);
  });

  it('keeps what else the history entry holds', () => {
    history.replaceState({ scroll: 12 }, '');
    keepForReload({ screen: 'settings', control: 'profile' });
    expect(history.state).toEqual({ scroll: 12, returnPoint: { screen: 'settings', control: 'profile' } });
    keepForReload(null);
    expect(returnPoint()).toBeNull();
  });

  const groups = `
    <div role="radiogroup" data-return-point="language">
      <button role="radio" tabindex="-1" id="auto">Auto</button><button role="radio" tabindex="0" id="en">English</button>
    </div>
    <button data-return-point="save" id="save">Save</button>`;
  it.each([
    ['a group gives it to its Tab stop', 'language', 'en'],
    ['a control takes it itself', 'save', 'save'],
    ['a control no longer drawn leaves it where it was', 'gone', 'heading'],
  ])('%s, once', (_name, control, want) => {
    $('shown').insertAdjacentHTML('beforeend', groups);
    $('heading').focus();
    keepForReload({ screen: 'settings', control });
    expect(returnFocus()).toBe(want !== 'heading');
    expect(focused()).toBe(want);
    expect(returnPoint()).toBeNull();
    $('heading').focus();
    expect(returnFocus()).toBe(false);
    expect(focused()).toBe('heading');
  });

  // The control lies far down the settings, below sections that grow as
  // they load: it is brought into view when it takes the focus and after
  // each change of the page, until the user acts or the focus moves on.
  it.each([
    ['a key', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab' })), 'save'],
    ['the pointer', () => document.dispatchEvent(new PointerEvent('pointerdown')), 'save'],
    ['the wheel', () => document.dispatchEvent(new WheelEvent('wheel')), 'save'],
    ['the focus moving on', () => $('heading').focus(), 'heading'],
  ])('the control taking the focus is kept in view until %s', async (_name, act, after) => {
    // The tests' document draws nothing and has no scrollIntoView.
    const shown: Array<[Element, unknown]> = [];
    Element.prototype.scrollIntoView = function (this: Element, how?: unknown) {
      shown.push([this, how]);
    };
    const nearest = (times: number) => Array.from({ length: times }, () => [$('save'), { block: 'nearest' }]);
    try {
      $('shown').insertAdjacentHTML('beforeend', groups);
      keepForReload({ screen: 'settings', control: 'save' });
      expect(returnFocus()).toBe(true);
      expect(shown).toEqual(nearest(1));
      // A section above it loads.
      $('panel').insertAdjacentHTML('beforeend', '<p>Loaded</p>');
      await settled();
      expect(shown).toEqual(nearest(2));
      act();
      $('panel').insertAdjacentHTML('beforeend', '<p>Loaded later</p>');
      await settled();
      expect(shown).toEqual(nearest(2));
      expect(focused()).toBe(after);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  // The language's choice lies at the foot of the settings: its row, with
  // its explanation, comes into view, not the choice alone at the window's
  // edge.
  it.each([
    ['a control within a marked part shows that part', 'language', 'row'],
    ['a control marked alone shows itself', 'save', 'save'],
  ])('%s', (_name, control, view) => {
    const shown: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    try {
      $('shown').insertAdjacentHTML(
        'beforeend',
        `<div id="row" data-return-view><p>Explained</p><div role="radiogroup" data-return-point="language"><button role="radio" tabindex="0" id="en">English</button></div></div>
        <button data-return-point="save" id="save">Save</button>`,
      );
      keepForReload({ screen: 'settings', control });
      expect(returnFocus()).toBe(true);
      expect(shown.map((el) => el.id)).toEqual([view]);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });
});
