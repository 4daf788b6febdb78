// Identifiers of the page's records.

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** `count` random characters from 0-9a-z. */
export function randomBase36(count: number): string {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  let out = '';
  // 252 is the largest multiple of 36 below 256: rejecting above it keeps the draw uniform.
  for (let i = 0; i < count; i += 1) {
    let byte = bytes[i];
    while (byte >= 252) byte = crypto.getRandomValues(new Uint8Array(1))[0];
    out += BASE36[byte % 36];
  }
  return out;
}

/** Ids keep the `task_` prefix of the conversations already stored. */
export const newConversationId = (now = Date.now()) => `task_${now}_${randomBase36(6)}`;
export const newMessageId = () => randomBase36(9);
export const expertGreetingId = (now = Date.now()) => `expert-greeting-${now}`;

/** Whether a message is an expert's greeting rather than an answer. */
export const isExpertGreeting = (id: string) => id.startsWith('expert-greeting-');

/** The machine's user id: "KP", the time in base 36 and 4 random characters, all capitals. */
export const newUserId = (now = Date.now()) => `KP${now.toString(36).toUpperCase()}${randomBase36(4).toUpperCase()}`;
