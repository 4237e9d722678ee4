// The page's event names against the events the native side sends, read from
// its sources as text: every `.emit("name", ...)` of the program.
import { describe, expect, it } from 'vitest';
import { events } from './events';

const nativeSources = import.meta.glob('../../../src/**/*.cpp', {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const emitted = (text: string): string[] => [...text.matchAll(/\.emit\(\s*"([^"]+)"/g)].map((m) => m[1]);

// Listened to by the page, sent by no native code on this system: the native
// side refuses every start of a cloud-file release.
const pageOnly = ['cloud-free'];

describe('event names', () => {
  it('reads the native sources', () => {
    expect(Object.keys(nativeSources)).toEqual(expect.arrayContaining(['../../../src/app/storage_commands.cpp']));
  });

  it('are the names the native side sends', () => {
    const native = [...new Set(Object.values(nativeSources).flatMap(emitted))].sort();
    const page = Object.values(events).filter((name) => !pageOnly.includes(name)).sort();
    expect(page).toEqual(native);
    expect(native).not.toEqual(expect.arrayContaining(pageOnly));
  });

  it.each([
    ['a name', 'app.emit("tree-scan", payload);', ['tree-scan']],
    ['a name after a line break', 'app.emit(\n    "watch", payload);', ['watch']],
    ['an emit of a step, not an event', 'emit("disk", {});', []],
  ])('tells %s', (_name, text, names) => {
    expect(emitted(text)).toEqual(names);
  });
});
