import { useEffect, useRef } from 'react';

// Requests that the tray makes of a panel of the dashboard: scroll to the
// watch panel, or open the empty-trash confirmation. A request is kept until
// a panel that handles it is shown and takes it, however long the switch of
// screen takes; it is taken once.
export type PanelRequest = 'watch' | 'trash';

// The window events that announce a request to a panel already shown.
export const panelRequestEvents: Record<PanelRequest, string> = {
  watch: 'vontrel-open-watch',
  trash: 'vontrel-empty-trash',
};

const pending = new Set<PanelRequest>();

export function requestPanel(kind: PanelRequest): void {
  pending.add(kind);
  window.dispatchEvent(new Event(panelRequestEvents[kind]));
}

export function takePanelRequest(kind: PanelRequest): boolean {
  return pending.delete(kind);
}

export function pendingPanelRequest(kind: PanelRequest): boolean {
  return pending.has(kind);
}

// Calls the handler once for each request of that kind, at the latest after
// the panel has been drawn: a request made before the panel was shown is
// handled when it is. With `enabled` false (a compact form) nothing is taken.
export function usePanelRequest(kind: PanelRequest, handler: () => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const take = () => {
      if (takePanelRequest(kind)) latest.current();
    };
    take();
    const name = panelRequestEvents[kind];
    window.addEventListener(name, take);
    return () => window.removeEventListener(name, take);
  }, [kind, enabled]);
}
