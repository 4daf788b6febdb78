// The page's background thread: work on big texts and files that would
// otherwise hold the page (writing out a command's arguments with a file as
// Base64, sending and reading the reply; scaling a photo). Every job answers
// once, with its value or the text of its failure.
import { preparedImage } from '../utils/attachmentFiles';
import { readFileBase64 } from '../utils/fileData';
import { postCommand, withBlobsEncoded } from './httpCommand';
import type { BackgroundJob, BackgroundReply } from './background';

/** One job, as the worker runs it. */
export async function runJob(job: BackgroundJob): Promise<unknown> {
  switch (job.kind) {
    case 'invoke': {
      const args = await withBlobsEncoded(job.args, readFileBase64);
      return postCommand(job.command, JSON.stringify(args), job.token);
    }
    case 'base64':
      return readFileBase64(job.blob);
    case 'image':
      return preparedImage(job.file);
  }
}

self.onmessage = async (event: MessageEvent<{ id: number; job: BackgroundJob }>) => {
  const { id, job } = event.data;
  let reply: BackgroundReply;
  try {
    reply = { id, ok: true, value: await runJob(job) };
  } catch (error) {
    reply = { id, ok: false, message: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(reply);
};
