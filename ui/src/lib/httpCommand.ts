// One command over the loopback HTTP transport (`koripan --serve`), used by the
// page and by its background worker alike: the reply's value, or the failure
// as the back end gave it (status, kind, text) for the caller to raise.
import { errorText } from './errors';

export type HttpOutcome = { ok: true; value: unknown } | { ok: false; status: number; code: string; text: string };

export async function postCommand(command: string, body: BodyInit, token: string): Promise<HttpOutcome> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body,
    });
  } catch (error) {
    return { ok: false, status: 0, code: 'internal', text: errorText(error) };
  }
  const text = await response.text();
  if (response.ok) return { ok: true, value: text === '' ? null : JSON.parse(text) };
  return {
    ok: false,
    status: response.status,
    code: response.headers.get('X-Error-Code') ?? 'internal',
    text: text || `${response.status} ${response.statusText}`,
  };
}

function containsBlob(value: unknown): boolean {
  if (value instanceof Blob) return true;
  if (Array.isArray(value)) return value.some(containsBlob);
  return isPlainObject(value) && Object.values(value).some(containsBlob);
}

/** `args` with every Blob in them (at any depth of plain objects and arrays) replaced by `encode` of it. */
export async function withBlobsEncoded<T>(args: T, encode: (blob: Blob) => Promise<string>): Promise<T> {
  return containsBlob(args) ? ((await encoded(args, encode)) as T) : args;
}

async function encoded(value: unknown, encode: (blob: Blob) => Promise<string>): Promise<unknown> {
  if (value instanceof Blob) return encode(value);
  if (Array.isArray(value)) return Promise.all(value.map((item) => encoded(item, encode)));
  if (isPlainObject(value)) {
    const entries = await Promise.all(
      Object.entries(value).map(async ([key, item]) => [key, await encoded(item, encode)] as const),
    );
    return Object.fromEntries(entries);
  }
  return value;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/**
 * Whether arguments are worth writing out off the page's thread: they hold a
 * file, or their texts add up to more than `limit` characters, and they are
 * plain data (objects, arrays, dates, files), which reach a worker unchanged.
 */
export function heavyArguments(value: unknown, limit = 100_000): boolean {
  let budget = limit;
  let file = false;
  let foreign = false;
  const visit = (item: unknown): void => {
    if (typeof item === 'string') budget -= item.length;
    else if (typeof item === 'function' || typeof item === 'symbol') foreign = true;
    else if (item instanceof Blob) file = true;
    else if (Array.isArray(item)) item.forEach(visit);
    else if (isPlainObject(item)) Object.values(item).forEach(visit);
    else if (typeof item === 'object' && item !== null && !(item instanceof Date)) foreign = true;
  };
  visit(value);
  return (file || budget < 0) && !foreign;
}
