// What the screens share: a cleanup asked from a view before its dry run.
import type { Entry } from '../foundations/items';
import type { CleanupAction } from '../foundations/records';

export type { CustomRule, GlobalConfig } from '../foundations/records';

export type CleanupRequest = { items: Entry[]; action: CleanupAction };
