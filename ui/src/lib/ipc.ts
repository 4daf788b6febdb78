// The page's only door to the back end. It works in both transports:
// - the desktop window, where the shell injects window.__KORIPAN_BRIDGE__
//   (a script-message handler with replies and events pushed back);
// - a browser on 127.0.0.1 (`koripan --serve`), through POST /ipc/{command}
//   with a bearer token and Server-Sent Events at /ipc/events.

import { reportBackendConnection, setConnectionOpener } from './connection';
import { readFileBase64 } from '../utils/fileData';
import {
  base64InBackground,
  invokeInBackground,
  NoWorker,
  relayEvents,
  type EventFeed,
  type EventFeedHandlers,
} from './background';
import { CommandError, errorText } from './errors';
import { heavyArguments, postCommand, withBlobsEncoded, type HttpOutcome } from './httpCommand';

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __KORIPAN_BRIDGE__?: NativeBridge;
  }
}

const TOKEN_KEY = 'koripan_serve_token';

// Takes the token from the address bar once, keeps it for this tab and removes
// it from the visible address.
function serveToken(): string {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl);
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    return fromUrl;
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? '';
}

let token: string | null = null;
function currentToken(): string {
  if (token === null) token = serveToken();
  return token;
}

/** The window bridge's rejection, {code, message}, as the page's error. */
function bridgeError(failure: unknown): CommandError {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const { code, message } = failure as { code?: unknown; message?: unknown };
    return new CommandError(typeof code === 'string' ? code : 'internal', errorText(message));
  }
  return new CommandError('internal', errorText(failure));
}

/**
 * Calls a back-end command; rejects with a CommandError that carries the
 * command's error text as its message and the kind of failure as its code.
 * A Blob among the arguments travels as its bytes in Base64. Heavy arguments
 * (a file, long texts) are written out and sent from the background worker.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__KORIPAN_BRIDGE__;
  if (bridge) {
    try {
      return (await bridge.invoke(command, await withBlobsEncoded(args, base64InBackground))) as T;
    } catch (failure) {
      throw bridgeError(failure);
    }
  }
  return outcomeValue<T>(await sendOverHttp(command, args));
}

// Commands whose reply is a whole answer, megabytes at times: read and parsed by the worker.
const LONG_REPLIES = new Set(['chat_stream', 'chat', 'replay_chat_events']);

async function sendOverHttp(command: string, args: Record<string, unknown>): Promise<HttpOutcome> {
  if (LONG_REPLIES.has(command) || heavyArguments(args)) {
    try {
      return await invokeInBackground(command, args, currentToken());
    } catch (error) {
      if (!(error instanceof NoWorker)) throw new CommandError('internal', errorText(error));
    }
  }
  return postCommand(command, JSON.stringify(await withBlobsEncoded(args, readFileBase64)), currentToken());
}

function outcomeValue<T>(outcome: HttpOutcome): T {
  if (outcome.ok) return outcome.value as T;
  if (outcome.status === 401) reportBackendConnection('unauthorized');
  throw new CommandError(outcome.code, outcome.text);
}

/** What a keepalive request may carry in all (browsers refuse more). */
export const KEEPALIVE_BODY_LIMIT = 64 * 1024;
let keepaliveBytes = 0;

/**
 * Sends a command while the page goes away (reload, close) without waiting for
 * its answer. Returns whether the request outlives the page: always through
 * the window's bridge (the message leaves before the page does); in a browser
 * when the body fits what keepalive requests may carry, otherwise it is sent
 * as a plain request that the browser may cancel with the page.
 */
export function sendWhileLeaving(command: string, args: Record<string, unknown>): boolean {
  const bridge = window.__KORIPAN_BRIDGE__;
  if (bridge) {
    bridge.invoke(command, args).catch((error) => console.error(`[IPC] ${command} 失败:`, error));
    return true;
  }
  const body = JSON.stringify(args);
  const size = new TextEncoder().encode(body).length;
  const keepalive = keepaliveBytes + size <= KEEPALIVE_BODY_LIMIT;
  if (keepalive) keepaliveBytes += size;
  fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${currentToken()}` },
    body,
    keepalive,
  })
    .catch((error) => console.error(`[IPC] ${command} 失败:`, error))
    .finally(() => {
      if (keepalive) keepaliveBytes -= size;
    });
  return keepalive;
}

// One shared event stream for all listeners of the page. It is read by the
// background worker where one runs (an answer of megabytes arrives as one
// event, whose reading and parsing would otherwise hold the page), else here.
type Listener = { event: string; handler: EventHandler<any> };
const listeners = new Set<Listener>();
const knownEvents = new Set<string>();
let feed: EventFeed | null = null;
let connected: Promise<void> | null = null;

function deliver(eventName: string, payload: unknown) {
  for (const listener of [...listeners]) {
    if (listener.event === eventName) listener.handler({ event: eventName, payload });
  }
}

function openStream(): Promise<void> {
  if (!feed) {
    let settle: () => void = () => {};
    connected = new Promise((resolve) => (settle = resolve));
    // An error before opening must not block callers forever.
    const handlers: EventFeedHandlers = {
      opened() {
        reportBackendConnection('connected');
        settle();
      },
      // The browser retries a lost connection by itself; a refused one (401
      // after a restart with a new token) is closed for good.
      lost(closed) {
        reportBackendConnection(closed ? 'unauthorized' : 'disconnected');
        settle();
      },
      event: deliver,
      failed() {
        feed = pageEventFeed(currentToken(), handlers);
        for (const name of knownEvents) feed.listen(name);
      },
    };
    feed = relayEvents(currentToken(), handlers) ?? pageEventFeed(currentToken(), handlers);
  }
  return connected!;
}

function pageEventFeed(token: string, handlers: EventFeedHandlers): EventFeed {
  const stream = new EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
  stream.addEventListener('open', () => handlers.opened());
  stream.addEventListener('error', () => handlers.lost(stream.readyState === EventSource.CLOSED));
  return {
    listen(name) {
      stream.addEventListener(name, (message) =>
        handlers.event(name, JSON.parse((message as MessageEvent<string>).data)),
      );
    },
  };
}

function ensureStream(eventName: string): Promise<void> {
  const opened = openStream();
  if (!knownEvents.has(eventName)) {
    knownEvents.add(eventName);
    feed!.listen(eventName);
  }
  return opened;
}

// In a browser the connection is known from the start: without a token there
// is none to make; otherwise the event stream tells, once somebody watches.
if (typeof window !== 'undefined' && window.__KORIPAN_BRIDGE__ === undefined) {
  if (currentToken() === '') reportBackendConnection('unauthorized');
  else {
    reportBackendConnection('connecting');
    setConnectionOpener(() => void openStream());
  }
}

/** Subscribes to a back-end event; resolves once the subscription is live. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = window.__KORIPAN_BRIDGE__;
  if (bridge) {
    const stop = bridge.listen(event, (payload) => handler({ event, payload: payload as T }));
    return stop;
  }
  const entry: Listener = { event, handler };
  listeners.add(entry);
  await ensureStream(event);
  return () => {
    listeners.delete(entry);
  };
}
