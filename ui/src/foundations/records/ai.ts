// The records of the AI advisor.
import type { SearchSpec } from './storage';

export interface AiPreset {
  id: string;
  label: string;
  format: 'anthropic' | 'openAi';
  baseUrl: string;
  needsKey: boolean;
  region: 'us' | 'eu' | 'local' | 'other';
  // Empty for every preset but the first.
  defaultModel: string;
  urlEditable: boolean;
  // The privacy page; empty when there is none.
  policy: string;
}

export interface AiStatus {
  configured: boolean;
  consent: boolean;
  provider: string;
  label: string;
  model: string;
  baseUrl: string;
  needsKey: boolean;
  // Null without a key; otherwise "••••" and at most its last four characters.
  keyHint: string | null;
  region: 'local' | 'eu' | 'us' | 'other';
  policy: string;
  showNames: boolean;
}

// Exactly what an explanation request would send for an item.
export interface AiPayload {
  system: string;
  path: string;
  kind: string;
  extension: string;
  allocatedBytes: number | null;
  logicalBytes: number | null;
  files: number | null;
  // "YYYY-MM-DD" in UTC, or null when unknown.
  created: string | null;
  modified: string | null;
  cloudOnly: boolean;
  riskLevel: string;
  riskReason: string;
  children: string[];
}

export interface AiAnswer {
  explanation: {
    what: string;
    origin: string;
    consequence: string;
    recommendation: 'conserver' | 'verifier' | 'supprimable';
    confidence: 'faible' | 'moyenne' | 'elevee';
    advice: string;
  };
  model: string;
  dateUnix: number;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  cached: boolean;
}

// The per-category totals of a global cleanup that an AI summary is given.
export interface CategorySummary {
  label: string;
  items: number;
  totalBytes: number;
  checkedBytes: number;
  personal: boolean;
  examples: string[];
}

export interface SummaryAnswer {
  summary: { overview: string; actions: Array<{ title: string; detail: string; category: string }> };
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
}

export interface Interpretation {
  spec: SearchSpec;
  costUsd: number;
}
