// What the sidebar's conversation list shows: ten rows, more on request (fetched from
// the back end page by page), and a short line under each title.
import { relativeDate } from '../utils/relativeDate';
import type { Conversation } from '../store';

export const CONVERSATION_LIST_LIMIT = 10;

export interface ConversationListView {
  shown: Conversation[];
  /** How many of the account's conversations are not listed. */
  hidden: number;
}

/** `loaded` are the rows fetched so far, `total` all the account has. */
export function conversationListView(
  loaded: Conversation[],
  expanded: boolean,
  total = loaded.length,
): ConversationListView {
  const shown = expanded ? loaded : loaded.slice(0, CONVERSATION_LIST_LIMIT);
  return { shown, hidden: Math.max(0, Math.max(total, loaded.length) - shown.length) };
}

/** "今天", "3天前 · 4条消息", ... */
export function conversationMeta(conversation: Conversation, now: Date = new Date()): string {
  const age = relativeDate(conversation.createdAt, now);
  const count = conversation.loaded === false ? (conversation.messageCount ?? 0) : conversation.messages.length;
  return count > 0 ? `${age} · ${count}条消息` : age;
}
