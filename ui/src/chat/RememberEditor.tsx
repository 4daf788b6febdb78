import { useState, type FormEvent } from 'react';
import { addMemory } from '../lib/commands';
import { errorText } from '../lib/errors';

/** How much of the answer the editor starts with. */
export const REMEMBERED_ANSWER_CHARACTERS = 300;

/** The editor's first text: the question and the beginning of the answer. */
export function rememberDraft(question: string, answer: string): string {
  const characters = Array.from(answer.trim());
  const start = characters.slice(0, REMEMBERED_ANSWER_CHARACTERS).join('');
  return `问：${question.trim()}\n答：${start}${characters.length > REMEMBERED_ANSWER_CHARACTERS ? '…' : ''}`;
}

interface Props {
  question: string;
  answer: string;
  onClose: () => void;
}

/** "记住这条": the owner edits the text and keeps it as a long-term memory. */
export function RememberEditor({ question, answer, onClose }: Props) {
  const [text, setText] = useState(() => rememberDraft(question, answer));
  const [state, setState] = useState<'editing' | 'saving' | 'saved'>('editing');
  const [error, setError] = useState('');

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setState('saving');
    setError('');
    try {
      await addMemory({ content: text, category: 'long_term', source: '对话' });
      setState('saved');
      window.setTimeout(onClose, 1200);
    } catch (failure) {
      setError(errorText(failure));
      setState('editing');
    }
  };

  return (
    <form className="remember-editor" aria-label="记住这条" onSubmit={save}>
      <textarea
        className="remember-editor__text"
        value={text}
        rows={5}
        aria-label="要记住的内容"
        disabled={state !== 'editing'}
        onChange={(event) => setText(event.target.value)}
      />
      {error && (
        <p className="remember-editor__error" role="alert">
          {error}
        </p>
      )}
      <div className="remember-editor__actions">
        {state === 'saved' ? (
          <span className="remember-editor__done">🧠 已记住，之后相关的问题会参考它</span>
        ) : (
          <>
            <span className="remember-editor__hint">保存为长期记忆，可在“学习”页修改或删除</span>
            <button type="button" className="feedback-button" onClick={onClose} disabled={state === 'saving'}>
              取消
            </button>
            <button
              type="submit"
              className="feedback-button remember-editor__save"
              disabled={state === 'saving' || !text.trim()}
            >
              保存
            </button>
          </>
        )}
      </div>
    </form>
  );
}
