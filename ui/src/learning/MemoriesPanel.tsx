import { useCallback, useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import {
  addMemory,
  deleteMemory,
  listMemories,
  updateMemory,
  type MemoryCategory,
  type MemoryEntry,
} from '../lib/commands';
import { CATEGORY_LABELS, localTime } from './format';
import { LearningSection } from './LearningSection';
import { MemoryEditor, type MemoryDraft } from './MemoryEditor';
import { errorText } from '../lib/errors';
import { useCommand } from '../lib/useCommand';

export const UNDO_SECONDS = 5;
const PAGE_SIZE = 50;
const EMPTY_PAGE = { total: 0, items: [] as MemoryEntry[] };

interface Props {
  /** Called after a memory was added, changed or deleted (the statistics change). */
  onChanged: () => void;
}

/** The owner's memories: search, filter, add, edit and delete with a short undo. */
export function MemoriesPanel({ onChanged }: Props) {
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<MemoryCategory | ''>('');
  const readPage = useCallback(
    () => listMemories({ query: query.trim() || undefined, category: category || undefined, limit: PAGE_SIZE }),
    [query, category],
  );
  // The list follows the search once typing pauses.
  const listed = useCommand(readPage, { delayMs: 200 });
  const page = listed.data ?? EMPTY_PAGE;
  const load = listed.reload;
  // A deletion the back end refused, said until the next one.
  const [deleteError, setDeleteError] = useState('');
  const error = deleteError || listed.error?.message || '';
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [pending, setPending] = useState<MemoryEntry | null>(null);
  const pendingRef = useRef<MemoryEntry | null>(null);
  const undoTimer = useRef<number | undefined>(undefined);

  const commitDelete = useCallback(
    async (entry: MemoryEntry) => {
      setDeleteError('');
      try {
        await deleteMemory(entry.id);
      } catch (failure) {
        setDeleteError(errorText(failure));
      }
      onChanged();
      void load();
    },
    [load, onChanged],
  );

  // A deletion still waiting for its undo is carried out when the screen closes.
  useEffect(
    () => () => {
      window.clearTimeout(undoTimer.current);
      if (pendingRef.current) void deleteMemory(pendingRef.current.id).catch(() => undefined);
    },
    [],
  );

  const remove = (entry: MemoryEntry) => {
    window.clearTimeout(undoTimer.current);
    if (pendingRef.current) void commitDelete(pendingRef.current);
    pendingRef.current = entry;
    setPending(entry);
    undoTimer.current = window.setTimeout(() => {
      pendingRef.current = null;
      setPending(null);
      void commitDelete(entry);
    }, UNDO_SECONDS * 1000);
  };

  const undo = () => {
    window.clearTimeout(undoTimer.current);
    pendingRef.current = null;
    setPending(null);
  };

  const saveNew = async (draft: MemoryDraft) => {
    await addMemory({
      content: draft.content,
      category: draft.category,
      source: '学习页',
      ...(draft.expiresAt ? { expiresAt: draft.expiresAt } : {}),
    });
    setAdding(false);
    onChanged();
    await load();
  };

  const saveChanges = async (entry: MemoryEntry, draft: MemoryDraft) => {
    await updateMemory(entry.id, {
      content: draft.content,
      category: draft.category,
      expiresAt: draft.category === 'short_term' ? draft.expiresAt : null,
    });
    setEditing(null);
    await load();
  };

  const shown = page.items.filter((item) => item.id !== pending?.id);

  return (
    <LearningSection
      titleId="learning-memories-title"
      title={`记忆（${pending ? page.total - 1 : page.total}）`}
      addLabel="新增记忆"
      adding={adding}
      onAdd={() => setAdding(true)}
      hint="回答问题时，会参考与问题相关的记忆。"
    >
      <div className="learning-section__bar">
        <label className="learning-search">
          <Search size={14} aria-hidden="true" />
          <input
            className="learning-input"
            type="search"
            value={query}
            placeholder="搜索记忆，多个词用空格隔开"
            aria-label="搜索记忆"
            onChange={(event) => setQuery(event.target.value)}
          />
        </label>
        <select
          className="learning-input"
          value={category}
          aria-label="按类别筛选"
          onChange={(event) => setCategory(event.target.value as MemoryCategory | '')}
        >
          <option value="">全部类别</option>
          {(Object.keys(CATEGORY_LABELS) as MemoryCategory[]).map((key) => (
            <option key={key} value={key}>
              {CATEGORY_LABELS[key]}
            </option>
          ))}
        </select>
      </div>
      {adding && <MemoryEditor onSave={saveNew} onCancel={() => setAdding(false)} />}
      {error && (
        <p className="learning-error" role="alert">
          {error}
        </p>
      )}
      {pending && (
        <div className="learning-undo" role="status">
          已删除这条记忆
          <button type="button" className="learning-link" onClick={undo}>
            撤销
          </button>
        </div>
      )}
      {shown.length === 0 ? (
        <p className="learning-empty">
          {query || category ? '没有找到符合条件的记忆' : '还没有记忆。可以在对话里点“记住这条”，或在这里新增。'}
        </p>
      ) : (
        <ul className="learning-memories">
          {shown.map((item) =>
            editing === item.id ? (
              <li key={item.id}>
                <MemoryEditor
                  initial={item}
                  onSave={(draft) => saveChanges(item, draft)}
                  onCancel={() => setEditing(null)}
                />
              </li>
            ) : (
              <li key={item.id} className="learning-memory" data-testid="learning-memory">
                <p className="learning-memory__content">{item.content}</p>
                <div className="learning-memory__meta">
                  <span className={`learning-badge learning-badge--${item.category}`}>
                    {CATEGORY_LABELS[item.category]}
                  </span>
                  <span>添加于 {localTime(item.createdAt)}</span>
                  {item.category === 'short_term' && item.expiresAt && <span>到期 {localTime(item.expiresAt)}</span>}
                  <span>被参考 {item.accessCount} 次</span>
                  {item.source && <span>来源：{item.source}</span>}
                  <span className="learning-memory__actions">
                    <button type="button" className="learning-link" onClick={() => setEditing(item.id)}>
                      编辑
                    </button>
                    <button type="button" className="learning-link learning-link--danger" onClick={() => remove(item)}>
                      删除
                    </button>
                  </span>
                </div>
              </li>
            ),
          )}
        </ul>
      )}
    </LearningSection>
  );
}
