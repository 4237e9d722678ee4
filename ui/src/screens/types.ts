// The global cleanup's configuration, as the screens name it.
export type { CustomRule, GlobalConfig } from '../foundations/records';
