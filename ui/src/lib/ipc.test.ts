import { afterEach, describe, expect, it, vi } from 'vitest';

async function loadIpc() {
  window.history.replaceState(null, '', '/?token=t0ken');
  sessionStorage.clear();
  vi.resetModules();
  return import('./ipc');
}

const conversationOf = (bytes: number) => ({ conversation: { id: 'c', content: '字'.repeat(Math.ceil(bytes / 3)) } });

afterEach(() => {
  delete window.__KORIPAN_BRIDGE__;
  vi.unstubAllGlobals();
});

describe('sending while the page goes away', () => {
  it('uses keepalive requests in a browser while the bodies fit what browsers allow', async () => {
    const fetch = vi.fn((_url: string, _init: RequestInit) => new Promise<Response>(() => {}));
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('EventSource', class {});
    const { sendWhileLeaving } = await loadIpc();

    expect(sendWhileLeaving('save_conversation', conversationOf(40_000))).toBe(true);
    // Together with the first one still on its way, a second large body no longer fits.
    expect(sendWhileLeaving('save_conversation', conversationOf(40_000))).toBe(false);
    expect(sendWhileLeaving('save_conversation', conversationOf(1_000))).toBe(true);

    expect(fetch.mock.calls.map(([, init]) => init.keepalive)).toEqual([true, false, true]);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/ipc/save_conversation');
    expect(init.headers).toMatchObject({ Authorization: 'Bearer t0ken' });
    expect(JSON.parse(init.body as string).conversation.id).toBe('c');
  });

  it('goes through the window bridge, whose message always leaves before the page', async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__KORIPAN_BRIDGE__ = { invoke, listen: () => () => {} };
    const { sendWhileLeaving } = await loadIpc();
    expect(sendWhileLeaving('save_conversation', conversationOf(200_000))).toBe(true);
    expect(invoke).toHaveBeenCalledWith(
      'save_conversation',
      expect.objectContaining({ conversation: expect.anything() }),
    );
  });
});
