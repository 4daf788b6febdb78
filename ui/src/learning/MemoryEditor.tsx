import { useState } from 'react';
import type { MemoryCategory, MemoryEntry } from '../lib/commands';
import { CATEGORY_LABELS, fromLocalInput, toLocalInput } from './format';
import { EditorForm } from './EditorForm';

export interface MemoryDraft {
  content: string;
  category: MemoryCategory;
  /** UTC ISO text, or null for none. */
  expiresAt: string | null;
}

interface Props {
  initial?: MemoryEntry;
  onSave: (draft: MemoryDraft) => Promise<void>;
  onCancel: () => void;
}

const MAX_CHARACTERS = 2000;

/** Form for a new memory or the changes of one. */
export function MemoryEditor({ initial, onSave, onCancel }: Props) {
  const [content, setContent] = useState(initial?.content ?? '');
  const [category, setCategory] = useState<MemoryCategory>(initial?.category ?? 'long_term');
  const [expiry, setExpiry] = useState(toLocalInput(initial?.expiresAt ?? null));
  const length = Array.from(content.trim()).length;

  return (
    <EditorForm
      className="learning-editor"
      label={initial ? '修改记忆' : '新增记忆'}
      onSave={() => onSave({ content, category, expiresAt: category === 'short_term' ? fromLocalInput(expiry) : null })}
      canSave={length > 0}
      onCancel={onCancel}
    >
      <textarea
        className="learning-input learning-editor__text"
        value={content}
        rows={4}
        placeholder="写下要记住的经验，例如：周末晚市要多排一名服务员"
        aria-label="记忆内容"
        onChange={(event) => setContent(event.target.value)}
      />
      <div className="learning-editor__row">
        <label>
          类别{' '}
          <select
            className="learning-input"
            value={category}
            onChange={(event) => setCategory(event.target.value as MemoryCategory)}
          >
            {(Object.keys(CATEGORY_LABELS) as MemoryCategory[]).map((key) => (
              <option key={key} value={key}>
                {CATEGORY_LABELS[key]}
              </option>
            ))}
          </select>
        </label>
        {category === 'short_term' && (
          <label>
            到期{' '}
            <input
              type="datetime-local"
              className="learning-input"
              value={expiry}
              onChange={(event) => setExpiry(event.target.value)}
            />
            {!expiry && <span className="learning-section__hint"> 不填则 7 天后到期</span>}
          </label>
        )}
        <span className={`learning-editor__count${length > MAX_CHARACTERS ? ' learning-error' : ''}`}>
          {length}/{MAX_CHARACTERS}
        </span>
      </div>
    </EditorForm>
  );
}
