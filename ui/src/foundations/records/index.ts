// The records the native side answers and sends, as the page reads them, one
// file per subsystem. The command map (commands.ts) and the event map
// (events.ts) are written in these types; they import nothing that runs, so
// every module of foundations/ can use them.
export type * from './ai';
export type * from './archive';
export type * from './global';
export type * from './listing';
export type * from './safety';
export type * from './shell';
export type * from './storage';
export type * from './system';
