// What the sidebar's task list shows: ten rows, more on request (fetched from
// the back end page by page), and a short line under each title.
import { relativeDate } from '../utils/relativeDate';
import type { Task } from '../store';

export const TASK_LIST_LIMIT = 10;

export interface TaskListView {
  shown: Task[];
  /** How many of the account's conversations are not listed. */
  hidden: number;
}

/** `loaded` are the rows fetched so far, `total` all the account has. */
export function taskListView(loaded: Task[], expanded: boolean, total = loaded.length): TaskListView {
  const shown = expanded ? loaded : loaded.slice(0, TASK_LIST_LIMIT);
  return { shown, hidden: Math.max(0, Math.max(total, loaded.length) - shown.length) };
}

/** "今天", "3天前 · 4条消息", ... */
export function taskMeta(task: Task, now: Date = new Date()): string {
  const age = relativeDate(task.createdAt, now);
  const count = task.loaded === false ? (task.messageCount ?? 0) : task.messages.length;
  return count > 0 ? `${age} · ${count}条消息` : age;
}
