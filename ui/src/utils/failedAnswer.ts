// A failed question leaves an answer that holds the failure instead of an
// answer: shown with guidance in the chat, left out of anything exported.
import type { UiMessage } from '../store';

export const REQUEST_ERROR_PREFIX = '⚠️ 请求出错：';

/** An answer that holds a failure (older conversations only carry the prefix) rather than an answer. */
export function isFailedAnswer(message: Pick<UiMessage, 'content' | 'isError'>): boolean {
  return (
    message.isError === true || (message.isError === undefined && message.content.startsWith(REQUEST_ERROR_PREFIX))
  );
}
