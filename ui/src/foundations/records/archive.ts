// The records of compression and the archive.

export interface Destination {
  kind: 'googleDrive' | 'pCloud' | 'cloud' | 'volume';
  name: string;
  path: string;
  availableBytes: number | null;
  note: string | null;
}

export interface CopyProgress {
  doneBytes: number;
  totalBytes: number;
  current: string;
}

export interface ArchivedItem {
  path: string;
  outcome: 'verified' | 'skipped' | 'failed';
  archivedTo: string | null;
  message: string | null;
  bytes: number;
  files: number;
  fingerprint: string;
}

export interface ArchiveReport {
  destination: string;
  verified: number;
  bytes: number;
  cancelled: boolean;
  items: ArchivedItem[];
}

export interface CompressionProgress {
  phase: string;
  doneBytes: number;
  totalBytes: number;
  current: string;
}

// Of an estimate the page reads the totals and the saving.
export interface CompressionEstimate {
  total: { files: number; allocated: number; compressed: number; [key: string]: unknown };
  saved: number;
  [key: string]: unknown;
}

export interface CompressedItem {
  path: string;
  outcome: 'verified' | 'partial' | 'failed' | 'skipped';
  message: string | null;
  files: number;
  allocated: number;
  fingerprint: string;
}

// What a ZIP compression reports.
export interface CompressionReport {
  archive: string | null;
  archiveBytes: number;
  items: CompressedItem[];
  files: number;
  verifiedAllocated: number;
  saved: number;
  cancelled: boolean;
}
