// What the sidebar's task list shows: at most ten rows unless expanded, and a
// short line under each title.
import { relativeDate } from '../utils/relativeDate';
import type { Task } from '../store';

export const TASK_LIST_LIMIT = 10;

export interface TaskListView {
  shown: Task[];
  /** How many filtered tasks are not listed. */
  hidden: number;
}

export function taskListView(filtered: Task[], expanded: boolean): TaskListView {
  if (expanded || filtered.length <= TASK_LIST_LIMIT) return { shown: filtered, hidden: 0 };
  return { shown: filtered.slice(0, TASK_LIST_LIMIT), hidden: filtered.length - TASK_LIST_LIMIT };
}

/** "今天", "3天前 · 4条消息", ... */
export function taskMeta(task: Task, now: Date = new Date()): string {
  const age = relativeDate(task.createdAt, now);
  return task.messages.length > 0 ? `${age} · ${task.messages.length}条消息` : age;
}
