// File kinds, display tones and risk labels of listed items.
import { tr } from './language';

import type { Entry, Risk, RiskLevel } from './records/listing';

export type { Entry, Risk, RiskLevel };

export type FileKind = 'video' | 'image' | 'audio' | 'archive' | 'doc' | 'app';

const kindLists: Record<FileKind, string> = {
  video: 'mp4 mov mkv avi m4v webm wmv flv mpg mpeg 3gp mts',
  image: 'jpg jpeg png heic heif gif tif tiff raw cr2 cr3 nef arw dng psd webp svg bmp',
  audio: 'mp3 m4a wav flac aac ogg aiff aif opus wma',
  archive: 'zip dmg iso rar 7z tar gz tgz xz bz2 pkg msi deb rpm appimage img vhd vhdx vmdk',
  doc: 'pdf doc docx xls xlsx ppt pptx pages numbers key txt md rtf odt ods odp csv epub',
  app: 'exe app',
};

export const fileKinds: Record<string, FileKind> = Object.fromEntries(
  (Object.keys(kindLists) as FileKind[]).flatMap((kind) =>
    kindLists[kind].split(' ').map((ext) => [ext, kind]),
  ),
);

export type Tone =
  | 'dir'
  | 'protege'
  | 'cache'
  | 'video'
  | 'image'
  | 'audio'
  | 'archive'
  | 'app'
  | 'doc'
  | 'file';

export const toneLabels: Record<Tone, () => string> = {
  dir: () => tr('Dossiers', 'Folders'),
  protege: () => tr('Système et protégé', 'System and protected'),
  cache: () => tr('Caches récupérables', 'Recoverable caches'),
  video: () => tr('Vidéos', 'Videos'),
  image: () => tr('Images', 'Images'),
  audio: () => tr('Audio', 'Audio'),
  archive: () => tr('Archives et images disque', 'Archives and disk images'),
  app: () => tr('Applications', 'Applications'),
  doc: () => tr('Documents', 'Documents'),
  file: () => tr('Autres fichiers', 'Other files'),
};

export const riskLabels: Record<RiskLevel, () => string> = {
  protege: () => tr('Protégé', 'Protected'),
  personnel: () => tr('Personnel', 'Personal'),
  prudence: () => tr('Prudence', 'Caution'),
  cache: () => tr('Cache', 'Cache'),
};

export const riskStyle: Record<RiskLevel, string> = {
  protege: 'protege',
  personnel: 'personnel',
  prudence: 'attention',
  cache: 'cache',
};

// The reason a row cannot be ticked nor cleaned up, or null when it can: a
// name the native side cannot give as text (the page's path names no item),
// or a protected item.
export function untickable(entry: { risk?: Pick<Risk, 'level'> | null; unrepresentable?: boolean }): string | null {
  if (entry.unrepresentable)
    return tr(
      'Son nom ne peut pas être représenté : renommez-le depuis le gestionnaire de fichiers pour pouvoir le nettoyer.',
      'Its name cannot be represented: rename it from the file manager to be able to clean it up.',
    );
  if (entry.risk?.level === 'protege') return tr('Élément protégé', 'Protected item');
  return null;
}

// The box that ticks a whole list. It counts the rows that can be ticked
// alone, so that it can always do what it shows: checked when every one of
// them is ticked (a click then unticks them), mixed when some are, disabled
// when there is none.
export function wholeListTick<T extends { path: string } & Parameters<typeof untickable>[0]>(
  rows: T[],
  has: (path: string) => boolean,
): { rows: T[]; all: boolean; mixed: boolean; disabled: boolean } {
  const pickable = rows.filter((r) => untickable(r) === null);
  const on = pickable.filter((r) => has(r.path)).length;
  return {
    rows: pickable,
    all: pickable.length > 0 && on === pickable.length,
    mixed: on > 0 && on < pickable.length,
    disabled: pickable.length === 0,
  };
}

type ToneInput = Pick<Entry, 'kind' | 'extension' | 'name'> & { risk?: Pick<Risk, 'level'> | null };

export function toneOf(entry: ToneInput): Tone {
  const level = entry.risk?.level;
  if (level === 'protege') return 'protege';
  if (level === 'cache') return 'cache';
  let ext = entry.extension;
  if (!ext) {
    const dot = entry.name.lastIndexOf('.');
    ext = dot < 0 ? entry.name : entry.name.slice(dot + 1);
  }
  ext = ext.toLowerCase();
  if (entry.kind === 'dir') return ext === 'app' ? 'app' : 'dir';
  return fileKinds[ext] ?? 'file';
}

// The kinds of file the program opens with a viewer for a preview (images,
// sound, video, text, PDF and office documents); the native side checks the
// file's content again and refuses anything that runs.
const previewLists =
  'mp4 mov mkv avi m4v webm wmv flv mpg mpeg 3gp mts jpg jpeg png heic heif gif tif tiff cr2 cr3 nef arw dng webp bmp ' +
  'mp3 m4a wav flac aac ogg aiff aif opus wma pdf txt md csv log json rtf docx xlsx pptx odt ods odp odg';
const previewExtensions = new Set(previewLists.split(' '));

export const previewable = (entry: Pick<Entry, 'kind' | 'extension'>): boolean =>
  entry.kind === 'file' && previewExtensions.has(entry.extension.toLowerCase());
