import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatCost, formatCount, formatCountOf, formatDate, formatDateTime, formatGiB } from './format';
import { setUiLanguage, type Language } from './language';

afterEach(() => setUiLanguage('fr'));

// French groups thousands with a narrow no-break space and writes a decimal comma.
const N = '\u202f';

type Row = [string, () => string, string, string];
const rows: Row[] = [
  ['formatBytes null', () => formatBytes(null), '—', '—'],
  ['formatBytes 0', () => formatBytes(0), '0 octet', '0 bytes'],
  ['formatBytes 1', () => formatBytes(1), '1 octet', '1 byte'],
  ['formatBytes 2', () => formatBytes(2), '2 octets', '2 bytes'],
  ['formatBytes 1023', () => formatBytes(1023), `1${N}023 octets`, '1,023 bytes'],
  ['formatBytes 1024', () => formatBytes(1024), '1 Kio', '1 KiB'],
  ['formatBytes 1536', () => formatBytes(1536), '1,5 Kio', '1.5 KiB'],
  ['formatBytes 5.25 MiB', () => formatBytes(5.25 * 1024 ** 2), '5,3 Mio', '5.3 MiB'],
  ['formatBytes 3 GiB', () => formatBytes(3 * 1024 ** 3), '3 Gio', '3 GiB'],
  ['formatBytes 1024⁵', () => formatBytes(1024 ** 5), `1${N}024 Tio`, '1,024 TiB'],
  ['formatGiB', () => formatGiB(2.34 * 1024 ** 3), '2,3 Gio', '2.3 GiB'],
  ['formatGiB 0', () => formatGiB(0), '0 Gio', '0 GiB'],
  ['formatGiB 15 MiB', () => formatGiB(15 * 1024 ** 2), '15 Mio', '15 MiB'],
  ['formatGiB 60 MiB', () => formatGiB(60 * 1024 ** 2), '0,1 Gio', '0.1 GiB'],
  ['formatCount null', () => formatCount(null), '—', '—'],
  ['formatCount', () => formatCount(1234567), `1${N}234${N}567`, '1,234,567'],
  ['formatDate unknown', () => formatDate(0), 'Inconnue', 'Unknown'],
  ['formatDate', () => formatDate(1700000000), '14/11/2023', '11/14/2023'],
  ['formatDateTime unknown', () => formatDateTime(null), 'Inconnue', 'Unknown'],
  ['formatDate, one digit day and month', () => formatDate(1764927720), '05/12/2025', '12/05/2025'],
  ['formatDateTime', () => formatDateTime(1700000000), '14/11/2023 22:13', '11/14/2023, 10:13 PM'],
  ['formatDateTime, the date as formatDate writes it', () => formatDateTime(1764927720), '05/12/2025 09:42', '12/05/2025, 9:42 AM'],
  ['formatCountOf 0', () => formatCountOf(0, 'fichier', 'fichiers', 'file', 'files'), '0 fichier', '0 files'],
  ['formatCountOf 1', () => formatCountOf(1, 'fichier', 'fichiers', 'file', 'files'), '1 fichier', '1 file'],
  ['formatCountOf 2', () => formatCountOf(2, 'élément coché', 'éléments cochés', 'item', 'items'), '2 éléments cochés', '2 items'],
  ['formatCountOf grouped', () => formatCountOf(20000, 'fich.', 'fich.', 'file', 'files'), `20${N}000 fich.`, '20,000 files'],
  ['formatCost tiny', () => formatCost(0.004), '< 0,01 $', '< $0.01'],
  ['formatCost', () => formatCost(0.12345), '≈ 0,123 $', '≈ $0.123'],
  ['formatCost whole', () => formatCost(2), '≈ 2 $', '≈ $2'],
];

describe('formatters', () => {
  it('run in UTC for these cases', () => {
    expect(new Date(0).getTimezoneOffset()).toBe(0);
  });
  for (const language of ['fr', 'en'] as Language[]) {
    it.each(rows)(`%s in ${language}`, (_name, run, fr, en) => {
      setUiLanguage(language);
      // ICU versions differ on the space before the day period.
      expect(run().replace(/\u202f(?=[AP]M)/, ' ')).toBe(language === 'fr' ? fr : en);
    });
  }
});
