import { useSyncExternalStore } from 'react';

/** Below this width the sidebar hides off-screen and slides in over the page. */
export const NARROW_WINDOW_QUERY = '(max-width: 1023.98px)';

function subscribe(onChange: () => void) {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(NARROW_WINDOW_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

function isNarrow() {
  if (typeof window.matchMedia === 'function') return window.matchMedia(NARROW_WINDOW_QUERY).matches;
  return window.innerWidth < 1024;
}

export function useNarrowWindow(): boolean {
  return useSyncExternalStore(subscribe, isNarrow);
}
