// The platform record from the native side, with the labels and keyboard
// tests derived from it.
import { insideAppWindow, invoke } from './bridge';
import { tr } from './language';

import type { Os, PlatformInfo } from './records/shell';

export type { Os, PlatformInfo };

const defaults: PlatformInfo = {
  os: 'macos',
  home: '',
  separator: '/',
  fileManager: 'Finder',
  apps: true,
  snapshots: true,
  managed: false,
  updates: true,
};

export const platformInfo: PlatformInfo = { ...defaults };

export function setPlatformInfo(record: Partial<PlatformInfo>): void {
  Object.assign(platformInfo, defaults);
  for (const key of Object.keys(defaults) as Array<keyof PlatformInfo>) {
    if (record[key] !== undefined && record[key] !== null) {
      (platformInfo as unknown as Record<string, unknown>)[key] = record[key];
    }
  }
}

export async function loadPlatform(): Promise<void> {
  if (!insideAppWindow()) return;
  try {
    setPlatformInfo(await invoke('platform_info'));
  } catch {
    // The default record stays.
  }
}

const byOs = <T,>(mac: T, win: T, linux: T): T =>
  platformInfo.os === 'macos' ? mac : platformInfo.os === 'windows' ? win : linux;

export const platform = {
  get os() {
    return platformInfo.os;
  },
  get apps() {
    return platformInfo.apps;
  },
  get snapshots() {
    return platformInfo.snapshots;
  },
  get managed() {
    return platformInfo.managed;
  },
  get fileManager() {
    return platformInfo.fileManager;
  },
  get name() {
    return byOs('macOS', 'Windows', 'Linux');
  },
  get reveal() {
    return byOs(
      tr('Afficher dans le Finder', 'Show in Finder'),
      tr('Afficher dans l’Explorateur', 'Show in File Explorer'),
      tr('Afficher dans le gestionnaire de fichiers', 'Show in file manager'),
    );
  },
  get rootLabel(): string | undefined {
    return byOs<string | undefined>('Macintosh HD', undefined, tr('Système de fichiers', 'File system'));
  },
  get mac() {
    return platformInfo.os === 'macos';
  },
  get trash() {
    return tr('Corbeille', platformInfo.os === 'windows' ? 'Recycle Bin' : 'Trash');
  },
  get theTrash() {
    return tr('la Corbeille', platformInfo.os === 'windows' ? 'the Recycle Bin' : 'the Trash');
  },
};

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export const shortcuts = {
  mod: (e: KeyLike) => (platform.mac ? e.metaKey : e.ctrlKey),
  isUp: (e: KeyLike) => e.key === 'ArrowUp' && (platform.mac ? e.metaKey : e.altKey),
  isTrash: (e: KeyLike) =>
    platform.mac ? e.metaKey && !e.altKey && e.key === 'Backspace' : e.key === 'Delete' && !e.shiftKey,
  isDelete: (e: KeyLike) =>
    platform.mac ? e.metaKey && e.altKey && e.key === 'Backspace' : e.key === 'Delete' && e.shiftKey,
  labels: {
    get search() {
      return platform.mac ? '⌘F' : 'Ctrl+F';
    },
    get up() {
      return platform.mac ? '⌘↑' : 'Alt+↑';
    },
    get trash() {
      return platform.mac ? '⌘⌫' : tr('Suppr', 'Del');
    },
    get delete() {
      return platform.mac ? '⌥⌘⌫' : tr('Maj+Suppr', 'Shift+Del');
    },
  },
};
