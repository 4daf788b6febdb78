// Runs heavy jobs on the page's background worker, so that a big upload or a
// long conversation never holds the page for long. Where no worker can start
// (a test's page, an engine that refuses it) a job fails with NoWorker and
// the caller does the work itself.
// Thread-safety: the page's thread only; the worker runs one job after another.
import { preparedImage } from '../utils/attachmentFiles';
import { readFileBase64 } from '../utils/fileData';
import type { HttpOutcome } from './httpCommand';

export type BackgroundJob =
  | { kind: 'invoke'; command: string; args: Record<string, unknown>; token: string }
  | { kind: 'base64'; blob: Blob }
  | { kind: 'image'; file: File };

/** A job's value, or why it failed; `unavailable` when the worker cannot do it and the page should. */
/** What the page tells the worker about the event stream: open it, or pass on events of this name. */
export type EventControl = { open: string } | { listen: string };

/** What the worker tells the page about the event stream. */
export type EventNews =
  | { stream: 'open' }
  | { stream: 'error'; closed: boolean }
  | { stream: 'event'; name: string; payload: unknown }
  | { stream: 'unavailable' };

/** The event stream as the page reads it: events of a name are passed on once asked for. */
export interface EventFeed {
  listen(name: string): void;
}

export interface EventFeedHandlers {
  opened(): void;
  lost(closed: boolean): void;
  event(name: string, payload: unknown): void;
  /** The worker cannot read the stream: the page reads it itself from now on. */
  failed(): void;
}

export type BackgroundReply =
  { id: number; ok: true; value: unknown } | { id: number; ok: false; message: string; unavailable?: true };

/** The worker could not start, or cannot do this job: the job was not run. */
export class NoWorker extends Error {
  constructor() {
    super('后台线程不可用');
    this.name = 'NoWorker';
  }
}

let worker: Worker | null | undefined;
let nextId = 1;
const waiting = new Map<number, { resolve(value: unknown): void; reject(error: Error): void }>();

function startedWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('./background.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<BackgroundReply | EventNews>) => {
    if ('stream' in event.data) {
      readEventNews(event.data);
      return;
    }
    const reply = event.data;
    const entry = waiting.get(reply.id);
    waiting.delete(reply.id);
    if (!entry) return;
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(reply.unavailable ? new NoWorker() : new Error(reply.message));
  };
  // Jobs report their own failures, so an error here means the script did
  // not load: no job ran, and each goes back to its caller to do itself.
  worker.onerror = (event) => {
    event.preventDefault();
    worker?.terminate();
    worker = null;
    for (const entry of waiting.values()) entry.reject(new NoWorker());
    waiting.clear();
    const feedHandlers = eventHandlers;
    eventHandlers = null;
    feedHandlers?.failed();
  };
  return worker;
}

let eventHandlers: EventFeedHandlers | null = null;

function readEventNews(news: EventNews) {
  const handlers = eventHandlers;
  if (!handlers) return;
  if (news.stream === 'open') handlers.opened();
  else if (news.stream === 'error') handlers.lost(news.closed);
  else if (news.stream === 'event') handlers.event(news.name, news.payload);
  else {
    eventHandlers = null;
    handlers.failed();
  }
}

/** The back end's event stream read by the worker; null when there is no worker to read it. */
export function relayEvents(token: string, handlers: EventFeedHandlers): EventFeed | null {
  const thread = startedWorker();
  if (!thread) return null;
  eventHandlers = handlers;
  const tell = (control: EventControl) => thread.postMessage({ events: control });
  tell({ open: token });
  return { listen: (name) => tell({ listen: name }) };
}

function inBackground<T>(job: BackgroundJob): Promise<T> {
  const thread = startedWorker();
  if (!thread) return Promise.reject(new NoWorker());
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { resolve: resolve as (value: unknown) => void, reject });
    thread.postMessage({ id, job });
  });
}

async function orHere<T>(job: BackgroundJob, here: () => Promise<T>): Promise<T> {
  try {
    return await inBackground<T>(job);
  } catch (error) {
    if (error instanceof NoWorker) return here();
    throw error;
  }
}

/** A command sent over HTTP from the worker; NoWorker when there is none. */
export function invokeInBackground(
  command: string,
  args: Record<string, unknown>,
  token: string,
): Promise<HttpOutcome> {
  return inBackground<HttpOutcome>({ kind: 'invoke', command, args, token });
}

/** The bytes as Base64 (no "data:" prefix), encoded off the page's thread where possible. */
export function base64InBackground(blob: Blob): Promise<string> {
  return orHere({ kind: 'base64', blob }, () => readFileBase64(blob));
}

/** A photo as it should be sent (see preparedImage), drawn off the page's thread where possible. */
export function preparedImageInBackground(file: File): Promise<Blob> {
  return orHere({ kind: 'image', file }, () => preparedImage(file));
}
