// The page's background thread: work on big texts and files that would
// otherwise hold the page (writing out a command's arguments with a file as
// Base64, sending and reading the reply; scaling a photo). Every job answers
// once, with its value or the text of its failure.
import { preparedImage } from '../utils/attachmentFiles';
import { readFileBase64 } from '../utils/fileData';
import { postCommand, withBlobsEncoded } from './httpCommand';
import type { BackgroundJob, BackgroundReply, EventControl, EventNews } from './background';

class NotHere extends Error {}

async function runJob(job: BackgroundJob): Promise<unknown> {
  switch (job.kind) {
    case 'invoke': {
      const args = await withBlobsEncoded(job.args, readFileBase64);
      return postCommand(job.command, JSON.stringify(args), job.token);
    }
    case 'base64':
      return readFileBase64(job.blob);
    case 'image':
      // An engine may draw off-screen on the page only: the page then does it.
      if (typeof OffscreenCanvas === 'undefined' || typeof createImageBitmap !== 'function') throw new NotHere();
      return preparedImage(job.file);
  }
}

/** The answer to one job: its value, or why it failed. */
async function replyTo({ id, job }: { id: number; job: BackgroundJob }): Promise<BackgroundReply> {
  try {
    return { id, ok: true, value: await runJob(job) };
  } catch (error) {
    return error instanceof NotHere
      ? { id, ok: false, message: '', unavailable: true }
      : { id, ok: false, message: error instanceof Error ? error.message : String(error) };
  }
}

// The back end's event stream, read here and passed on parsed.
let source: EventSource | null = null;

function controlEvents(control: EventControl, tell: (news: EventNews) => void) {
  if ('open' in control) {
    if (typeof EventSource === 'undefined') return tell({ stream: 'unavailable' });
    const stream = new EventSource(`/ipc/events?token=${encodeURIComponent(control.open)}`);
    source = stream;
    stream.onopen = () => tell({ stream: 'open' });
    stream.onerror = () => tell({ stream: 'error', closed: stream.readyState === EventSource.CLOSED });
  } else {
    const name = control.listen;
    source?.addEventListener(name, (message) =>
      tell({ stream: 'event', name, payload: JSON.parse((message as MessageEvent<string>).data) }),
    );
  }
}

/** One message from the page: a job, answered once, or a word about the event stream. */
export async function handleMessage(
  message: { id: number; job: BackgroundJob } | { events: EventControl },
  post: (reply: BackgroundReply | EventNews) => void,
): Promise<void> {
  if ('events' in message) controlEvents(message.events, post);
  else post(await replyTo(message));
}

self.onmessage = (event: MessageEvent<{ id: number; job: BackgroundJob } | { events: EventControl }>) =>
  void handleMessage(event.data, (reply) => self.postMessage(reply));
