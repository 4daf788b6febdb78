// The back end as the page's tests see it. A test file swaps the page's door to
// the back end for this one:
//   vi.mock('../lib/ipc', () => import('../test/fakeIpc'));
// then scripts `invoke` and pushes events with `emitEvent`.
import { vi } from 'vitest';
import type { EventHandler, Unlisten } from '../lib/ipc';

const listeners = new Map<string, Set<EventHandler>>();

export const invoke = vi.fn();

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const forEvent = listeners.get(event) ?? new Set<EventHandler>();
  listeners.set(event, forEvent);
  forEvent.add(handler as EventHandler);
  return () => {
    forEvent.delete(handler as EventHandler);
  };
}

/** Delivers an event to the page's listeners of that event. */
export function emitEvent(event: string, payload: unknown) {
  for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
}

/** How many listeners the page holds, over all events (none left behind once a stream ends). */
export function listenerCount(): number {
  return [...listeners.values()].reduce((count, forEvent) => count + forEvent.size, 0);
}

/** Forgets the scripted answers, the recorded calls and the listeners. */
export function resetFakeIpc() {
  invoke.mockReset();
  listeners.clear();
}
