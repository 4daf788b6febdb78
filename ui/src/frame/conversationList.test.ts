import { describe, expect, it } from 'vitest';
import type { Conversation, UiMessage } from '../store';
import { CONVERSATION_LIST_LIMIT, conversationListView, conversationMeta } from './conversationList';

const DAY = 86_400_000;
const now = new Date('2026-04-20T12:00:00');

function conversation(index: number, ageMs = 0, messageCount = 0): Conversation {
  const messages: UiMessage[] = Array.from({ length: messageCount }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? 'assistant' : 'user',
    content: `消息${i}`,
    timestamp: now,
  }));
  return { id: `task_${index}`, title: `任务${index}`, createdAt: new Date(now.getTime() - ageMs), messages };
}

describe('conversation list limits', () => {
  it('lists everything up to ten conversations', () => {
    const conversations = Array.from({ length: CONVERSATION_LIST_LIMIT }, (_, i) => conversation(i));
    expect(conversationListView(conversations, false)).toEqual({ shown: conversations, hidden: 0 });
    expect(conversationListView([], false)).toEqual({ shown: [], hidden: 0 });
  });

  it('lists the first ten of more and counts the rest; expanded lists all', () => {
    const eleven = Array.from({ length: 11 }, (_, i) => conversation(i));
    const view = conversationListView(eleven, false);
    expect(view.shown.map((t) => t.id)).toEqual(eleven.slice(0, 10).map((t) => t.id));
    expect(view.hidden).toBe(1);
    expect(
      conversationListView(
        Array.from({ length: 25 }, (_, i) => conversation(i)),
        false,
      ).hidden,
    ).toBe(15);
    expect(conversationListView(eleven, true)).toEqual({ shown: eleven, hidden: 0 });
  });
});

describe('relative dates of conversations', () => {
  it.each([
    [0, '今天'],
    [DAY - 1, '今天'],
    [DAY, '昨天'],
    [2 * DAY - 1, '昨天'],
    [2 * DAY, '2天前'],
    [29 * DAY, '29天前'],
    [30 * DAY - 1, '29天前'],
    [30 * DAY, '1月前'],
    [59 * DAY, '1月前'],
    [60 * DAY, '2月前'],
    [400 * DAY, '13月前'],
  ])('%i ms old → %s', (age, text) => {
    expect(conversationMeta(conversation(1, age), now)).toBe(text);
  });

  it('adds the message count only when there are messages', () => {
    expect(conversationMeta(conversation(1, 3 * DAY, 4), now)).toBe('3天前 · 4条消息');
    expect(conversationMeta(conversation(1, 0, 0), now)).toBe('今天');
  });
});
