import { afterEach, describe, expect, it } from 'vitest';
import type { Entry } from '../../foundations/items';
import { setUiLanguage } from '../../foundations/language';
import { durationSeconds, heaviestFolders } from './ScanScreen';

afterEach(() => setUiLanguage('fr'));

const d = (name: string, allocated: number | null, kind: Entry['kind'] = 'dir'): Entry => ({
  name,
  path: `/r/${name}`,
  kind,
  allocated,
  extension: '',
  risk: { level: 'personnel', reason: '', cloud: false },
  fingerprint: 'f',
});

describe('scan result', () => {
  it.each([
    ['fr', 1234, '1,2'],
    ['en', 1234, '1.2'],
    ['en', 60_000, '60'],
  ] as const)('in %s %i ms reads %s s', (lang, ms, text) => {
    setUiLanguage(lang);
    expect(durationSeconds(ms)).toBe(text);
  });

  it('keeps the ten heaviest measured folders, without files or unmeasured folders', () => {
    const many = Array.from({ length: 12 }, (_, i) => d(`d${i}`, i + 1));
    const list = [d('file', 999, 'file'), d('unmeasured', null), d('empty', 0), ...many];
    const top = heaviestFolders(list).map((e) => e.name);
    expect(top).toEqual(['d11', 'd10', 'd9', 'd8', 'd7', 'd6', 'd5', 'd4', 'd3', 'd2']);
    expect(heaviestFolders([d('file', 5, 'file'), d('none', null)])).toEqual([]);
  });
});
