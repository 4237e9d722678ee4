// The listing row of the native side and its risk; screens keep the row as
// their item.

export type RiskLevel = 'protege' | 'personnel' | 'prudence' | 'cache';

export interface Risk {
  level: RiskLevel;
  reason: string;
  cloud: boolean;
}

// The listing row of the native side; screens keep it as their item.
export interface Entry {
  name: string;
  path: string;
  kind: 'dir' | 'file' | 'symlink' | 'other';
  allocated: number | null;
  logical?: number | null;
  files?: number | null;
  dirs?: number | null;
  denied?: number;
  cloudOnly?: boolean;
  hidden?: boolean;
  extension: string;
  modifiedUnix?: number | null;
  createdUnix?: number | null;
  risk: Risk;
  fingerprint: string;
  symlinkTarget?: string | null;
  // The item's path is not valid UTF-8: `path` has its invalid bytes
  // replaced and names no item, so the row cannot be acted on.
  unrepresentable?: boolean;
}
