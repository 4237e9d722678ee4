// Small pieces shared by the long-operation hooks.

// A payload of one of the page's operations: the id it was started with
// under `scanId` or `opId`, and its kind.
export interface OpPayload {
  kind: string;
  scanId?: number;
  opId?: number;
  message?: string;
  [key: string]: unknown;
}

// Whether a payload belongs to the run followed now. No run followed (id 0)
// takes nothing.
export const isCurrent = (current: number, payload: OpPayload | null | undefined, key: 'scanId' | 'opId'): boolean =>
  current !== 0 && payload !== null && payload !== undefined && payload[key] === current;

// A rejection as the text the user reads.
export const messageOf = (reason: unknown): string =>
  reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : String(reason);
