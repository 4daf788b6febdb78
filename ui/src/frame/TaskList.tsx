import { useMemo, useState } from 'react';
import { ChevronDown, ChevronUp, MessageSquare, Trash2 } from 'lucide-react';
import { useAppStore } from '../store';
import { TASK_LIST_LIMIT, taskListView, taskMeta } from './taskList';

interface TaskListProps {
  onOpenTask: () => void;
}

/** The conversations matching the search, newest first. */
export function TaskList({ onOpenTask }: TaskListProps) {
  const tasks = useAppStore((state) => state.tasks);
  const query = useAppStore((state) => state.taskSearchQuery);
  const activeTaskId = useAppStore((state) => state.activeTaskId);
  const switchTask = useAppStore((state) => state.switchTask);
  const deleteTask = useAppStore((state) => state.deleteTask);
  const [expanded, setExpanded] = useState(false);

  // Recomputed when the tasks or the search change.
  const filtered = useMemo(() => useAppStore.getState().getFilteredTasks(), [tasks, query]);
  const { shown, hidden } = taskListView(filtered, expanded);
  const now = new Date();

  return (
    <section className="tasks" aria-label="任务">
      <h2 className="tasks__heading">
        任务
        {filtered.length > 0 && <span className="tasks__count">{filtered.length}</span>}
      </h2>
      {filtered.length === 0 ? (
        <div className="tasks__empty">
          <MessageSquare size={22} aria-hidden="true" />
          <p className="tasks__empty-title">暂无任务记录</p>
          <p className="tasks__empty-hint">点击上方「新建任务」开始</p>
        </div>
      ) : (
        <ul className="tasks__list">
          {shown.map((task) => {
            const active = task.id === activeTaskId;
            return (
              <li key={task.id} className={`task${active ? ' task--active' : ''}`}>
                <button
                  type="button"
                  className="task__open"
                  aria-current={active ? 'true' : undefined}
                  onClick={() => {
                    switchTask(task.id);
                    onOpenTask();
                  }}
                >
                  <span className="task__marker" aria-hidden="true" />
                  <span className="task__text">
                    <span className="task__title">{task.title}</span>
                    <span className="task__meta">{taskMeta(task, now)}</span>
                  </span>
                </button>
                <button
                  type="button"
                  className="task__delete"
                  title="删除任务"
                  aria-label={`删除任务 ${task.title}`}
                  onClick={() => deleteTask(task.id)}
                >
                  <Trash2 size={14} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {hidden > 0 && (
        <button type="button" className="tasks__more" onClick={() => setExpanded(true)}>
          <ChevronDown size={14} aria-hidden="true" />
          展开更多 ({hidden})
        </button>
      )}
      {expanded && filtered.length > TASK_LIST_LIMIT && (
        <button type="button" className="tasks__more" onClick={() => setExpanded(false)}>
          <ChevronUp size={14} aria-hidden="true" />
          收起
        </button>
      )}
    </section>
  );
}
