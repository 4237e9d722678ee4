import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { RadioGroup, rovingTarget, TabPanel, Tabs } from './Choices';

afterEach(cleanup);

describe('roving keys', () => {
  it.each([
    ['ArrowRight', 'tab', 0, 3, 1],
    ['ArrowRight', 'tab', 2, 3, 0],
    ['ArrowLeft', 'tab', 0, 3, 2],
    ['ArrowDown', 'tab', 0, 3, null],
    ['ArrowDown', 'radio', 0, 3, 1],
    ['ArrowUp', 'radio', 0, 3, 2],
    ['Home', 'radio', 2, 3, 0],
    ['End', 'tab', 0, 3, 2],
    ['Enter', 'tab', 0, 3, null],
    ['ArrowRight', 'radio', -1, 3, 0],
    ['ArrowRight', 'radio', 0, 0, null],
  ] as const)('%s on a %s at %i of %i leads to %s', (key, role, at, count, want) => {
    expect(rovingTarget(key, role, at, count)).toBe(want);
  });
});

function Bar() {
  const [tab, setTab] = useState<'a' | 'b' | 'c'>('a');
  return (
    <>
      <Tabs
        base="t"
        label="Sections"
        tabs={[
          { id: 'a', label: 'A' },
          { id: 'b', label: 'B' },
          { id: 'c', label: 'C' },
        ]}
        selected={tab}
        onSelect={setTab}
      />
      <TabPanel base="t" selected={tab}>
        content {tab}
      </TabPanel>
    </>
  );
}

function Choice({ disabled = [] as number[] }) {
  const [v, setV] = useState(1);
  return (
    <RadioGroup
      label="Size"
      options={[1, 2, 3, 4].map((n) => ({ value: n, label: `n${n}`, disabled: disabled.includes(n) }))}
      value={v}
      onChange={setV}
    />
  );
}

const stops = () => [...document.querySelectorAll<HTMLElement>('[role=tab], [role=radio]')].filter((el) => el.tabIndex === 0).map((el) => el.textContent);

describe('tab list', () => {
  it('is one Tab stop whose arrows move the focus and the selection, over a panel named by its tab', () => {
    render(<Bar />);
    expect(stops()).toEqual(['A']);
    const panel = screen.getByRole('tabpanel');
    expect(screen.getByRole('tab', { name: 'A' }).getAttribute('aria-controls')).toBe(panel.id);
    screen.getByRole('tab', { name: 'A' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('B');
    expect(screen.getByRole('tab', { name: 'B' }).getAttribute('aria-selected')).toBe('true');
    expect(stops()).toEqual(['B']);
    expect(panel.textContent).toBe('content b');
    expect(screen.getByRole('tabpanel', { name: 'B' })).toBe(panel);
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(panel.textContent).toBe('content c');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(panel.textContent).toBe('content a');
  });
});

describe('radio group', () => {
  it('moves and checks with the arrows, skipping disabled options', () => {
    render(<Choice disabled={[2]} />);
    expect(stops()).toEqual(['n1']);
    screen.getByRole('radio', { name: 'n1' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('n3');
    expect(screen.getByRole('radio', { name: 'n3' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(document.activeElement?.textContent).toBe('n1');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('n4');
  });

  it('keeps one Tab stop on the first free option when the chosen one is disabled', () => {
    render(<Choice disabled={[1]} />);
    expect(stops()).toEqual(['n2']);
    expect(screen.getByRole('radio', { name: 'n1' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('a tab bar drawn anew by the screen it shows', () => {
  it('gives the focus to the newly selected tab', () => {
    function Screens() {
      const [tab, setTab] = useState<'a' | 'b'>('a');
      const bar = (
        <Tabs
          base="s"
          tabs={[
            { id: 'a', label: 'A' },
            { id: 'b', label: 'B' },
          ]}
          selected={tab}
          onSelect={setTab}
        />
      );
      // Each screen has its own header, so the bar is a new one.
      return tab === 'a' ? <section key="a">{bar}</section> : <article key="b">{bar}</article>;
    }
    render(<Screens />);
    screen.getByRole('tab', { name: 'A' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'B' }));
    expect(document.activeElement?.closest('article')).not.toBeNull();
  });
});
