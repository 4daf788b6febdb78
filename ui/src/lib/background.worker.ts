// The page's background thread: work on big texts and files that would
// otherwise hold the page (writing out a command's arguments with a file as
// Base64, sending and reading the reply; scaling a photo). Every job answers
// once, with its value or the text of its failure.
import { preparedImage } from '../utils/attachmentFiles';
import { readFileBase64 } from '../utils/fileData';
import { postCommand, withBlobsEncoded } from './httpCommand';
import type { BackgroundJob, BackgroundReply } from './background';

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
export async function replyTo({ id, job }: { id: number; job: BackgroundJob }): Promise<BackgroundReply> {
  try {
    return { id, ok: true, value: await runJob(job) };
  } catch (error) {
    return error instanceof NotHere
      ? { id, ok: false, message: '', unavailable: true }
      : { id, ok: false, message: error instanceof Error ? error.message : String(error) };
  }
}

self.onmessage = async (event: MessageEvent<{ id: number; job: BackgroundJob }>) => {
  self.postMessage(await replyTo(event.data));
};
