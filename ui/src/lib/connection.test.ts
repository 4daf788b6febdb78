import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the browser's EventSource that the test drives.
class FakeEventSource {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static last: FakeEventSource | null = null;
  readyState = FakeEventSource.CONNECTING;
  private handlers = new Map<string, Array<() => void>>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, handler: () => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }
  fire(name: string, readyState: number) {
    this.readyState = readyState;
    for (const handler of this.handlers.get(name) ?? []) handler();
  }
}

async function loadWithAddress(address: string) {
  window.history.replaceState(null, '', address);
  sessionStorage.clear();
  vi.resetModules();
  const connection = await import('./connection');
  const ipc = await import('./ipc');
  return { connection, ipc };
}

beforeEach(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  FakeEventSource.last = null;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('backend connection in a browser', () => {
  it('is unauthorized at once when the address carries no token', async () => {
    const { connection } = await loadWithAddress('/');
    expect(connection.backendConnection()).toBe('unauthorized');
  });

  it('follows the event stream: open, lost and retried, refused', async () => {
    const { connection } = await loadWithAddress('/?token=abc%2Bdef');
    const seen: string[] = [];
    connection.watchBackendConnection(() => seen.push(connection.backendConnection()));
    const stream = FakeEventSource.last!;
    // The token comes back encoded as it was read from the address.
    expect(stream.url).toBe('/ipc/events?token=abc%2Bdef');
    stream.fire('open', FakeEventSource.OPEN);
    stream.fire('error', FakeEventSource.CONNECTING);
    stream.fire('open', FakeEventSource.OPEN);
    stream.fire('error', FakeEventSource.CLOSED);
    expect(seen).toEqual(['connected', 'disconnected', 'connected', 'unauthorized']);
  });

  it('turns unauthorized when a command is refused with 401', async () => {
    vi.stubGlobal('fetch', async () => new Response('unauthorized', { status: 401 }));
    const { connection, ipc } = await loadWithAddress('/?token=stale');
    await expect(ipc.invoke('get_app_state')).rejects.toMatchObject({ message: 'unauthorized' });
    expect(connection.backendConnection()).toBe('unauthorized');
  });
});
