import { useRef, type MouseEvent } from 'react';

// A double click that opens: two presses of the main button. The engine
// counts presses of any button at one place, so a right click that follows
// a left one (or comes before it) makes a double click of its own; this
// one is not an opening.
export function useMainDoubleClick(): { down: (e: MouseEvent) => void; isMain: (e: MouseEvent) => boolean } {
  const last = useRef<number | null>(null);
  const pair = useRef(true);
  return {
    down: (e) => {
      pair.current = e.button === 0 && (e.detail < 2 || last.current === 0);
      last.current = e.button;
    },
    isMain: (e) => e.button === 0 && pair.current,
  };
}
