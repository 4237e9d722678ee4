// Operation ids: the current time in milliseconds, but always above the last
// id handed out, so two starts in one millisecond (or a clock stepping back)
// still get distinct, increasing ids.
let lastId = 0;

export function nextId(now: number = Date.now()): number {
  lastId = Math.max(now, lastId + 1);
  return lastId;
}
