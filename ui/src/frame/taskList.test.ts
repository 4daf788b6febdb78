import { describe, expect, it } from 'vitest';
import type { Task, UiMessage } from '../store';
import { TASK_LIST_LIMIT, taskListView, taskMeta } from './taskList';

const DAY = 86_400_000;
const now = new Date('2026-04-20T12:00:00');

function task(index: number, ageMs = 0, messageCount = 0): Task {
  const messages: UiMessage[] = Array.from({ length: messageCount }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? 'assistant' : 'user',
    content: `消息${i}`,
    timestamp: now,
  }));
  return { id: `task_${index}`, title: `任务${index}`, createdAt: new Date(now.getTime() - ageMs), messages };
}

describe('task list limits', () => {
  it('lists everything up to ten tasks', () => {
    const tasks = Array.from({ length: TASK_LIST_LIMIT }, (_, i) => task(i));
    expect(taskListView(tasks, false)).toEqual({ shown: tasks, hidden: 0 });
    expect(taskListView([], false)).toEqual({ shown: [], hidden: 0 });
  });

  it('lists the first ten of more and counts the rest; expanded lists all', () => {
    const eleven = Array.from({ length: 11 }, (_, i) => task(i));
    const view = taskListView(eleven, false);
    expect(view.shown.map((t) => t.id)).toEqual(eleven.slice(0, 10).map((t) => t.id));
    expect(view.hidden).toBe(1);
    expect(
      taskListView(
        Array.from({ length: 25 }, (_, i) => task(i)),
        false,
      ).hidden,
    ).toBe(15);
    expect(taskListView(eleven, true)).toEqual({ shown: eleven, hidden: 0 });
  });
});

describe('relative dates of tasks', () => {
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
    expect(taskMeta(task(1, age), now)).toBe(text);
  });

  it('adds the message count only when there are messages', () => {
    expect(taskMeta(task(1, 3 * DAY, 4), now)).toBe('3天前 · 4条消息');
    expect(taskMeta(task(1, 0, 0), now)).toBe('今天');
  });
});
