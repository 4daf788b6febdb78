// Whether the page reaches the back end, as the transport last saw it. ipc.ts
// reports into it; screens read it through useBackendConnection. The desktop
// window is always connected; in a browser it follows the event stream, and a
// missing or rejected token makes it 'unauthorized'.
import { useSyncExternalStore } from 'react';

export type BackendConnection = 'connected' | 'connecting' | 'disconnected' | 'unauthorized';

let state: BackendConnection = 'connected';
let opener: (() => void) | null = null;
const watchers = new Set<() => void>();

export function backendConnection(): BackendConnection {
  return state;
}

export function reportBackendConnection(next: BackendConnection): void {
  // A rejected token stays rejected until the page is opened anew.
  if (state === next || state === 'unauthorized') return;
  state = next;
  for (const watcher of [...watchers]) watcher();
}

/** The transport's way to open its event stream when somebody watches. */
export function setConnectionOpener(open: () => void): void {
  opener = open;
}

export function watchBackendConnection(onChange: () => void): () => void {
  watchers.add(onChange);
  opener?.();
  return () => {
    watchers.delete(onChange);
  };
}

export function useBackendConnection(): BackendConnection {
  return useSyncExternalStore(watchBackendConnection, backendConnection);
}
