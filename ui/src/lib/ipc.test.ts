import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BackgroundJob } from './background';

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

  it('goes through the window bridge whatever the size, where no keepalive limit applies', async () => {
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

describe('failures', () => {
  it('reject over HTTP with the body as the text and X-Error-Code as the kind', async () => {
    vi.stubGlobal('EventSource', class {});
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('请先登录', { status: 422, headers: { 'X-Error-Code': 'not_signed_in' } })),
    );
    const { invoke } = await loadIpc();
    const { CommandError } = await import('./errors');
    const failure = await invoke('list_conversations').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ code: 'not_signed_in', message: '请先登录' });
  });

  it('reject through the window bridge with its {code, message}', async () => {
    const invokeBridge = vi.fn(() => Promise.reject({ code: 'provider_quota', message: 'API error 402' }));
    window.__KORIPAN_BRIDGE__ = { invoke: invokeBridge, listen: () => () => {} };
    const { invoke } = await loadIpc();
    await expect(invoke('chat_stream')).rejects.toMatchObject({ code: 'provider_quota', message: 'API error 402' });
  });

  it('are internal when nothing names their kind', async () => {
    vi.stubGlobal('EventSource', class {});
    vi.stubGlobal(
      'fetch',
      vi
        .fn()
        .mockResolvedValueOnce(new Response('', { status: 500, statusText: 'Internal Server Error' }))
        .mockRejectedValueOnce(new TypeError('Failed to fetch')),
    );
    const { invoke } = await loadIpc();
    await expect(invoke('get_app_state')).rejects.toMatchObject({
      code: 'internal',
      message: '500 Internal Server Error',
    });
    await expect(invoke('get_app_state')).rejects.toMatchObject({ code: 'internal', message: 'Failed to fetch' });
  });
});

/** A worker running the page's own jobs, or one whose script never loads. */
function stubWorker(loads: boolean) {
  const posted: unknown[] = [];
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: { preventDefault(): void }) => void) | null = null;
    constructor() {
      if (!loads) setTimeout(() => this.onerror?.({ preventDefault() {} }), 0);
    }
    postMessage(data: { id: number; job: BackgroundJob } | { events: unknown }) {
      posted.push('job' in data ? data.job : data.events);
      if (!loads) return;
      void import('./background.worker').then(({ handleMessage }) =>
        handleMessage(data as never, (reply) => this.onmessage?.({ data: reply })),
      );
    }
    terminate() {}
  }
  vi.stubGlobal('Worker', FakeWorker);
  return posted;
}

describe('heavy commands', () => {
  const file = () => new Blob([new Uint8Array([0xff, 0x00, 0x41])]);
  const request = () => ({ request: { fileName: '销量.csv', dataBase64: file() } });

  it.each([
    ['without a worker', null],
    ['from the worker', true],
    ['when the worker cannot start', false],
  ] as const)('go over HTTP with a file as Base64, once, %s', async (_label, loads) => {
    vi.stubGlobal('EventSource', class {});
    const posted = loads === null ? [] : stubWorker(loads);
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response('{"id":"att_1"}'));
    vi.stubGlobal('fetch', fetch);
    const { invoke } = await loadIpc();
    await expect(invoke('add_attachment', request())).resolves.toEqual({ id: 'att_1' });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/ipc/add_attachment');
    expect(init.headers).toMatchObject({ Authorization: 'Bearer t0ken' });
    expect(JSON.parse(init.body as string)).toEqual({ request: { fileName: '销量.csv', dataBase64: '/wBB' } });
    expect(posted).toHaveLength(loads === null ? 0 : 1);
  });

  it('fail from the worker as they fail on the page', async () => {
    vi.stubGlobal('EventSource', class {});
    stubWorker(true);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('文件超过 20 MB', { status: 422, headers: { 'X-Error-Code': 'too_large' } })),
    );
    const { invoke } = await loadIpc();
    await expect(invoke('add_attachment', request())).rejects.toMatchObject({
      name: 'CommandError',
      code: 'too_large',
      message: '文件超过 20 MB',
    });
  });

  it('leave a photo to the page when the worker cannot draw', async () => {
    const posted = stubWorker(true);
    vi.resetModules();
    const { preparedImageInBackground } = await import('./background');
    const photo = new File([new Uint8Array([0x89, 0x50])], '菜单.png', { type: 'image/png' });
    await expect(preparedImageInBackground(photo)).resolves.toBe(photo);
    expect(posted).toEqual([{ kind: 'image', file: photo }]);
  });

  it('reach the window bridge with a file as Base64', async () => {
    const invokeBridge = vi.fn((_command: string, _args: Record<string, unknown>) => Promise.resolve({ id: 'att_1' }));
    window.__KORIPAN_BRIDGE__ = { invoke: invokeBridge, listen: () => () => {} };
    const { invoke } = await loadIpc();
    await invoke('add_attachment', request());
    expect(invokeBridge).toHaveBeenCalledWith('add_attachment', {
      request: { fileName: '销量.csv', dataBase64: '/wBB' },
    });
  });

  it.each([
    ['a file', { request: { data: new Blob(['x']) } }, true],
    ['long texts together', { messages: [{ content: 'a'.repeat(60_000) }, { content: 'b'.repeat(60_000) }] }, true],
    ['short texts', { messages: [{ content: 'a'.repeat(1_000) }], at: new Date() }, false],
    [
      'a long text beside a value a worker would not receive as it is',
      { text: 'a'.repeat(200_000), map: new Map() },
      false,
    ],
  ])('are told apart from light ones: %s', async (_label, args, heavy) => {
    const { heavyArguments } = await import('./httpCommand');
    expect(heavyArguments(args)).toBe(heavy);
  });
});

describe('the event stream', () => {
  /** An event stream the test drives: it opens, then delivers events by name. */
  function stubEventSource() {
    const opened: FakeEventSource[] = [];
    class FakeEventSource {
      static CLOSED = 2;
      readyState = 0;
      onopen: (() => void) | null = null;
      onerror: (() => void) | null = null;
      private handlers = new Map<string, ((message: { data: string }) => void)[]>();
      constructor(readonly url: string) {
        opened.push(this);
        setTimeout(() => this.send('open', ''), 0);
      }
      addEventListener(name: string, handler: (message: { data: string }) => void) {
        this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
      }
      send(name: string, data: string) {
        if (name === 'open') this.onopen?.();
        for (const handler of this.handlers.get(name) ?? []) handler({ data });
      }
    }
    vi.stubGlobal('EventSource', FakeEventSource);
    return opened;
  }

  it.each([
    ['read by the worker', true],
    ['read by the page without a worker', null],
    ['read by the page when the worker cannot start', false],
  ] as const)('is opened once and delivers parsed events to each listener, %s', async (_label, loads) => {
    const opened = stubEventSource();
    if (loads !== null) stubWorker(loads);
    const { listen } = await loadIpc();
    const seen: unknown[] = [];
    await listen('koripan-stream-event', (event) => seen.push(event.payload));
    await listen('koripan-stream-event', (event) => seen.push(event.payload));
    await vi.waitFor(() => expect(opened.length).toBeGreaterThan(0));
    opened.at(-1)!.send('koripan-stream-event', '{"delta":"毛利","seq":1}');
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen).toEqual([
      { delta: '毛利', seq: 1 },
      { delta: '毛利', seq: 1 },
    ]);
    expect(opened.map((stream) => stream.url)).toEqual(['/ipc/events?token=t0ken']);
  });
});
